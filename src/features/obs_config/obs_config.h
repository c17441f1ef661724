#pragma once
// Reading OBS's own websocket settings, so that the dashboard can suggest the
// address and the password without the user typing them.
//
// OBS keeps them in different places by version, and this reads what OBS
// itself reads:
// - obs-websocket 5.0 to 5.2 (OBS 28 and 29, Debian 12's OBS 29.0.2):
//   <config>/obs-studio/global.ini, section [OBSWebSocket], keys ServerPort,
//   AuthRequired, ServerPassword (libobs's INI rules);
// - obs-websocket 5.3 and later (OBS 30 on): <config>/obs-studio/plugin_config/
//   obs-websocket/config.json, keys "server_port", "auth_required",
//   "server_password" (it moves the INI values there on its first start).
// When both hold settings, the file OBS wrote last wins. <config> is
// XDG_CONFIG_HOME when set, else HOME/.config, as for OBS; the Flatpak OBS's
// folder is looked at when the native one holds nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"

namespace kivo::features::obs_config {

namespace asio = boost::asio;

struct ConfigObsWebSocket {
  std::optional<std::uint16_t> port;         // null when no settings file was used
  std::optional<std::string> serverSecret;   // only when authentication is on
  bool authActive = false;
  std::string source = "introuvable";        // "standard", "flatpak" or "introuvable"
  std::string urlSuggeree = "ws://127.0.0.1:4455";
};
json vers_json(const ConfigObsWebSocket& c);

struct Environnement {
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  static Environnement courant();
};

struct FichierConfigObs {
  enum class Format { json_websocket, ini_global };
  std::filesystem::path chemin;
  Format format;
  std::string source;  // "standard" or "flatpak"
};

// The settings files that exist, in the order they are considered. Reads nothing.
std::vector<FichierConfigObs> trouver_config_obs_websocket(const Environnement& env);

// Every failure gives the "introuvable" record (with a WARN line).
asio::awaitable<ConfigObsWebSocket> lire_config_obs_websocket(Environnement env);

asio::awaitable<Resultat> obs_lire_config_websocket();

// libobs's INI reading, for the values OBS 29 keeps in global.ini: the value
// of `cle` in `section` (names compared without case, first occurrence wins),
// unescaped as libobs does.
std::optional<std::string> valeur_ini(std::string_view texte, std::string_view section, std::string_view cle);

}  // namespace kivo::features::obs_config
