#include "features/diagnostic/diagnostic.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <unistd.h>

#include "commun/client_http.h"
#include "commun/processus.h"
#include "coquille/contexte.h"
#include "execution/runtime.h"
#include "obs/client.h"
#include "serveur/port.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::diagnostic {

namespace {

constexpr auto DELAI_PROBE = std::chrono::seconds(5);
constexpr auto DELAI_PROGRAMME = std::chrono::seconds(5);

std::string_view rogner(std::string_view s) {
  const auto blanc = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blanc(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanc(s.back())) s.remove_suffix(1);
  return s;
}

std::string bas(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
  return r;
}

// The client's transport failures, by what libcurl says about them.
std::string classer_echec(const std::string& texte) {
  const auto t = bas(texte);
  if (t.find("timed out") != std::string::npos || t.find("timeout") != std::string::npos) return "Timeout (5s)";
  if (t.find("failed to connect") != std::string::npos || t.find("couldn't connect") != std::string::npos ||
      t.find("could not resolve") != std::string::npos || t.find("connection refused") != std::string::npos)
    return "Connexion refusée";
  return texte;
}

struct Sonde {
  bool ok = false;
  long status = 0;
  std::string body;
  json erreur = nullptr;
};

asio::awaitable<Sonde> sonder(std::string url, bool avec_corps) {
  http::RequeteHttp q;
  q.methode = "GET";
  q.url = std::move(url);
  q.delai = DELAI_PROBE;
  q.delai_connexion = DELAI_PROBE;
  q.taille_max = TAILLE_MAX_CORPS;
  auto r = co_await http::envoyer(std::move(q));
  Sonde s;
  if (!r) {
    s.erreur = classer_echec(r.error());
    co_return s;
  }
  s.status = r->statut;
  s.ok = r->succes();
  if (avec_corps) s.body = texte_corps(r->corps, r->entete("Content-Type"));
  co_return s;
}

}  // namespace

std::string utf8_valide(std::string_view o) {
  std::string r;
  r.reserve(o.size());
  static constexpr const char* REMPLACEMENT = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < o.size()) {
    const auto c = static_cast<unsigned char>(o[i]);
    std::size_t n = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      r += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) n = 1, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, min = 0x10000;
    else {
      r += REMPLACEMENT;
      ++i;
      continue;
    }
    std::uint32_t cp = c & (0x3F >> n);
    std::size_t j = 1;
    for (; j <= n && i + j < o.size(); ++j) {
      const auto s = static_cast<unsigned char>(o[i + j]);
      if ((s & 0xC0) != 0x80) break;
      cp = (cp << 6) | (s & 0x3F);
    }
    if (j <= n || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // The maximal invalid prefix is one replacement character.
      r += REMPLACEMENT;
      i += std::max<std::size_t>(1, j);
      continue;
    }
    r.append(o.substr(i, n + 1));
    i += n + 1;
  }
  return r;
}

std::string texte_corps(std::string_view octets, std::optional<std::string> type_contenu) {
  if (type_contenu) {
    const auto t = bas(*type_contenu);
    const auto pos = t.find("charset=");
    if (pos != std::string::npos) {
      auto cs = std::string_view(t).substr(pos + 8);
      cs = cs.substr(0, cs.find(';'));
      cs = rogner(cs);
      if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
      if (cs == "iso-8859-1" || cs == "latin1" || cs == "latin-1" || cs == "iso8859-1") {
        std::string r;
        r.reserve(octets.size());
        for (unsigned char c : octets) {
          if (c < 0x80) {
            r += static_cast<char>(c);
          } else {
            r += static_cast<char>(0xC0 | (c >> 6));
            r += static_cast<char>(0x80 | (c & 0x3F));
          }
        }
        return r;
      }
    }
  }
  return utf8_valide(octets);
}

std::vector<std::uint32_t> lire_pids(std::string_view sortie) {
  std::vector<std::uint32_t> pids;
  const std::string texte = utf8_valide(sortie);
  std::string_view reste = rogner(texte);
  while (!reste.empty()) {
    const auto fin = reste.find('\n');
    auto ligne = reste.substr(0, fin);
    if (ligne.ends_with('\r')) ligne.remove_suffix(1);
    if (auto pid = serveur::lire_u32(ligne)) pids.push_back(*pid);
    if (fin == std::string_view::npos) break;
    reste.remove_prefix(fin + 1);
  }
  return pids;
}

Ou<std::vector<std::uint32_t>> trouver_pids_sur_port(std::uint16_t port) {
  processus::Commande c;
  c.programme = "lsof";
  // As the server's own port check: only the listening holders (an OBS
  // browser source connected to the page is not one).
  c.arguments = {"-t", "-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"};
  c.delai = DELAI_PROGRAMME;
  c.max_sortie = 1024 * 1024;
  auto r = processus::executer(c);
  if (!r) return erreur("lsof : " + r.error());
  if (r->expire) return erreur("lsof n'a pas répondu");
  // Status 1 with nothing said is lsof's "nothing found"; anything else is a failure (-t silences warnings).
  const auto raison = std::string(rogner(utf8_valide(r->erreurs)));
  if (r->code != 0 && (r->code != 1 || !raison.empty()))
    return erreur("lsof (statut " + std::to_string(r->code) + ")" + (raison.empty() ? "" : " : " + raison));
  return lire_pids(r->sortie);
}

std::optional<std::string> nom_processus(std::uint32_t pid) {
  processus::Commande c;
  c.programme = "ps";
  c.arguments = {"-p", std::to_string(pid), "-o", "comm="};
  c.delai = DELAI_PROGRAMME;
  c.max_sortie = 64 * 1024;
  auto r = processus::executer(c);
  if (!r) return std::nullopt;
  return std::string(rogner(utf8_valide(r->sortie)));
}

json kind_dans_liste(const json& reponse, std::string_view nom) {
  if (!reponse.is_object()) return nullptr;
  auto inputs = reponse.find("inputs");
  if (inputs == reponse.end() || !inputs->is_array()) return nullptr;
  for (const auto& entree : *inputs) {
    if (!entree.is_object()) continue;
    auto n = entree.find("inputName");
    auto k = entree.find("inputKind");
    if (n == entree.end() || !n->is_string() || n->get_ref<const std::string&>() != nom) continue;
    if (k == entree.end() || !k->is_string()) continue;
    return *k;
  }
  return nullptr;
}

asio::awaitable<Resultat> diagnostic_test_http(EtatApplication&, std::string url) {
  auto s = co_await sonder(std::move(url), false);
  co_return json{{"ok", s.ok}, {"status", s.status}, {"erreur", s.erreur}};
}

asio::awaitable<Resultat> diagnostic_test_http_body(EtatApplication&, std::string url) {
  auto s = co_await sonder(std::move(url), true);
  co_return json{{"ok", s.ok}, {"status", s.status}, {"body", std::move(s.body)}, {"erreur", s.erreur}};
}

asio::awaitable<Resultat> diagnostic_kind_source(EtatApplication& etat, std::string nom_source) {
  auto reponse = co_await etat.obs->envoyer_requete(std::string("GetInputList"), json::object());
  if (!reponse) co_return erreur(reponse.error());
  co_return kind_dans_liste(*reponse, nom_source);
}

asio::awaitable<Resultat> diagnostic_infos_systeme(EtatApplication&) {
#if defined(__x86_64__)
  constexpr const char* architecture = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* architecture = "aarch64";
#else
  constexpr const char* architecture = "inconnue";
#endif
  co_return json{{"os", "linux"},
                 {"os_version", std::string("linux ") + architecture},
                 {"pid", static_cast<std::uint32_t>(::getpid())},
                 {"mode", "prod"},
                 {"version", coquille::VERSION_PRODUIT}};
}

asio::awaitable<Resultat> diagnostic_netstat_port(EtatApplication&, std::uint16_t port) {
  auto entrees = co_await execution::en_bloquant([port]() -> Resultat {
    auto pids = trouver_pids_sur_port(port);
    if (!pids) return erreur(pids.error());
    json liste = json::array();
    for (auto pid : *pids) {
      auto nom = nom_processus(pid);
      liste.push_back(json{{"pid", pid}, {"processus", nom ? json(*nom) : json(nullptr)}});
    }
    return liste;
  });
  co_return entrees;
}

asio::awaitable<Resultat> diagnostic_url_diffusion(EtatApplication& etat) {
  co_return etat.serveur.load()->url_diffusion();
}

asio::awaitable<Resultat> diagnostic_port_serveur(EtatApplication& etat) {
  auto port = etat.serveur.load()->port();
  co_return port ? json(*port) : json(nullptr);
}

}  // namespace kivo::features::diagnostic
