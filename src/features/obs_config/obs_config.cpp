/*
 * Finds OBS's websocket settings on disk and turns them into the record the page receives. The
 * search lists the files that exist, native installation before Flatpak; they are then read one at
 * a time and parsed, as JSON or INI, into the same intermediate form. Within one installation the
 * latest modification time decides, and the winner alone fills the record. Nothing is kept between
 * calls, so a change made in OBS shows at the next one. Texts holding the password are wiped once
 * parsed.
 */
#include "features/obs_config/obs_config.h"

#include <cerrno>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "commun/chaine_secrete.h"
#include "commun/json_strict.h"
#include "execution/runtime.h"

namespace kivo::features::obs_config {

namespace fs = std::filesystem;

namespace {

// Stands in when the chosen file gives no usable port. The header's default urlSuggeree spells out
// the same number, so the two must change together.
constexpr std::uint16_t PORT_PAR_DEFAUT = 4455;

// The size test keeps b[i] in range, and the casts are needed because std::tolower is undefined
// for negative char values.
bool egal_sans_casse(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// libobs's str_to_uint64: "0x" then hexadecimal, else decimal (strtoull's rules).
std::uint64_t entier_ini(const std::string& v) {
  if (v.empty()) return 0;
  // "0x1F" gives 31. An upper-case "0X1F" takes the decimal path below, stops at the X and gives
  // 0; "4455abc" gives 4455 there.
  if (v.size() >= 2 && v[0] == '0' && v[1] == 'x') return std::strtoull(v.c_str() + 2, nullptr, 16);
  return std::strtoull(v.c_str(), nullptr, 10);
}
// Text that is neither "true" nor a number counts as false, so "yes" is false and "1" is true.
bool booleen_ini(const std::string& v) { return egal_sans_casse(v, "true") || entier_ini(v) != 0; }

Ou<std::string> lire_fichier(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  if (!f) return erreur(std::strerror(errno));
  std::ostringstream s;
  // An empty file sets the fail bit on `s`, not on `f`, so it comes back as an empty string and
  // not as an error.
  s << f.rdbuf();
  if (f.bad()) return erreur(std::strerror(errno));
  return s.str();
}

// What both parsers produce, so that choosing between files does not depend on their format.
// `secret` is filled only when `auth` is true.
struct Lecture {
  std::optional<std::uint16_t> port;  // the file's port, none when it gives none
  bool auth = true;                   // OBS's default when the file says nothing
  std::optional<std::string> secret;
  bool serveur_actif = false;
};

// obs-websocket 5.3+: config.json, read as its Config::Load does.
std::optional<Lecture> depuis_json(const json& c) {
  if (!c.is_object()) return std::nullopt;
  bool porteur = false;
  for (const char* cle : {"server_port", "auth_required", "server_password", "server_enabled"})
    porteur = porteur || c.contains(cle);
  // With none of the four keys the file counts as holding no settings, which leaves the choice to
  // another candidate. One key is enough, even if its value has the wrong type; the default then
  // stays.
  if (!porteur) return std::nullopt;
  Lecture l;
  if (auto it = c.find("server_port"); it != c.end() && it->is_number_unsigned()) {
    // The cast keeps the low 16 bits: 70000 becomes 4464, and 65536 becomes 0, which is treated as
    // no port.
    auto p = static_cast<std::uint16_t>(it->get<std::uint64_t>());
    if (p != 0) l.port = p;
  }
  if (auto it = c.find("auth_required"); it != c.end() && it->is_boolean()) l.auth = it->get<bool>();
  if (auto it = c.find("server_enabled"); it != c.end() && it->is_boolean()) l.serveur_actif = it->get<bool>();
  // Must come after auth_required is read: the password is copied only when authentication is on.
  if (l.auth)
    if (auto it = c.find("server_password"); it != c.end() && it->is_string()) l.secret = it->get<std::string>();
  return l;
}

// obs-websocket 5.0 to 5.2: global.ini, section [OBSWebSocket].
std::optional<Lecture> depuis_ini(std::string_view texte) {
  constexpr std::string_view section = "OBSWebSocket";
  auto port = valeur_ini(texte, section, "ServerPort");
  auto auth = valeur_ini(texte, section, "AuthRequired");
  auto secret = valeur_ini(texte, section, "ServerPassword");
  auto actif = valeur_ini(texte, section, "ServerEnabled");
  // Same rule as for the JSON file: a single key makes the file a candidate.
  if (!port && !auth && !secret && !actif) return std::nullopt;
  Lecture l;
  if (port) {
    auto p = static_cast<std::uint16_t>(entier_ini(*port));  // OBS keeps it in 16 bits
    if (p != 0) l.port = p;
  }
  if (auth) l.auth = booleen_ini(*auth);
  if (actif) l.serveur_actif = booleen_ini(*actif);
  if (l.auth && secret) l.secret = std::move(*secret);
  // Reached with authentication on or off. When it is off, the string still holds the whole
  // password, since nothing was moved out of it.
  if (secret) effacer_chaine(*secret);
  return l;
}

// A file that did yield settings, with the modification time used to compare it with the others.
struct Candidat {
  FichierConfigObs fichier;
  Lecture lecture;
  fs::file_time_type modifie;
};

// Reads and parses one file; a JSON file that does not parse is read once
// more 100 ms later (OBS may be writing it).
asio::awaitable<std::optional<Candidat>> lire_candidat(const FichierConfigObs& f) {
  // `f` is held by reference across the suspensions, so the caller must keep it alive until the
  // coroutine ends. The path itself is copied into the blocking task.
  auto lire = [&f]() { return execution::en_bloquant([chemin = f.chemin] { return lire_fichier(chemin); }); };
  auto texte = co_await lire();
  if (!texte) {
    spdlog::warn("[OBS Config] Lecture {} échouée : {}", f.chemin.string(), texte.error());
    co_return std::nullopt;
  }
  std::optional<Lecture> l;
  if (f.format == FichierConfigObs::Format::ini_global) {
    l = depuis_ini(*texte);
  } else {
    auto doc = json_strict::analyser(*texte);
    if (!doc) {
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::use_awaitable);
      // Wiped before the second read replaces it, because an assignment alone may leave the old
      // bytes in memory.
      effacer_chaine(*texte);
      texte = co_await lire();
      if (!texte) {
        spdlog::warn("[OBS Config] Lecture {} échouée : {}", f.chemin.string(), texte.error());
        co_return std::nullopt;
      }
      doc = json_strict::analyser(*texte);
      if (!doc) {
        spdlog::warn("[OBS Config] JSON invalide : {}", doc.error());
        effacer_chaine(*texte);
        co_return std::nullopt;
      }
    }
    l = depuis_json(*doc);
    // The parsed copy holds the secret too.
    if (doc->is_object())
      if (auto it = doc->find("server_password"); it != doc->end() && it->is_string())
        effacer_chaine(it->get_ref<std::string&>());
  }
  // Comes before the test on `l`, so that a file without settings has its text wiped as well.
  effacer_chaine(*texte);
  if (!l) co_return std::nullopt;
  std::error_code ec;
  auto quand = fs::last_write_time(f.chemin, ec);
  // A file whose time cannot be read gets the oldest possible one: it loses to a file with a later
  // time but is still used when alone.
  co_return Candidat{f, std::move(*l), ec ? fs::file_time_type::min() : quand};
}

}  // namespace

// A missing port or secret is written as null, so the page finds the same five keys in each
// answer.
json vers_json(const ConfigObsWebSocket& c) {
  json o = json::object();
  o["port"] = c.port ? json(*c.port) : json(nullptr);
  o["serverSecret"] = c.serverSecret ? json(*c.serverSecret) : json(nullptr);
  o["authActive"] = c.authActive;
  o["source"] = c.source;
  o["urlSuggeree"] = c.urlSuggeree;
  return o;
}

// A variable that is set but empty still fills its field; only an undefined one leaves it without
// a value.
Environnement Environnement::courant() {
  Environnement e;
  if (const char* x = std::getenv("XDG_CONFIG_HOME")) e.xdg_config_home = x;
  if (const char* h = std::getenv("HOME")) e.home = h;
  return e;
}

std::optional<std::string> valeur_ini(std::string_view texte, std::string_view section, std::string_view cle) {
  // A byte order mark would otherwise stay in front of the first line and hide its "[" from the
  // section test.
  if (texte.starts_with("\xEF\xBB\xBF")) texte.remove_prefix(3);
  bool dans_section = false;
  std::size_t pos = 0;
  // After the last line `pos` becomes size() + 1, which ends the loop; `pos` equal to size() only
  // yields one empty line, skipped below.
  while (pos <= texte.size()) {
    // Either byte ends a line, so "\r\n" produces an extra empty line that is skipped as well.
    std::size_t fin = texte.find_first_of("\r\n", pos);
    if (fin == std::string_view::npos) fin = texte.size();
    std::string_view ligne = texte.substr(pos, fin - pos);
    pos = fin + 1;
    while (!ligne.empty() && (ligne.front() == ' ' || ligne.front() == '\t')) ligne.remove_prefix(1);
    if (ligne.empty()) continue;
    if (ligne.front() == '[') {
      auto ferme = ligne.find(']');
      // A header without "]" belongs to no section, so the keys under it are ignored. A section
      // that appears twice is searched both times.
      dans_section = ferme != std::string_view::npos && egal_sans_casse(ligne.substr(1, ferme - 1), section);
      continue;
    }
    if (!dans_section || ligne.front() == '#') continue;
    auto egal = ligne.find('=');
    if (egal == std::string_view::npos) continue;
    // libobs keeps the name as written up to "=", blanks included.
    if (!egal_sans_casse(ligne.substr(0, egal), cle)) continue;
    // Blanks around the value are kept: "Key= a" gives " a".
    std::string_view brute = ligne.substr(egal + 1);
    std::string valeur;
    valeur.reserve(brute.size());
    for (std::size_t i = 0; i < brute.size(); ++i) {
      char c = brute[i];
      // The extra step over the second character keeps pairs apart: two backslashes followed by n
      // give one backslash and the letter n, not a line feed. Other pairs, and a lone backslash at
      // the end, stay as written.
      if (c == '\\' && i + 1 < brute.size()) {
        char n = brute[i + 1];
        if (n == '\\' || n == 'r' || n == 'n') {
          c = n == '\\' ? '\\' : (n == 'r' ? '\r' : '\n');
          ++i;
        }
      }
      valeur.push_back(c);
    }
    return valeur;
  }
  return std::nullopt;
}

std::vector<FichierConfigObs> trouver_config_obs_websocket(const Environnement& env) {
  std::vector<std::pair<fs::path, std::string>> bases;
  // As OBS: XDG_CONFIG_HOME whenever it is set, else HOME/.config.
  if (env.xdg_config_home)
    bases.emplace_back(fs::path(*env.xdg_config_home) / "obs-studio", "standard");
  else if (env.home)
    bases.emplace_back(fs::path(*env.home) / ".config" / "obs-studio", "standard");
  // Added last on purpose: the reader stops at the first change of source, so the files of one
  // installation must stay together and the native ones come first.
  if (env.home)
    bases.emplace_back(fs::path(*env.home) / ".var" / "app" / "com.obsproject.Studio" / "config" / "obs-studio",
                       "flatpak");

  std::vector<FichierConfigObs> trouves;
  for (const auto& [base, source] : bases) {
    const std::pair<fs::path, FichierConfigObs::Format> fichiers[] = {
        {base / "plugin_config" / "obs-websocket" / "config.json", FichierConfigObs::Format::json_websocket},
        {base / "global.ini", FichierConfigObs::Format::ini_global},
    };
    for (const auto& [chemin, format] : fichiers) {
      std::error_code ec;
      // The error_code overload makes a missing or inaccessible path count as absent instead of
      // throwing.
      if (fs::is_regular_file(chemin, ec)) trouves.push_back({chemin, format, source});
    }
  }
  return trouves;
}

asio::awaitable<ConfigObsWebSocket> lire_config_obs_websocket(Environnement env) {
  const auto fichiers = trouver_config_obs_websocket(env);
  std::optional<Candidat> retenu;
  std::string source_retenue;
  for (const auto& f : fichiers) {
    // The native installation's files first; the Flatpak's only if those hold nothing.
    if (retenu && f.source != source_retenue) break;
    auto c = co_await lire_candidat(f);
    if (!c) continue;
    // The comparison is strict, so equal times keep the file listed first, which is config.json.
    if (!retenu || c->modifie > retenu->modifie) {
      // Taken before the move, which empties the path and source strings of `c`.
      source_retenue = c->fichier.source;
      retenu = std::move(c);
    }
  }
  ConfigObsWebSocket r;
  // The record's own defaults already say "introuvable" and suggest the usual address.
  if (!retenu) co_return r;

  const Lecture& l = retenu->lecture;
  const std::uint16_t port = l.port.value_or(PORT_PAR_DEFAUT);
  r.port = port;
  r.authActive = l.auth;
  r.serverSecret = l.secret;
  r.source = retenu->fichier.source;
  r.urlSuggeree = "ws://127.0.0.1:" + std::to_string(port);
  // Logs whether there is a secret, not its value. The port shown is the file's own, hence
  // "absent" when the default is in use.
  spdlog::info("[OBS Config] Config lue (source={}, port={}, auth={}, secret={})", r.source,
               l.port ? std::to_string(*l.port) : std::string("absent"), l.auth ? "true" : "false",
               l.secret ? "présent" : "absent");
  // A disabled server does not discard the settings; the page still gets them, and only the log
  // tells.
  if (!l.serveur_actif) spdlog::info("[OBS Config] Le serveur WebSocket est désactivé dans les réglages d'OBS");
  co_return r;
}

// Finding no settings is a normal answer here, not an error: the page must look at "source".
asio::awaitable<Resultat> obs_lire_config_websocket() {
  auto c = co_await lire_config_obs_websocket(Environnement::courant());
  co_return vers_json(c);
}

}  // namespace kivo::features::obs_config
