// Reading OBS's own websocket settings, in the files and formats OBS writes.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "execution/runtime.h"
#include "features/obs_config/obs_config.h"

namespace kivo::features::obs_config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A temporary folder standing in for a user's home, deleted with its contents when the object goes
// out of scope.
struct Dossier {
  Dossier() {
    static int n = 0;
    // The process id keeps test processes running at the same time apart, and the counter
    // separates folders within one process.
    racine = fs::temp_directory_path() / ("kivo-obs-config-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::create_directories(racine);
  }
  ~Dossier() { fs::remove_all(racine); }
  fs::path ecrire(const fs::path& relatif, const std::string& contenu) {
    auto p = racine / relatif;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the path is returned. An existing file is replaced, and binary mode
    // keeps the bytes as given.
    std::ofstream(p, std::ios::binary) << contenu;
    return p;
  }
  // The first member is XDG_CONFIG_HOME, left unset here, and the second is HOME, so the reader
  // falls back to .config under this folder.
  Environnement env() const { return {std::nullopt, racine.string()}; }
  fs::path racine;
};

// Waits for the asynchronous read, so that the tests can use it as a plain call.
ConfigObsWebSocket lire(const Environnement& env) { return execution::attendre(lire_config_obs_websocket(env)); }

const char* const INI_OBS29 =
    "[General]\nFirstRun=true\n\n[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=4460\n"
    "AlertsEnabled=false\nAuthRequired=true\nServerPassword=cibgVCeAb6Qpn4Cg\n";

TEST(ConfigObs, GlobalIniDObs29) {
  Dossier d;
  d.ecrire(".config/obs-studio/global.ini", INI_OBS29);
  auto c = lire(d.env());
  // Comparing the whole record also checks that the suggested address takes the port from the
  // file.
  EXPECT_EQ(vers_json(c), json::parse(R"({"port":4460,"serverSecret":"cibcKOxZq4Ria5Du","authActive":true,
                                          "source":"standard","urlSuggeree":"ws://127.0.0.1:4460"})"));
}

TEST(ConfigObs, ConfigJsonDesVersionsRecentes) {
  Dossier d;
  d.ecrire(".config/obs-studio/plugin_config/obs-websocket/config.json",
           R"({"alerts_enabled":false,"auth_required":true,"first_load":false,"server_enabled":true,
               "server_password":"s3cret","server_port":4470})");
  auto c = lire(d.env());
  EXPECT_EQ(c.port, 4470);
  EXPECT_EQ(c.serverSecret, "s3cret");
  EXPECT_TRUE(c.authActive);
  EXPECT_EQ(c.source, "standard");
}

// An empty optional and an empty string differ for the secret: the first means there is none to
// give, the second that an empty one is stored.
TEST(ConfigObs, ValeursCommeObsLesLit) {
  struct Cas {
    const char* json;
    std::optional<std::uint16_t> port;
    std::optional<std::string> secret;
    bool auth;
  };
  const Cas cas[] = {
      // Authentication off: no password handed out, even if one is stored.
      {R"({"server_port":4455,"auth_required":false,"server_password":"x"})", 4455, std::nullopt, false},
      // OBS's defaults for what the file leaves out or gives in another kind:
      // port 4455, authentication on.
      {R"({"server_enabled":true})", 4455, std::nullopt, true},
      {R"({"server_port":"4460","auth_required":"false","server_password":"x"})", 4455, "x", true},
      {R"({"server_port":4461,"auth_required":true,"server_password":""})", 4461, "", true},
  };
  for (const auto& c : cas) {
    // A new folder for each case, so that no file from an earlier one can answer.
    Dossier d;
    d.ecrire(".config/obs-studio/plugin_config/obs-websocket/config.json", c.json);
    auto r = lire(d.env());
    EXPECT_EQ(r.port, c.port) << c.json;
    EXPECT_EQ(r.serverSecret, c.secret) << c.json;
    EXPECT_EQ(r.authActive, c.auth) << c.json;
    EXPECT_EQ(r.source, "standard") << c.json;
  }
  Dossier d;
  // Section and key names match whatever their case, and numbers may be hexadecimal: 0x1170 is
  // 4096 + 256 + 112 = 4464. A 0 turns authentication off, which again withholds the stored
  // password.
  d.ecrire(".config/obs-studio/global.ini", "[obswebsocket]\nserverport=0x1170\nAuthRequired=0\nServerPassword=x\n");
  auto r = lire(d.env());
  EXPECT_EQ(r.port, 4464);
  EXPECT_FALSE(r.authActive);
  EXPECT_FALSE(r.serverSecret.has_value());
}

TEST(ConfigObs, LeFichierEcritEnDernierGagne) {
  Dossier d;
  auto ini = d.ecrire(".config/obs-studio/global.ini", INI_OBS29);
  auto js = d.ecrire(".config/obs-studio/plugin_config/obs-websocket/config.json",
                     R"({"auth_required":true,"server_password":"json","server_port":4470})");
  auto t = fs::file_time_type::clock::now();
  // The write times are set by hand, 10 seconds apart, because two files written in quick
  // succession could carry the same time.
  fs::last_write_time(ini, t - 10s);
  fs::last_write_time(js, t);
  EXPECT_EQ(lire(d.env()).serverSecret, "json");
  fs::last_write_time(ini, t + 10s);
  EXPECT_EQ(lire(d.env()).serverSecret, "cibgVCeAb6Qpn4Cg");
  // A global.ini whose websocket values have moved away (newer OBS) does not count.
  d.ecrire(".config/obs-studio/global.ini", "[General]\nFirstRun=true\n");
  // The rewrite gave global.ini a fresh write time, so config.json answers here because the newer
  // file has no websocket section, not because of its age.
  EXPECT_EQ(lire(d.env()).serverSecret, "json");
}

TEST(ConfigObs, Introuvable) {
  // Even when nothing is found, the suggested address is filled in, with the default port 4455,
  // while `port` itself stays null.
  const json introuvable = json::parse(R"({"port":null,"serverSecret":null,"authActive":false,
                                           "source":"introuvable","urlSuggeree":"ws://127.0.0.1:4455"})");
  EXPECT_EQ(vers_json(lire({std::nullopt, std::nullopt})), introuvable);
  {
    // XDG_CONFIG_HOME set and empty of OBS files: HOME/.config is not looked at.
    Dossier d;
    d.ecrire(".config/obs-studio/global.ini", INI_OBS29);
    fs::create_directories(d.racine / "xdg");
    EXPECT_EQ(vers_json(lire({(d.racine / "xdg").string(), d.racine.string()})), introuvable);
  }
  {
    // Not JSON on both readings: about 100 ms, then nothing.
    Dossier d;
    d.ecrire(".config/obs-studio/plugin_config/obs-websocket/config.json", "{pas du json");
    auto debut = std::chrono::steady_clock::now();
    // A file that cannot be parsed gives the same result as no file at all, and not an error.
    EXPECT_EQ(vers_json(lire(d.env())), introuvable);
    // The lower bound shows that a second reading took place after a pause; it sits a little under
    // 100 ms to leave a margin.
    EXPECT_GE(std::chrono::steady_clock::now() - debut, 95ms);
  }
  {
    // A folder where the file should be.
    Dossier d;
    fs::create_directories(d.racine / ".config/obs-studio/global.ini");
    EXPECT_EQ(vers_json(lire(d.env())), introuvable);
  }
}

TEST(ConfigObs, XdgEtFlatpak) {
  Dossier d;
  d.ecrire("xdg/obs-studio/global.ini", INI_OBS29);
  // XDG_CONFIG_HOME replaces the .config folder itself, so obs-studio sits directly under it. HOME
  // is not needed in that case.
  EXPECT_EQ(lire({(d.racine / "xdg").string(), std::nullopt}).port, 4460);
  // A separate home with only the Flatpak file, so the standard locations have nothing to offer
  // and `source` must change.
  Dossier f;
  f.ecrire(".var/app/com.obsproject.Studio/config/obs-studio/plugin_config/obs-websocket/config.json",
           R"({"server_port":4480,"auth_required":false})");
  auto c = lire(f.env());
  EXPECT_EQ(c.port, 4480);
  EXPECT_EQ(c.source, "flatpak");
}

TEST(ValeurIni, ReglesDeLibobs) {
  // The text sets traps for ServerPort: 1 is in another section, 2 is on a # line, and 4 comes
  // after 3, so the first match in the right section wins. The byte order mark before the first
  // section must not get in the way.
  const std::string texte =
      "\xEF\xBB\xBF[Autre]\nServerPort=1\n[OBSWebSocket]\n# ServerPort=2\n  ServerPort=3\nServerPort=4\n"
      "Cle =5\nSecret=a\\nb\\\\c\\x\r\n[obswebsocket]\nVide=\nTard=6\n";
  EXPECT_EQ(valeur_ini(texte, "OBSWebSocket", "ServerPort"), "3");
  EXPECT_EQ(valeur_ini(texte, "obswebsocket", "serverport"), "3");
  // Blanks before a key are dropped, but those before the equals sign belong to it, so this key is
  // found only with its trailing blank.
  EXPECT_FALSE(valeur_ini(texte, "OBSWebSocket", "Cle").has_value());
  EXPECT_EQ(valeur_ini(texte, "OBSWebSocket", "Cle "), "5");
  // \n becomes a line feed and a doubled backslash a single one, while the unknown \x stays as
  // written. The carriage return at the end of the line is dropped.
  EXPECT_EQ(valeur_ini(texte, "OBSWebSocket", "Secret"), "a\nb\\c\\x");
  // A key with nothing after the equals sign gives an empty string, not nullopt. Vide and Tard
  // come from the second [obswebsocket] block, so a section that reappears is searched as well.
  EXPECT_EQ(valeur_ini(texte, "OBSWebSocket", "Vide"), "");
  EXPECT_EQ(valeur_ini(texte, "OBSWebSocket", "Tard"), "6");
  EXPECT_FALSE(valeur_ini(texte, "OBSWebSocket", "Absente").has_value());
}

}  // namespace
}  // namespace kivo::features::obs_config
