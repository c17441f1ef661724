#include "commun/client_http.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "commun/encodage.h"
#include "commun/json_strict.h"
#include "execution/runtime.h"

namespace kivo::http {

namespace {

std::once_flag INIT_CURL;
std::mutex VERROU_CA;
std::string FICHIER_CA;  // empty: the system's bundle

void initialiser() {
  std::call_once(INIT_CURL, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
// At load time, on the main thread, before any worker exists: OpenSSL's
// start-up state then belongs to the main thread, which OpenSSL's exit
// handler cleans, instead of a pool thread that outlives that handler.
const bool INITIALISE_AU_CHARGEMENT = (initialiser(), true);

struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() {
    if (h != nullptr) curl_easy_cleanup(h);
  }
};
struct Url {
  CURLU* h = curl_url();
  ~Url() {
    if (h != nullptr) curl_url_cleanup(h);
  }
};
struct Liste {
  curl_slist* l = nullptr;
  ~Liste() { curl_slist_free_all(l); }
  bool ajouter(const std::string& ligne) {
    auto* n = curl_slist_append(l, ligne.c_str());
    if (n == nullptr) return false;
    l = n;
    return true;
  }
};
struct Mime {
  curl_mime* m = nullptr;
  ~Mime() { curl_mime_free(m); }
};

struct Reception {
  std::string corps;
  std::size_t max = 0;
  bool trop_gros = false;
  std::vector<std::pair<std::string, std::string>> entetes;
};

size_t recevoir_corps(char* donnees, size_t taille, size_t n, void* u) {
  auto* r = static_cast<Reception*>(u);
  const std::size_t octets = taille * n;
  // Checked per chunk, while the body streams: an endless or oversized body
  // is cut as soon as it crosses the cap, whatever Content-Length said.
  if (r->corps.size() + octets > r->max) {
    r->trop_gros = true;
    return 0;  // aborts the transfer (CURLE_WRITE_ERROR)
  }
  r->corps.append(donnees, octets);
  return octets;
}

std::string_view rogner(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

size_t recevoir_entete(char* donnees, size_t taille, size_t n, void* u) {
  auto* r = static_cast<Reception*>(u);
  const std::size_t octets = taille * n;
  std::string_view ligne(donnees, octets);
  if (ligne.starts_with("HTTP/")) {
    // A new status line: a redirect or an interim 1xx answer came before;
    // only the last response's headers are kept.
    r->entetes.clear();
    return octets;
  }
  const auto deux_points = ligne.find(':');
  if (deux_points != std::string_view::npos && deux_points > 0)
    r->entetes.emplace_back(std::string(rogner(ligne.substr(0, deux_points))),
                            std::string(rogner(ligne.substr(deux_points + 1))));
  return octets;
}

bool texte_sur(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool methode_valide(std::string_view m) {
  return !m.empty() && m.size() <= 16 &&
         std::all_of(m.begin(), m.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Loopback never goes through a proxy, whatever the environment says; the
// environment's own exceptions are kept.
std::string sans_proxy() {
  std::string liste = "127.0.0.1,localhost,::1";
  for (const char* nom : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(nom); v != nullptr && *v != '\0') {
      if (std::string_view(v) == "*") return "*";
      liste += ",";
      liste += v;
      break;
    }
  }
  return liste;
}

}  // namespace

std::optional<std::string> ReponseHttp::entete(std::string_view nom) const {
  for (const auto& [n, v] : entetes) {
    if (n.size() == nom.size() && std::equal(n.begin(), n.end(), nom.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  }
  return std::nullopt;
}

void corps_json(RequeteHttp& requete, const json& valeur) {
  requete.corps = json_strict::texte_json(valeur);
  requete.type_contenu = "application/json";
}

void definir_fichier_ca(const std::filesystem::path& fichier) {
  std::lock_guard l(VERROU_CA);
  FICHIER_CA = fichier.string();
}

Ou<ReponseHttp> executer(const RequeteHttp& q) {
  initialiser();
  if (!methode_valide(q.methode)) return erreur("Requête HTTP invalide : méthode « " + q.methode + " »");

  // The query parameters are appended to the text of the address (libcurl's
  // CURLU_APPENDQUERY would rewrite every escape in lower case).
  std::string adresse = q.url;
  if (!q.parametres.empty()) {
    std::string fragment;
    if (const auto diese = adresse.find('#'); diese != std::string::npos) {
      fragment = adresse.substr(diese);
      adresse.resize(diese);
    }
    char separateur = adresse.find('?') == std::string::npos ? '?' : '&';
    if (!adresse.empty() && (adresse.back() == '?' || adresse.back() == '&')) separateur = '\0';
    for (const auto& [k, v] : q.parametres) {
      if (separateur != '\0') adresse += separateur;
      adresse += encodage::url_encoder(k) + "=" + encodage::url_encoder(v);
      separateur = '&';
    }
    adresse += fragment;
  }

  // Only http and https, checked here for a clear message (and again by
  // libcurl's protocol lists, which also cover redirects).
  Url url;
  if (url.h == nullptr) return erreur("Erreur réseau : mémoire insuffisante");
  if (curl_url_set(url.h, CURLUPART_URL, adresse.c_str(), 0) != CURLUE_OK)
    return erreur("Adresse invalide : « " + q.url + " »");
  {
    char* schema = nullptr;
    if (curl_url_get(url.h, CURLUPART_SCHEME, &schema, 0) != CURLUE_OK)
      return erreur("Adresse invalide : « " + q.url + " »");
    std::string s(schema);
    curl_free(schema);
    if (s != "http" && s != "https")
      return erreur("Adresse refusée : seuls http et https sont permis (« " + s + " »)");
    if (q.https_seulement && s != "https") return erreur("Adresse refusée : seul https est permis (« " + s + " »)");
  }

  // Declared before the handle, released after it: libcurl may use them until cleanup.
  Liste entetes;
  Mime mime;
  char message[CURL_ERROR_SIZE] = {0};
  Reception rec;
  rec.max = q.taille_max;
  Easy easy;
  if (easy.h == nullptr) return erreur("Erreur réseau : mémoire insuffisante");
  CURL* h = easy.h;

  curl_easy_setopt(h, CURLOPT_CURLU, url.h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  const char* protocoles = q.https_seulement ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocoles);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocoles);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, q.suivre_redirections ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl reads 0 as "no limit"; a transfer here always has one.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(q.delai.count())));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(q.delai_connexion.count())));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "KIVO-Dashboard");
  const std::string exceptions_proxy = sans_proxy();
  curl_easy_setopt(h, CURLOPT_NOPROXY, exceptions_proxy.c_str());
  std::string ca;
  {
    std::lock_guard l(VERROU_CA);
    ca = FICHIER_CA;
  }
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(q.taille_max));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, recevoir_corps);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &rec);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, recevoir_entete);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &rec);

  for (const auto& [n, v] : q.entetes) {
    if (n.empty() || !texte_sur(n) || !texte_sur(v) || n.find(':') != std::string::npos)
      return erreur("Requête HTTP invalide : en-tête « " + n + " »");
    if (!entetes.ajouter(n + ": " + v)) return erreur("Erreur réseau : mémoire insuffisante");
  }
  if (!q.type_contenu.empty() && q.parties.empty()) {
    if (!texte_sur(q.type_contenu)) return erreur("Requête HTTP invalide : type de contenu");
    entetes.ajouter("Content-Type: " + q.type_contenu);
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  entetes.ajouter("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, entetes.l);

  if (!q.parties.empty()) {
    mime.m = curl_mime_init(h);
    for (const auto& p : q.parties) {
      curl_mimepart* part = curl_mime_addpart(mime.m);
      curl_mime_name(part, p.nom.c_str());
      curl_mime_data(part, p.contenu.data(), p.contenu.size());
      if (p.nom_fichier) curl_mime_filename(part, p.nom_fichier->c_str());
      if (!p.type_contenu.empty()) curl_mime_type(part, p.type_contenu.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.m);
    if (q.methode != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, q.methode.c_str());
  } else if (q.methode == "GET" && !q.corps) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (q.methode == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    static const std::string VIDE;
    const std::string& source = q.corps ? *q.corps : VIDE;
    if (q.corps || q.methode == "POST" || q.methode == "PUT" || q.methode == "PATCH") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, source.c_str());
    }
    if (q.methode != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, q.methode.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  if (q.signaler_depassement && (rec.trop_gros || code == CURLE_FILESIZE_EXCEEDED)) {
    ReponseHttp r;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.statut);
    r.entetes = std::move(rec.entetes);
    r.depassement = true;
    return r;
  }
  if (rec.trop_gros || code == CURLE_FILESIZE_EXCEEDED)
    return erreur("Réponse trop volumineuse (plus de " + std::to_string(q.taille_max) + " octets)");
  if (code == CURLE_UNSUPPORTED_PROTOCOL)
    return erreur(q.https_seulement ? "Adresse refusée : seul https est permis"
                                    : "Adresse refusée : seuls http et https sont permis");
  if (code != CURLE_OK)
    return erreur("Erreur réseau : " + std::string(message[0] != '\0' ? message : curl_easy_strerror(code)));

  ReponseHttp r;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.statut);
  char* finale = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &finale) == CURLE_OK && finale != nullptr) r.url_finale = finale;
  r.entetes = std::move(rec.entetes);
  r.corps = std::move(rec.corps);
  return r;
}

boost::asio::awaitable<Ou<ReponseHttp>> envoyer(RequeteHttp requete) {
  // Named, not a temporary inside co_await (see execution::en_bloquant).
  auto transfert = [q = std::move(requete)] { return executer(q); };
  co_return co_await execution::en_bloquant(std::move(transfert));
}

}  // namespace kivo::http
