#include "commun/client_http.h"

#include <algorithm>
#include <arpa/inet.h>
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
// One handle per thread, reset before each transfer: libcurl keeps its live
// connections and TLS sessions in it, so the next call to the same host skips
// the connection and the handshake. The pool's threads clean theirs when the
// runtime stops.
CURL* poignee_du_fil() {
  thread_local Easy easy;
  if (easy.h != nullptr) curl_easy_reset(easy.h);
  return easy.h;
}
// Clears the options of a transfer as it ends: they point to its own locals.
struct Remise {
  CURL* h;
  ~Remise() { curl_easy_reset(h); }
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
  bool lire_corps = true;
  bool suivre_redirections = true;
  bool arret_voulu = false;  // stopped after the headers, as asked
  long statut_en_cours = 0;  // of the response whose headers are arriving
  long statut_recu = 0;      // of the final response, once its headers are complete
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

// "HTTP/1.1 200 OK", "HTTP/2 404": the three digits after the first blank.
long lire_statut(std::string_view ligne) {
  const auto blanc = ligne.find(' ');
  if (blanc == std::string_view::npos || ligne.size() < blanc + 4) return 0;
  long code = 0;
  for (char c : ligne.substr(blanc + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

bool redirection_suivie(const Reception& r) {
  if (!r.suivre_redirections) return false;
  const long s = r.statut_en_cours;
  if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return false;
  return std::any_of(r.entetes.begin(), r.entetes.end(), [](const auto& e) {
    return e.first.size() == 8 && std::equal(e.first.begin(), e.first.end(), "location", [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  });
}

size_t recevoir_entete(char* donnees, size_t taille, size_t n, void* u) {
  auto* r = static_cast<Reception*>(u);
  const std::size_t octets = taille * n;
  std::string_view ligne(donnees, octets);
  if (ligne.starts_with("HTTP/")) {
    // A new status line: a redirect or an interim 1xx answer came before;
    // only the last response's headers are kept.
    r->entetes.clear();
    r->statut_en_cours = lire_statut(ligne);
    r->statut_recu = 0;
    return octets;
  }
  if (ligne == "\r\n" || ligne == "\n") {
    // The end of a response's headers. Interim answers and redirects that
    // libcurl follows are not the response.
    const bool interim = r->statut_en_cours >= 100 && r->statut_en_cours < 200;
    if (interim || redirection_suivie(*r)) return octets;
    r->statut_recu = r->statut_en_cours;
    if (!r->lire_corps) {
      r->arret_voulu = true;
      return 0;  // aborts the transfer before any body byte is read
    }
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

// libcurl's result code, never its message, decides the kind.
GenreErreurHttp genre_de(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return GenreErreurHttp::delai;
    case CURLE_COULDNT_CONNECT:
      return GenreErreurHttp::connexion;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return GenreErreurHttp::hote_inconnu;
    case CURLE_FILESIZE_EXCEEDED:
      return GenreErreurHttp::trop_volumineux;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return GenreErreurHttp::tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return GenreErreurHttp::requete_invalide;
    default:
      return GenreErreurHttp::autre;
  }
}

// The Content-Length among a response's headers, when it is a plain number.
std::optional<std::uint64_t> longueur_annoncee(const std::vector<std::pair<std::string, std::string>>& entetes) {
  for (const auto& [n, v] : entetes) {
    if (n.size() != 14 || !std::equal(n.begin(), n.end(), "content-length", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      continue;
    if (v.empty() || v.size() > 19 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoull(v);
  }
  return std::nullopt;
}

std::unexpected<ErreurHttp> echec(GenreErreurHttp genre, std::string texte, long statut_recu = 0) {
  return std::unexpected(ErreurHttp{genre, std::move(texte), statut_recu});
}
std::unexpected<ErreurHttp> refus(std::string texte) {
  return echec(GenreErreurHttp::requete_invalide, std::move(texte));
}
std::unexpected<ErreurHttp> sans_memoire() { return echec(GenreErreurHttp::autre, "Erreur réseau : mémoire insuffisante"); }

bool redirection(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

std::string en_minuscules(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<Origine> origine(const std::string& adresse) {
  Url u;
  if (u.h == nullptr || curl_url_set(u.h, CURLUPART_URL, adresse.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto partie = [&](CURLUPart p, unsigned drapeaux) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u.h, p, &v, drapeaux) != CURLUE_OK || v == nullptr) return std::nullopt;
    std::string t(v);
    curl_free(v);
    return t;
  };
  auto schema = partie(CURLUPART_SCHEME, 0);
  auto hote = partie(CURLUPART_HOST, 0);
  auto port = partie(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!schema || !hote || !port || port->empty() || port->size() > 5 ||
      !std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  Origine o{en_minuscules(*schema), en_minuscules(*hote), std::stol(*port)};
  if (o.hote.size() >= 2 && o.hote.front() == '[' && o.hote.back() == ']') o.hote = o.hote.substr(1, o.hote.size() - 2);
  return o;
}

bool hote_local(std::string_view hote) {
  const std::string h = en_minuscules(std::string(hote));
  if (h == "localhost") return true;
  unsigned char octets[16];
  if (inet_pton(AF_INET, h.c_str(), octets) == 1) return octets[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), octets) == 1) {
    static const unsigned char BOUCLE[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(octets, octets + 16, BOUCLE);
  }
  return false;
}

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

void corps_formulaire(RequeteHttp& requete, const std::vector<std::pair<std::string, std::string>>& champs) {
  std::string corps;
  for (const auto& [k, v] : champs) {
    if (!corps.empty()) corps += '&';
    corps += encodage::url_encoder(k) + "=" + encodage::url_encoder(v);
  }
  requete.corps = std::move(corps);
  requete.type_contenu = "application/x-www-form-urlencoded";
}

void definir_fichier_ca(const std::filesystem::path& fichier) {
  std::lock_guard l(VERROU_CA);
  FICHIER_CA = fichier.string();
}

std::filesystem::path fichier_ca() {
  std::lock_guard l(VERROU_CA);
  return FICHIER_CA;
}

ResultatHttp executer(const RequeteHttp& q) {
  initialiser();
  if (!methode_valide(q.methode)) return refus("Requête HTTP invalide : méthode « " + q.methode + " »");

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
  if (url.h == nullptr) return sans_memoire();
  if (curl_url_set(url.h, CURLUPART_URL, adresse.c_str(), 0) != CURLUE_OK)
    return refus("Adresse invalide : « " + q.url + " »");
  {
    char* schema = nullptr;
    if (curl_url_get(url.h, CURLUPART_SCHEME, &schema, 0) != CURLUE_OK)
      return refus("Adresse invalide : « " + q.url + " »");
    std::string s(schema);
    curl_free(schema);
    if (s != "http" && s != "https")
      return refus("Adresse refusée : seuls http et https sont permis (« " + s + " »)");
    if (q.https_seulement && s != "https") return refus("Adresse refusée : seul https est permis (« " + s + " »)");
  }

  // Declared before the handle, released after it: libcurl may use them until cleanup.
  Liste entetes;
  Liste entetes_sans_corps;  // after a redirect that turns the request into a GET
  Mime mime;
  char message[CURL_ERROR_SIZE] = {0};
  Reception rec;
  rec.max = q.taille_max;
  rec.lire_corps = q.lire_corps;
  // Same-origin redirects are followed here, one at a time, so that each
  // target can be checked before anything is sent to it.
  const bool redirections_verifiees = q.suivre_redirections && q.redirections_meme_origine;
  rec.suivre_redirections = q.suivre_redirections && !redirections_verifiees;
  CURL* h = poignee_du_fil();
  if (h == nullptr) return sans_memoire();
  Remise remise{h};

  curl_easy_setopt(h, CURLOPT_CURLU, url.h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  const char* protocoles = q.https_seulement ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocoles);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocoles);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, rec.suivre_redirections ? 1L : 0L);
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
  // A body that is not read has no size to check.
  if (q.lire_corps) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(q.taille_max));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, recevoir_corps);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &rec);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, recevoir_entete);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &rec);
  // A proxy's CONNECT answer is not the response.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  for (const auto& [n, v] : q.entetes) {
    if (n.empty() || !texte_sur(n) || !texte_sur(v) || n.find(':') != std::string::npos)
      return refus("Requête HTTP invalide : en-tête « " + n + " »");
    if (!entetes.ajouter(n + ": " + v)) return sans_memoire();
  }
  for (const auto& [n, v] : q.entetes)
    if (!entetes_sans_corps.ajouter(n + ": " + v)) return sans_memoire();
  entetes_sans_corps.ajouter("Expect:");
  if (!q.type_contenu.empty() && q.parties.empty()) {
    if (!texte_sur(q.type_contenu)) return refus("Requête HTTP invalide : type de contenu");
    entetes.ajouter("Content-Type: " + q.type_contenu);
  } else if (q.parties.empty() && !q.corps && (q.methode == "POST" || q.methode == "PUT" || q.methode == "PATCH")) {
    // libcurl labels an empty POST as a form; a request without a body has no type.
    entetes.ajouter("Content-Type:");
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

  const auto debut = std::chrono::steady_clock::now();
  CURLcode code = curl_easy_perform(h);
  const auto depart = redirections_verifiees ? origine(adresse) : std::nullopt;
  for (int sauts = 0; redirections_verifiees && code == CURLE_OK; ++sauts) {
    long statut = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &statut);
    char* cible = nullptr;
    if (!redirection(statut) || curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &cible) != CURLE_OK || cible == nullptr) break;
    const std::string suivante(cible);
    const auto o = origine(suivante);
    // Elsewhere: the redirect itself is the answer.
    if (!o || !depart || *o != *depart) break;
    if (sauts >= 10) return echec(GenreErreurHttp::autre, "Erreur réseau : trop de redirections");
    const auto ecoule = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - debut);
    if (ecoule >= q.delai) return echec(GenreErreurHttp::delai, "Erreur réseau : délai dépassé");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>((q.delai - ecoule).count()));
    if (curl_url_set(url.h, CURLUPART_URL, suivante.c_str(), 0) != CURLUE_OK) break;
    curl_easy_setopt(h, CURLOPT_CURLU, url.h);
    // libcurl's own rule: 303 becomes a GET, and so do 301 and 302 after a POST.
    if ((statut == 303 && q.methode != "HEAD") || ((statut == 301 || statut == 302) && q.methode == "POST")) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, entetes_sans_corps.l);
    }
    rec.corps.clear();
    rec.entetes.clear();
    rec.statut_recu = rec.statut_en_cours = 0;
    code = curl_easy_perform(h);
  }
  const bool arret_voulu = code == CURLE_WRITE_ERROR && rec.arret_voulu;
  if (rec.trop_gros || code == CURLE_FILESIZE_EXCEEDED) {
    // A declared length over the cap is refused while its headers arrive:
    // that response did arrive all the same.
    const long statut = rec.statut_recu != 0 ? rec.statut_recu : rec.statut_en_cours;
    auto e = echec(GenreErreurHttp::trop_volumineux,
                   "Réponse trop volumineuse (plus de " + std::to_string(q.taille_max) + " octets)", statut);
    e.error().longueur_annoncee = longueur_annoncee(rec.entetes);
    return e;
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL)
    return refus(q.https_seulement ? "Adresse refusée : seul https est permis"
                                   : "Adresse refusée : seuls http et https sont permis");
  if (code != CURLE_OK && !arret_voulu)
    return echec(genre_de(code), "Erreur réseau : " + std::string(message[0] != '\0' ? message : curl_easy_strerror(code)),
                 rec.statut_recu);

  ReponseHttp r;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.statut);
  char* finale = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &finale) == CURLE_OK && finale != nullptr) r.url_finale = finale;
  r.entetes = std::move(rec.entetes);
  r.corps = std::move(rec.corps);
  return r;
}

boost::asio::awaitable<ResultatHttp> envoyer(RequeteHttp requete) {
  // Named, not a temporary inside co_await (see execution::en_bloquant).
  auto transfert = [q = std::move(requete)] { return executer(q); };
  co_return co_await execution::en_bloquant(std::move(transfert));
}

}  // namespace kivo::http
