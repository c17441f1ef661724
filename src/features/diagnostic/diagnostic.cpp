/*
 * Answers diagnostic commands with JSON: HTTP probes of a URL, the kind of an OBS input, system
 * facts, the processes using a port, and the broadcast server's address and port. Both HTTP
 * commands go through sonder, which sorts the outcome into status, body and error; a body passes
 * through texte_corps, so that what the page sent is UTF-8 before it enters the JSON. The port
 * lookup runs lsof, then ps for each pid, inside en_bloquant because those calls block.
 */
#include "features/diagnostic/diagnostic.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

#include <iconv.h>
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

// classer_echec spells this value out as "Timeout (5s)", so the two change together.
constexpr auto DELAI_PROBE = std::chrono::seconds(5);
constexpr auto DELAI_PROGRAMME = std::chrono::seconds(5);
constexpr const char* REMPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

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

// A request that got no response, by the client's kind of failure.
json classer_echec(const http::ErreurHttp& e) {
  switch (e.genre) {
    case http::GenreErreurHttp::delai:
      return "Timeout (5s)";
    case http::GenreErreurHttp::connexion:
    case http::GenreErreurHttp::hote_inconnu:
      return "Connexion refusée";
    default:
      return e.texte;
  }
}

// erreur stays null once a status arrived, whatever it is: a 404 gives ok false, status 404 and no
// error, while a refused connection gives status 0 and a text.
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
  q.lire_corps = avec_corps;
  auto r = co_await http::envoyer(std::move(q));
  Sonde s;
  if (r) {
    s.status = r->statut;
    if (avec_corps) s.body = texte_corps(r->corps, r->entete("Content-Type"));
  } else if (r.error().statut_recu != 0) {
    // The page answered; only its body could not be read (too large, too
    // slow). The answer stands, with an empty body.
    s.status = r.error().statut_recu;
  } else {
    s.erreur = classer_echec(r.error());
    co_return s;
  }
  s.ok = s.status >= 200 && s.status < 300;
  co_return s;
}

}  // namespace

// Each pass takes one character: ASCII as is, a valid sequence copied whole, anything else
// replaced by U+FFFD. i moves forward by at least one byte on every path, so the loop ends.
std::string utf8_valide(std::string_view o) {
  std::string r;
  r.reserve(o.size());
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
    // n is the count of continuation bytes to expect and min the smallest code point that needs
    // that many. Stray continuation bytes fall to the last branch, as do C0, C1 and F5 to FF,
    // which could only start an overlong form or a value past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) n = 1, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, min = 0x10000;
    else {
      r += REMPLACEMENT;
      ++i;
      continue;
    }
    // 0x3F >> n keeps the lead byte's payload bits. For E2 82 AC, n is 2 and the mask 0x0F leaves
    // 2; the loop then makes it 0x82 and 0x20AC, the euro sign.
    std::uint32_t cp = c & (0x3F >> n);
    std::size_t j = 1;
    for (; j <= n && i + j < o.size(); ++j) {
      const auto s = static_cast<unsigned char>(o[i + j]);
      if ((s & 0xC0) != 0x80) break;
      cp = (cp << 6) | (s & 0x3F);
    }
    // j <= n means the sequence stopped early; the other tests reject overlong forms, values past
    // U+10FFFF and surrogates. E2 82 41 stops with j at 2: two bytes become one U+FFFD and 41 is
    // read next as "A".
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

namespace {

// The charset parameter of a Content-Type ("text/html; charset=\"ISO-8859-1\""), lower case.
std::optional<std::string> charset_declare(std::string_view type_contenu) {
  const auto t = bas(type_contenu);
  std::string_view reste(t);
  // Starts after the first ';', so the media type itself is never taken for a parameter. The first
  // charset= found decides, even when its value is empty.
  for (auto pos = reste.find(';'); pos != std::string_view::npos; pos = reste.find(';')) {
    reste.remove_prefix(pos + 1);
    const auto parametre = rogner(reste.substr(0, reste.find(';')));
    if (!parametre.starts_with("charset=")) continue;
    auto valeur = rogner(parametre.substr(8));
    if (valeur.size() >= 2 && valeur.front() == '"' && valeur.back() == '"') valeur = valeur.substr(1, valeur.size() - 2);
    if (valeur.empty()) return std::nullopt;
    return std::string(valeur);
  }
  return std::nullopt;
}

// A charset name as iconv takes it, nothing more: iconv reads suffixes such
// as "//IGNORE" as options, which a page must not choose.
bool nom_charset_sur(std::string_view nom) {
  return !nom.empty() && nom.size() <= 40 && std::all_of(nom.begin(), nom.end(), [](unsigned char c) {
           return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == ':';
         });
}

// glibc's iconv into UTF-8. A sequence it cannot decode becomes one U+FFFD
// and decoding goes on with the next byte. Null when iconv knows no such charset.
std::optional<std::string> decoder_iconv(std::string_view octets, const std::string& charset) {
  iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string r;
  r.reserve(octets.size() + octets.size() / 2);
  char tampon[4096];
  char* entree = const_cast<char*>(octets.data());
  std::size_t reste = octets.size();
  // Each turn converts until the input ends, tampon fills (E2BIG) or a bad sequence stops it.
  // iconv moves entree and reste itself, so the next turn resumes where this one stopped.
  while (reste > 0) {
    char* sortie = tampon;
    std::size_t place = sizeof tampon;
    const std::size_t n = ::iconv(cd, &entree, &reste, &sortie, &place);
    // Saved at once: the append below may allocate and change errno.
    const int e = errno;
    r.append(tampon, static_cast<std::size_t>(sortie - tampon));
    if (n != static_cast<std::size_t>(-1) || e == E2BIG) continue;
    r += REMPLACEMENT;
    if (e != EILSEQ) break;  // EINVAL: a sequence cut short by the end of the body
    // iconv leaves entree on the first byte of the bad sequence; without this step the loop would
    // meet it again forever.
    ++entree;
    --reste;
  }
  // The closing bytes of a stateful charset.
  char* sortie = tampon;
  std::size_t place = sizeof tampon;
  ::iconv(cd, nullptr, nullptr, &sortie, &place);
  r.append(tampon, static_cast<std::size_t>(sortie - tampon));
  ::iconv_close(cd);
  return r;
}

}  // namespace

std::string texte_corps(std::string_view octets, std::optional<std::string> type_contenu) {
  const auto charset = type_contenu ? charset_declare(*type_contenu) : std::nullopt;
  if (!charset || *charset == "utf-8" || *charset == "utf8") return utf8_valide(octets);
  if (nom_charset_sur(*charset))
    if (auto texte = decoder_iconv(octets, *charset)) return *std::move(texte);
  // A charset nobody knows: read as UTF-8, as when none is declared.
  return utf8_valide(octets);
}

std::vector<std::uint32_t> lire_pids(std::string_view sortie) {
  std::vector<std::uint32_t> pids;
  const std::string texte = utf8_valide(sortie);
  std::string_view reste = rogner(texte);
  while (!reste.empty()) {
    const auto fin = reste.find('\n');
    // On the last line fin is npos and substr takes all that is left. The break below is then
    // needed: npos + 1 wraps to 0, so remove_prefix would drop nothing and the loop would never
    // end.
    auto ligne = reste.substr(0, fin);
    if (ligne.ends_with('\r')) ligne.remove_suffix(1);
    if (auto pid = serveur::lire_u32(ligne)) pids.push_back(*pid);
    if (fin == std::string_view::npos) break;
    reste.remove_prefix(fin + 1);
  }
  return pids;
}

// If lsof cannot be run the list is empty, the same as for a port nobody uses.
std::vector<std::uint32_t> trouver_pids_sur_port(std::uint16_t port) {
  processus::Commande c;
  c.programme = "lsof";
  c.arguments = {"-ti", ":" + std::to_string(port)};
  c.delai = DELAI_PROGRAMME;
  c.max_sortie = 1024 * 1024;
  auto r = processus::executer(c);
  if (!r) return {};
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
    // An entry with another name or without a text kind is passed over, so a later entry of the
    // same name can still answer; null means none did.
    if (n == entree.end() || !n->is_string() || n->get_ref<const std::string&>() != nom) continue;
    if (k == entree.end() || !k->is_string()) continue;
    return *k;
  }
  return nullptr;
}

asio::awaitable<Resultat> diagnostic_test_http(std::string url) {
  auto s = co_await sonder(std::move(url), false);
  // A failed probe is still a successful command: the failure travels in "erreur".
  co_return json{{"ok", s.ok}, {"status", s.status}, {"erreur", s.erreur}};
}

asio::awaitable<Resultat> diagnostic_test_http_body(std::string url) {
  auto s = co_await sonder(std::move(url), true);
  co_return json{{"ok", s.ok}, {"status", s.status}, {"body", std::move(s.body)}, {"erreur", s.erreur}};
}

asio::awaitable<Resultat> diagnostic_kind_source(obs::ObsClient& obs, std::string nom_source) {
  auto reponse = co_await obs.envoyer_requete(std::string("GetInputList"), json::object());
  if (!reponse) co_return erreur(reponse.error());
  co_return kind_dans_liste(*reponse, nom_source);
}

asio::awaitable<Resultat> diagnostic_infos_systeme() {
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

asio::awaitable<Resultat> diagnostic_netstat_port(std::uint16_t port) {
  // One lsof, then one ps per pid, each with its own five-second limit: the longest wait grows
  // with the number of pids.
  auto entrees = co_await execution::en_bloquant([port] {
    json liste = json::array();
    for (auto pid : trouver_pids_sur_port(port)) {
      auto nom = nom_processus(pid);
      liste.push_back(json{{"pid", pid}, {"processus", nom ? json(*nom) : json(nullptr)}});
    }
    return liste;
  });
  co_return entrees;
}

asio::awaitable<Resultat> diagnostic_url_diffusion(serveur::ServeurDiffusion& serveur) {
  co_return serveur.url_diffusion();
}

asio::awaitable<Resultat> diagnostic_port_serveur(serveur::ServeurDiffusion& serveur) {
  auto port = serveur.port();
  co_return port ? json(*port) : json(nullptr);
}

}  // namespace kivo::features::diagnostic
