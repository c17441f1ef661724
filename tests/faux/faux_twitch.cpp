#include "faux/faux_twitch.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "commun/client_http.h"
#include "commun/encodage.h"
#include "commun/points_acces.h"

namespace kivo::faux {

using nlohmann::json;

namespace {

std::map<std::string, std::string> formulaire(const std::string& corps) {
  std::map<std::string, std::string> champs;
  std::size_t debut = 0;
  while (debut <= corps.size()) {
    auto fin = corps.find('&', debut);
    if (fin == std::string::npos) fin = corps.size();
    const auto paire = corps.substr(debut, fin - debut);
    if (!paire.empty()) {
      const auto egal = paire.find('=');
      champs[encodage::url_decoder(paire.substr(0, egal), true)] =
          egal == std::string::npos ? "" : encodage::url_decoder(paire.substr(egal + 1), true);
    }
    debut = fin + 1;
  }
  return champs;
}

std::optional<std::string> parametre(const RequeteRecue& r, const std::string& nom) {
  auto champs = formulaire(r.requete);
  if (auto it = champs.find(nom); it != champs.end()) return it->second;
  return std::nullopt;
}

ReponseFaux erreur_twitch(int statut, const std::string& message, const char* libelle = nullptr) {
  json j = {{"status", statut}, {"message", message}};
  if (libelle != nullptr) j["error"] = libelle;
  return ReponseFaux::json(j.dump(), statut);
}

std::string jeton() { return encodage::hex(encodage::octets_aleatoires(15)); }

}  // namespace

struct FauxTwitch::Etat {
  mutable std::mutex verrou;
  std::string base;  // https://127.0.0.1:port
  struct Code {
    std::string user_code;
    bool approuve = false;
    bool expire = false;
  };
  std::map<std::string, Code> codes;  // device_code -> code
  struct Jeton {
    std::vector<std::string> scopes;
    bool expire = false;
  };
  std::map<std::string, Jeton> acces;
  std::map<std::string, std::vector<std::string>> refresh;  // refresh -> scopes
  std::vector<std::string> emis;
  std::string dernier_access, dernier_refresh;
  std::vector<std::string> scopes_accordes = {
      "chat:read", "chat:edit", "channel:manage:broadcast", "moderator:read:followers",
      "channel:read:subscriptions", "moderation:read", "channel:manage:moderators", "channel:read:vips",
      "channel:manage:vips", "moderator:manage:banned_users", "bits:read"};
  bool ralentir = false;
  int intervalle = 5;
  long budget = 800;
  long reset = 0;
  PanneTwitch panne = PanneTwitch::aucune;
  bool live = false;
  long viewers = 42;
  json chaine = {{"broadcaster_id", USER_ID},       {"broadcaster_login", LOGIN},
                 {"broadcaster_name", "Streamer_Test"}, {"broadcaster_language", "fr"},
                 {"game_id", "509658"},            {"game_name", "Just Chatting"},
                 {"title", "Premier stream"},      {"delay", 0},
                 {"tags", json::array({"Français"})},
                 {"content_classification_labels", json::array()},
                 {"is_branded_content", false}};

  std::pair<std::string, std::string> emettre(const std::vector<std::string>& scopes) {
    std::string a = jeton(), r = jeton();
    acces[a] = Jeton{scopes, false};
    refresh[r] = scopes;
    emis.push_back(a);
    emis.push_back(r);
    dernier_access = a;
    dernier_refresh = r;
    return {a, r};
  }

  static json reponse_token(const std::pair<std::string, std::string>& p, const std::vector<std::string>& scopes) {
    return {{"access_token", p.first}, {"expires_in", 14400}, {"refresh_token", p.second},
            {"scope", scopes},         {"token_type", "bearer"}};
  }

  std::optional<ReponseFaux> en_panne() const {
    switch (panne) {
      case PanneTwitch::aucune: return std::nullopt;
      case PanneTwitch::erreur_500: return erreur_twitch(500, "", "Internal Server Error");
      case PanneTwitch::trop_de_requetes: {
        auto r = erreur_twitch(429, "Too Many Requests", "Too Many Requests");
        r.entetes.emplace_back("Ratelimit-Remaining", "0");
        r.entetes.emplace_back("Ratelimit-Reset", std::to_string(reset));
        return r;
      }
      case PanneTwitch::dechets: return ReponseFaux::texte("<html><body>502 Bad Gateway</body></html>", 200);
      case PanneTwitch::enorme: {
        ReponseFaux r = ReponseFaux::json("", 200);
        r.corps_infini = true;
        return r;
      }
      case PanneTwitch::silence: {
        ReponseFaux r;
        r.sans_reponse = true;
        return r;
      }
    }
    return std::nullopt;
  }

  // Helix's checks: Client-Id, Bearer token, rate budget, scope.
  std::optional<ReponseFaux> refus_helix(const RequeteRecue& r, const char* scope, std::string* jeton_out) {
    const auto client = r.entete("Client-Id");
    const auto auth = r.entete("Authorization").value_or("");
    if (!client || client->empty()) return erreur_twitch(401, "Client-Id header required", "Unauthorized");
    if (!auth.starts_with("Bearer ")) return erreur_twitch(401, "OAuth token is missing", "Unauthorized");
    const std::string j = auth.substr(7);
    auto it = acces.find(j);
    if (*client != CLIENT_ID) return erreur_twitch(401, "Client ID and OAuth token do not match", "Unauthorized");
    if (it == acces.end() || it->second.expire) return erreur_twitch(401, "Invalid OAuth token", "Unauthorized");
    if (budget <= 0) {
      auto rep = erreur_twitch(429, "Too Many Requests", "Too Many Requests");
      rep.entetes.emplace_back("Ratelimit-Limit", "800");
      rep.entetes.emplace_back("Ratelimit-Remaining", "0");
      rep.entetes.emplace_back("Ratelimit-Reset", std::to_string(reset));
      return rep;
    }
    if (scope != nullptr && std::ranges::find(it->second.scopes, scope) == it->second.scopes.end())
      return erreur_twitch(401, std::string("Missing scope: ") + scope, "Unauthorized");
    if (jeton_out) *jeton_out = j;
    return std::nullopt;
  }

  ReponseFaux avec_budget(ReponseFaux rep) {
    --budget;
    if (reset == 0) reset = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count() + 60;
    rep.entetes.emplace_back("Ratelimit-Limit", "800");
    rep.entetes.emplace_back("Ratelimit-Remaining", std::to_string(std::max(0L, budget)));
    rep.entetes.emplace_back("Ratelimit-Reset", std::to_string(reset));
    return rep;
  }
};

FauxTwitch::FauxTwitch() : etat_(std::make_shared<Etat>()) {
  certificat_ = CertificatTest::generer();
  serveur_ = std::make_unique<ServeurHttpFaux>(certificat_);
  etat_->base = serveur_->url("");
  while (etat_->base.ends_with('/')) etat_->base.pop_back();

  auto e = etat_;
  // Every route first answers the chosen failure, if any.
  auto route = [this, e](std::string methode, std::string chemin, std::function<ReponseFaux(const RequeteRecue&)> f) {
    serveur_->route(std::move(methode), std::move(chemin), [e, f = std::move(f)](const RequeteRecue& r) {
      std::lock_guard l(e->verrou);
      if (auto p = e->en_panne()) return *p;
      return f(r);
    });
  };

  route("POST", "/oauth2/device", [e](const RequeteRecue& r) {
    auto f = formulaire(r.corps);
    if (f["client_id"] != CLIENT_ID) return erreur_twitch(400, "invalid client");
    const std::string device = jeton(), user = encodage::hex(encodage::octets_aleatoires(4));
    std::string code_user;
    for (char c : user) code_user += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    e->codes[device] = Etat::Code{code_user, false, false};
    e->emis.push_back(device);
    json j = {{"device_code", device},
              {"expires_in", 1800},
              {"interval", e->intervalle},
              {"user_code", code_user},
              {"verification_uri", e->base + "/activate?public=true&device-code=" + code_user}};
    return ReponseFaux::json(j.dump());
  });

  route("POST", "/oauth2/token", [e](const RequeteRecue& r) {
    auto f = formulaire(r.corps);
    if (f["client_id"] != CLIENT_ID) return erreur_twitch(400, "invalid client");
    if (f["grant_type"] == "urn:ietf:params:oauth:grant-type:device_code") {
      auto it = e->codes.find(f["device_code"]);
      if (it == e->codes.end() || it->second.expire) return erreur_twitch(400, "invalid device code");
      if (e->ralentir) {
        e->ralentir = false;
        return erreur_twitch(400, "slow_down");
      }
      if (!it->second.approuve) return erreur_twitch(400, "authorization_pending");
      e->codes.erase(it);  // a code gives one pair of tokens
      const auto scopes = e->scopes_accordes;
      return ReponseFaux::json(Etat::reponse_token(e->emettre(scopes), scopes).dump());
    }
    if (f["grant_type"] == "refresh_token") {
      auto it = e->refresh.find(f["refresh_token"]);
      if (it == e->refresh.end()) return erreur_twitch(400, "Invalid refresh token", "Bad Request");
      const auto scopes = it->second;
      e->refresh.erase(it);  // public clients: a refresh token is used once
      return ReponseFaux::json(Etat::reponse_token(e->emettre(scopes), scopes).dump());
    }
    return erreur_twitch(400, "unsupported grant type");
  });

  route("GET", "/oauth2/validate", [e](const RequeteRecue& r) {
    const auto auth = r.entete("Authorization").value_or("");
    if (!auth.starts_with("OAuth ")) return erreur_twitch(401, "missing authorization token");
    auto it = e->acces.find(auth.substr(6));
    if (it == e->acces.end() || it->second.expire) return erreur_twitch(401, "invalid access token");
    json j = {{"client_id", CLIENT_ID}, {"login", LOGIN}, {"user_id", USER_ID}, {"expires_in", 5520838}};
    j["scopes"] = it->second.scopes.empty() ? json(nullptr) : json(it->second.scopes);
    return ReponseFaux::json(j.dump());
  });

  route("POST", "/oauth2/revoke", [e](const RequeteRecue& r) {
    auto f = formulaire(r.corps);
    if (f["client_id"] != CLIENT_ID) return erreur_twitch(404, "client does not exist");
    if (e->acces.erase(f["token"]) == 0) return erreur_twitch(400, "Invalid token");
    return ReponseFaux::texte("", 200);
  });

  route("GET", "/helix/channels", [e](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, nullptr, nullptr)) return *refus;
    json data = json::array();
    if (parametre(r, "broadcaster_id") == USER_ID) data.push_back(e->chaine);
    return e->avec_budget(ReponseFaux::json(json{{"data", data}}.dump()));
  });

  route("PATCH", "/helix/channels", [e](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, "channel:manage:broadcast", nullptr)) return *refus;
    if (parametre(r, "broadcaster_id") != USER_ID) return erreur_twitch(400, "Missing required parameter broadcaster_id");
    auto corps = json::parse(r.corps, nullptr, false);
    if (!corps.is_object()) return erreur_twitch(400, "Malformed request body", "Bad Request");
    for (const char* cle : {"title", "game_id", "broadcaster_language", "tags"})
      if (corps.contains(cle)) e->chaine[cle] = corps[cle];
    if (corps.contains("game_id"))
      e->chaine["game_name"] = corps["game_id"] == "33214"    ? "Fortnite"
                               : corps["game_id"] == "27471"  ? "Minecraft"
                               : corps["game_id"] == "509658" ? "Just Chatting"
                                                              : "";
    return e->avec_budget(ReponseFaux::texte("", 204));
  });

  route("GET", "/helix/search/categories", [e](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, nullptr, nullptr)) return *refus;
    static const json TOUTES = json::array({
        {{"id", "33214"}, {"name", "Fortnite"}, {"box_art_url", "https://static-cdn.jtvnw.net/ttv-boxart/33214-52x72.jpg"}},
        {{"id", "27471"}, {"name", "Minecraft"}, {"box_art_url", "https://static-cdn.jtvnw.net/ttv-boxart/27471_IGDB-52x72.jpg"}},
        {{"id", "509658"}, {"name", "Just Chatting"}, {"box_art_url", "https://static-cdn.jtvnw.net/ttv-boxart/509658-52x72.jpg"}},
    });
    const auto q = parametre(r, "query").value_or("");
    const auto premier = std::stoi(parametre(r, "first").value_or("20"));
    auto bas = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    json data = json::array();
    for (const auto& c : TOUTES)
      if (static_cast<int>(data.size()) < premier && bas(c["name"]).find(bas(q)) != std::string::npos) data.push_back(c);
    return e->avec_budget(ReponseFaux::json(json{{"data", data}, {"pagination", json::object()}}.dump()));
  });

  route("GET", "/helix/streams", [e](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, nullptr, nullptr)) return *refus;
    json data = json::array();
    if (e->live && parametre(r, "user_id") == USER_ID)
      data.push_back({{"id", "40952121085"}, {"user_id", USER_ID}, {"user_login", LOGIN},
                      {"user_name", "Streamer_Test"}, {"game_id", e->chaine["game_id"]},
                      {"game_name", e->chaine["game_name"]}, {"type", "live"}, {"title", e->chaine["title"]},
                      {"tags", e->chaine["tags"]}, {"viewer_count", e->viewers},
                      {"started_at", "2026-12-27T18:00:00Z"}, {"language", "fr"},
                      {"thumbnail_url", "https://static-cdn.jtvnw.net/previews-ttv/live_user_streamer_test-{width}x{height}.jpg"},
                      {"tag_ids", json::array()}, {"is_mature", false}});
    return e->avec_budget(ReponseFaux::json(json{{"data", data}, {"pagination", json::object()}}.dump()));
  });

  // The endpoints file the dashboard's option reads.
  fichier_ = std::filesystem::temp_directory_path() /
             ("faux-twitch-" + encodage::hex(encodage::octets_aleatoires(6)) + ".json");
  json points = {{"twitch_oauth", etat_->base + "/oauth2"},
                 {"twitch_helix", etat_->base + "/helix"},
                 {"twitch_activation", etat_->base + "/activate"},
                 {"twitch_chat", "wss://127.0.0.1:" + std::to_string(serveur_->port())}};
  std::ofstream(fichier_) << points.dump();
}

FauxTwitch::~FauxTwitch() {
  std::error_code ec;
  std::filesystem::remove(fichier_, ec);
}

const std::filesystem::path& FauxTwitch::fichier_points_acces() const { return fichier_; }
const std::filesystem::path& FauxTwitch::fichier_ca() const { return certificat_.fichier; }
std::string FauxTwitch::url(std::string_view chemin) const { return serveur_->url(chemin); }

void FauxTwitch::appliquer() const {
  auto p = points_acces::lire_fichier(fichier_);
  if (!p) throw std::runtime_error(p.error());
  points_acces::remplacer(std::move(*p));
  http::definir_fichier_ca(certificat_.fichier);
}

void FauxTwitch::approuver() {
  std::lock_guard l(etat_->verrou);
  for (auto& [_, c] : etat_->codes) c.approuve = true;
}
void FauxTwitch::expirer_codes() {
  std::lock_guard l(etat_->verrou);
  for (auto& [_, c] : etat_->codes) c.expire = true;
}
void FauxTwitch::ralentir() {
  std::lock_guard l(etat_->verrou);
  etat_->ralentir = true;
}
void FauxTwitch::expirer_tokens() {
  std::lock_guard l(etat_->verrou);
  for (auto& [_, j] : etat_->acces) j.expire = true;
}
void FauxTwitch::revoquer_tokens() {
  std::lock_guard l(etat_->verrou);
  etat_->acces.clear();
  etat_->refresh.clear();
}
void FauxTwitch::accorder_scopes(std::vector<std::string> s) {
  std::lock_guard l(etat_->verrou);
  etat_->scopes_accordes = std::move(s);
}
void FauxTwitch::budget(long restant, long reset_epoch) {
  std::lock_guard l(etat_->verrou);
  etat_->budget = restant;
  etat_->reset = reset_epoch;
}
void FauxTwitch::panne(PanneTwitch p) {
  std::lock_guard l(etat_->verrou);
  etat_->panne = p;
}
void FauxTwitch::en_direct(bool live, long viewers) {
  std::lock_guard l(etat_->verrou);
  etat_->live = live;
  etat_->viewers = viewers;
}
void FauxTwitch::intervalle(int secondes) {
  std::lock_guard l(etat_->verrou);
  etat_->intervalle = secondes;
}

std::vector<RequeteRecue> FauxTwitch::requetes() const { return serveur_->requetes(); }
int FauxTwitch::nombre(std::string_view methode, std::string_view chemin) const {
  int n = 0;
  for (const auto& r : serveur_->requetes())
    if (r.methode == methode && r.chemin == chemin) ++n;
  return n;
}
json FauxTwitch::chaine() const {
  std::lock_guard l(etat_->verrou);
  return etat_->chaine;
}
std::vector<std::string> FauxTwitch::secrets() const {
  std::lock_guard l(etat_->verrou);
  return etat_->emis;
}
std::string FauxTwitch::dernier_access() const {
  std::lock_guard l(etat_->verrou);
  return etat_->dernier_access;
}
std::string FauxTwitch::dernier_refresh() const {
  std::lock_guard l(etat_->verrou);
  return etat_->dernier_refresh;
}

}  // namespace kivo::faux
