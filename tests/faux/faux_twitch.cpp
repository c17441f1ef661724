/*
 * Plays Twitch's OAuth device flow and a set of Helix routes over a local HTTPS server, for tests.
 * The constructor fills one shared state, registers the routes and writes a JSON file of endpoints
 * that appliquer() loads into the program. A request takes the state's lock, then meets the chosen
 * failure if one is set; Helix handlers next go through refus_helix, do their work and leave
 * through avec_budget, which spends one unit of the rate budget. The control methods change that
 * same state under the same lock, so their effect shows from the next request on. A device code
 * has to be requested before approuver() can approve it, and only then does polling yield tokens.
 */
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

// Splits a form body or a query string at '&' and decodes both sides of each pair. A repeated name
// keeps its last value, a name without '=' gets an empty value and empty pairs are skipped:
// "a=1&&b" gives a="1" and b="".
std::map<std::string, std::string> formulaire(const std::string& corps) {
  std::map<std::string, std::string> champs;
  std::size_t debut = 0;
  // The bound is inclusive, but it still ends: the last pair sets fin to the size, so debut
  // becomes size + 1.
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

// Tells an absent parameter (nullopt) from one present with an empty value. Comparing the result
// directly with a string is therefore false when the parameter is absent.
std::optional<std::string> parametre(const RequeteRecue& r, const std::string& nom) {
  auto champs = formulaire(r.requete);
  if (auto it = champs.find(nom); it != champs.end()) return it->second;
  return std::nullopt;
}

// Keeps every occurrence of a repeated parameter, in request order, where formulaire would keep
// just the last. /helix/users needs this for "id=1&id=2".
std::vector<std::string> valeurs(const RequeteRecue& r, const std::string& nom) {
  std::vector<std::string> v;
  std::size_t debut = 0;
  const auto& q = r.requete;
  while (debut < q.size()) {
    auto fin = q.find('&', debut);
    if (fin == std::string::npos) fin = q.size();
    const auto paire = q.substr(debut, fin - debut);
    const auto egal = paire.find('=');
    if (encodage::url_decoder(paire.substr(0, egal), true) == nom)
      v.push_back(egal == std::string::npos ? "" : encodage::url_decoder(paire.substr(egal + 1), true));
    debut = fin + 1;
  }
  return v;
}

// Pads to at least four digits: ("viewer_", 7) gives "viewer_0007", while 12345 keeps its five
// digits. Output beyond 31 characters is cut by snprintf.
std::string numerote(const char* prefixe, int i) {
  char b[32];
  std::snprintf(b, sizeof b, "%s%04d", prefixe, i);
  return b;
}

// The "error" key appears only when a label is passed; the OAuth routes mostly leave it out, which
// gives their shorter error body.
ReponseFaux erreur_twitch(int statut, const std::string& message, const char* libelle = nullptr) {
  json j = {{"status", statut}, {"message", message}};
  if (libelle != nullptr) j["error"] = libelle;
  return ReponseFaux::json(j.dump(), statut);
}

// Fifteen random bytes written as 30 hex digits; used for access tokens, refresh tokens and device
// codes alike.
std::string jeton() { return encodage::hex(encodage::octets_aleatoires(15)); }

}  // namespace

// Everything the routes and the control methods share. Its own methods take no lock: the caller
// must already hold verrou, except in the constructor before any route is registered.
struct FauxTwitch::Etat {
  // Not recursive, so code that runs under it must not call a FauxTwitch method that locks again.
  // It is mutable so that const readers can lock through a const Etat too.
  mutable std::mutex verrou;
  std::string base;  // https://127.0.0.1:port
  struct Code {
    std::string user_code;
    bool approuve = false;
    bool expire = false;
  };
  // An entry leaves this map when its code is exchanged for tokens; an expired code stays,
  // flagged, and is refused.
  std::map<std::string, Code> codes;  // device_code -> code
  struct Jeton {
    std::vector<std::string> scopes;
    bool expire = false;
  };
  // Keyed by access token. Expired tokens stay here with their flag set, while revoked ones are
  // erased; both get the same 401 from Helix.
  std::map<std::string, Jeton> acces;
  // Single use: the token route erases an entry before it issues the next pair, which inherits the
  // scopes.
  std::map<std::string, std::vector<std::string>> refresh;  // refresh -> scopes
  // Append-only record of device codes, access tokens and refresh tokens. Expiry, use and
  // revocation leave it untouched.
  std::vector<std::string> emis;
  std::string dernier_access, dernier_refresh;
  // Copied into the tokens at the moment a device code is exchanged. The default covers each scope
  // the routes below ask for.
  std::vector<std::string> scopes_accordes = {
      "chat:read", "chat:edit", "channel:manage:broadcast", "moderator:read:followers",
      "channel:read:subscriptions", "moderation:read", "channel:manage:moderators", "channel:read:vips",
      "channel:manage:vips", "moderator:manage:banned_users", "bits:read"};
  // One-shot: the poll that receives slow_down clears it.
  bool ralentir = false;
  int intervalle = 5;
  // Answers left before Helix routes return 429. Only avec_budget lowers it, so refused requests
  // cost nothing.
  long budget = 800;
  // Epoch seconds sent as Ratelimit-Reset. Zero means not fixed yet: the next window check or the
  // next counted answer sets it.
  long reset = 0;
  long limite_budget = 800;
  int fenetre = 0;  // seconds between two refills; 0: the budget is only set by hand
  // Checked by the route wrapper before any handler runs, so it also covers the OAuth routes.
  PanneTwitch panne = PanneTwitch::aucune;
  bool live = false;
  long viewers = 42;
  // Community.
  std::vector<json> followers;  // newest first
  // Upper bound on a page whatever "first" asks for. It must stay at least 1, because paginer
  // divides by the resulting page size.
  int taille_max = 100;
  // Route path to the zero-based page that answers 500. The entry stays until page_en_echec
  // removes it.
  std::map<std::string, int> pages_en_echec;
  // Route paths whose later pages hand back the cursor they were asked with.
  std::set<std::string> curseurs_repetes;
  std::vector<json> abonnes;
  std::vector<json> moderateurs, vips, bannis;
  json bits = json::array();

  // Computes users instead of storing them: the two named accounts, then ids 500001 to 600000 as
  // viewers 1 to 100000. Any other id gives a null json, which callers must test before reading
  // fields.
  static json utilisateur(const std::string& id) {
    if (id == USER_ID) return {{"id", USER_ID}, {"login", LOGIN}, {"display_name", "Streamer_Test"}};
    if (id == AMIE_ID) return {{"id", AMIE_ID}, {"login", AMIE_LOGIN}, {"display_name", "Amie_Streameuse"}};
    int n = 0;
    try {
      n = std::stoi(id) - 500000;
    } catch (...) {
      return nullptr;
    }
    // stoi accepts trailing text, leading blanks and zeros, so converting back and comparing
    // rejects ids such as "500001x" or "0500001".
    if (n < 1 || n > 100000 || std::to_string(n + 500000) != id) return nullptr;
    return {{"id", id}, {"login", numerote("viewer_", n)}, {"display_name", numerote("Viewer_", n)}};
  }
  // Inverse of utilisateur for logins. "viewer_" plus four digits makes 11 characters, so
  // "viewer_0042" gives id 500042, "viewer_0000" falls out of range and gives null, and viewers
  // from 10000 up can't be found by login.
  static json par_login(const std::string& login) {
    if (login == LOGIN) return utilisateur(USER_ID);
    if (login == AMIE_LOGIN) return utilisateur(AMIE_ID);
    if (login.starts_with("viewer_") && login.size() == 11) return utilisateur(std::to_string(500000 + std::atoi(login.c_str() + 7)));
    return nullptr;
  }
  // Adds the remaining fields of a /helix/users entry to a record from utilisateur. The record
  // must not be null, since reading its id as a string would throw.
  static json complet(json u) {
    const std::string id = u["id"];
    u["type"] = "";
    u["broadcaster_type"] = id == AMIE_ID ? "affiliate" : "";
    u["description"] = id == AMIE_ID ? "Speedruns <b>et</b> bonne humeur" : "";
    u["profile_image_url"] = "https://static-cdn.jtvnw.net/jtv_user_pictures/" + id + "-profile_image-300x300.png";
    u["offline_image_url"] = "";
    u["view_count"] = 0;
    u["created_at"] = "2019-05-02T10:00:00Z";
    return u;
  }
  // Same user under the key names the lists use (user_id, user_login, user_name). n is expected
  // within 1 to 100000, the range utilisateur knows.
  static json personne(int n) {
    auto u = utilisateur(std::to_string(500000 + n));
    return {{"user_id", u["id"]}, {"user_login", u["login"]}, {"user_name", u["display_name"]}};
  }
  void generer_followers(int n) {
    followers.clear();
    for (int i = 1; i <= n; ++i) {
      auto f = personne(i);
      char date[32];
      // Steps back one day per follower with 28-day months, so each date exists: 1 gives 12-27, 27
      // gives 12-01, 28 gives 11-28 and 250 gives 04-02. From 336 on the months start again at
      // December.
      std::snprintf(date, sizeof date, "2026-%02d-%02dT12:00:00Z", 12 - (i / 28) % 12, 28 - i % 28);
      f["followed_at"] = date;
      followers.push_back(std::move(f));
    }
  }

  // A cursor is a fixed prefix followed by the decimal offset of the next entry, so paging needs
  // no memory on the server side.
  static std::string curseur(std::size_t decalage) { return "eyJiIjp7IkN1cnNvciI6" + std::to_string(decalage); }
  // One page of a Helix list, as Twitch cuts it.
  ReponseFaux paginer(const RequeteRecue& r, const std::string& chemin, const std::vector<json>& liste, json extra) {
    // 20 entries when "first" is absent. Text that isn't a number becomes 0 and so gets the same
    // 400 as a value outside 1 to 100.
    int premier = 20;
    if (auto f = parametre(r, "first")) {
      try {
        premier = std::stoi(*f);
      } catch (...) {
        premier = 0;
      }
      if (premier < 1 || premier > 100) return erreur_twitch(400, "Invalid first parameter", "Bad Request");
    }
    // Clients may receive fewer entries than they asked for and must follow the cursor rather than
    // compute offsets.
    const int taille = std::min(premier, taille_max);
    std::size_t decalage = 0;
    const auto apres = parametre(r, "after");
    if (apres) {
      // Derives the prefix by dropping the final "0" of curseur(0), so the format is written in
      // one place. What follows the prefix is read back as the offset.
      const std::string prefixe = curseur(0).substr(0, curseur(0).size() - 1);
      if (!apres->starts_with(prefixe)) return erreur_twitch(400, "Invalid cursor", "Bad Request");
      decalage = std::stoul(apres->substr(prefixe.size()));
    }
    // The page number is the offset divided by the page size: offset 200 with 100 per page is page
    // 2, the third one. This return skips avec_budget, so the failed page costs no budget.
    if (auto it = pages_en_echec.find(chemin);
        it != pages_en_echec.end() && static_cast<int>(decalage / static_cast<std::size_t>(taille)) == it->second)
      return erreur_twitch(500, "", "Internal Server Error");
    json data = json::array();
    // An offset at or past the end yields an empty page, not an error.
    for (std::size_t i = decalage; i < liste.size() && i < decalage + static_cast<std::size_t>(taille); ++i)
      data.push_back(liste[i]);
    json pagination = json::object();
    // A cursor is given only if entries remain. With 250 entries and first=100, offsets 0 and 100
    // get one, and offset 200 returns 50 entries and an empty pagination object. For a path in
    // curseurs_repetes, the request with cursor 100 gets cursor 100 again, while the first page,
    // having no "after", still gets a real one.
    if (decalage + static_cast<std::size_t>(taille) < liste.size())
      pagination["cursor"] = apres && curseurs_repetes.contains(chemin) ? *apres : curseur(decalage + taille);
    // extra must be an object: it brings route-specific fields such as "total", and the page is
    // added beside them.
    extra["data"] = std::move(data);
    extra["pagination"] = std::move(pagination);
    return avec_budget(ReponseFaux::json(extra.dump()));
  }

  // Returns end() when the user isn't in the list; callers compare before they erase. Each entry
  // must hold "user_id", because the lookup is on a const json.
  static std::vector<json>::iterator trouver(std::vector<json>& l, const std::string& id) {
    return std::ranges::find_if(l, [&](const json& e) { return e["user_id"] == id; });
  }

  // The single channel record. PATCH edits it in place; GET /helix/channels and the live stream
  // entry both read it, so a change shows in both.
  json chaine = {{"broadcaster_id", USER_ID},       {"broadcaster_login", LOGIN},
                 {"broadcaster_name", "Streamer_Test"}, {"broadcaster_language", "fr"},
                 {"game_id", "509658"},            {"game_name", "Just Chatting"},
                 {"title", "Premier stream"},      {"delay", 0},
                 {"tags", json::array({"Français"})},
                 {"content_classification_labels", json::array()},
                 {"is_branded_content", false}};

  // Issues a pair and records it in the lookup maps, the log and the "last" fields. Earlier access
  // tokens stay valid: a refresh adds a new one without withdrawing the old.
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

  // expires_in is only announced; no clock ends a token here, expirer_tokens() does.
  static json reponse_token(const std::pair<std::string, std::string>& p, const std::vector<std::string>& scopes) {
    return {{"access_token", p.first}, {"expires_in", 14400}, {"refresh_token", p.second},
            {"scope", scopes},         {"token_type", "bearer"}};
  }

  // Nullopt lets the request go on to its handler. The garbage reply keeps status 200, so a client
  // notices it only by parsing the body.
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
    // Refills lazily, on a request, not on a timer. After fenetre_budget(5, 10), reset is 0, so
    // the first request at time T fills 5 units and sets reset to T+10; a sixth request before
    // T+10 gets 429, and one at T+10 or later refills.
    if (fenetre > 0) {
      const long maintenant = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
      if (maintenant >= reset) {
        budget = limite_budget;
        reset = maintenant + fenetre;
      }
    }
    // Without a window nothing refills the budget, so this answer repeats until budget() or
    // fenetre_budget() is called.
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

  // Wraps a Helix answer once refus_helix has accepted the request. It counts first and reports
  // after, so a budget of 800 shows 799 on its first answer.
  ReponseFaux avec_budget(ReponseFaux rep) {
    --budget;
    // An unset reset time is placed 60 seconds ahead, once; later answers repeat the same instant.
    if (reset == 0) reset = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count() + 60;
    rep.entetes.emplace_back("Ratelimit-Limit", std::to_string(limite_budget));
    rep.entetes.emplace_back("Ratelimit-Remaining", std::to_string(std::max(0L, budget)));
    rep.entetes.emplace_back("Ratelimit-Reset", std::to_string(reset));
    return rep;
  }
};

FauxTwitch::FauxTwitch() : etat_(std::make_shared<Etat>()) {
  certificat_ = CertificatTest::generer();
  serveur_ = std::make_unique<ServeurHttpFaux>(certificat_);
  // Trailing slashes are removed because the endpoints are built by appending paths such as
  // "/oauth2".
  etat_->base = serveur_->url("");
  while (etat_->base.ends_with('/')) etat_->base.pop_back();

  // Handlers hold this shared pointer, so the state lives as long as any of them. No route exists
  // yet, which is why the data below is filled without the lock.
  auto e = etat_;
  e->generer_followers(250);
  // The broadcaster counts as a subscriber of their own channel, at tier 3000.
  e->abonnes.push_back({{"broadcaster_id", USER_ID}, {"broadcaster_login", LOGIN}, {"broadcaster_name", "Streamer_Test"},
                        {"user_id", USER_ID}, {"user_login", LOGIN}, {"user_name", "Streamer_Test"}, {"tier", "3000"},
                        {"is_gift", false}, {"gifter_id", ""}, {"gifter_login", ""}, {"gifter_name", ""},
                        {"plan_name", "Channel Subscription (streamer_test)"}});
  // Viewers 3, 6, up to 108. The ninth-place test comes first: 4 get tier 3000, 7 get 2000 and 25
  // get 1000, and every fourth one is a gift from viewer 2. With the broadcaster that makes 37
  // subscriptions.
  for (int i = 1; i <= 36; ++i) {
    auto a = Etat::personne(i * 3);
    const bool cadeau = i % 4 == 0;
    a["tier"] = i % 9 == 0 ? "3000" : i % 5 == 0 ? "2000" : "1000";
    a["is_gift"] = cadeau;
    a["gifter_id"] = cadeau ? "500002" : "";
    a["gifter_login"] = cadeau ? "viewer_0002" : "";
    a["gifter_name"] = cadeau ? "Viewer_0002" : "";
    a["broadcaster_id"] = USER_ID;
    a["plan_name"] = "Channel Subscription (streamer_test)";
    e->abonnes.push_back(std::move(a));
  }
  // Moderators and VIPs start disjoint, a rule the POST routes keep by refusing a user who already
  // holds the other role.
  for (int i : {5, 11, 17}) e->moderateurs.push_back(Etat::personne(i));
  for (int i : {8, 21}) e->vips.push_back(Etat::personne(i));
  for (int i : {13, 40}) {
    auto b = Etat::personne(i);
    // An empty expires_at marks a permanent ban, here viewer 13; viewer 40 has a timeout.
    b["expires_at"] = i == 40 ? "2026-12-28T10:00:00Z" : "";
    b["created_at"] = "2026-12-20T21:00:00Z";
    // The first reason holds markup, served as plain JSON text and not escaped for HTML.
    b["reason"] = i == 13 ? "<script>alert('spam')</script>" : "Timeout";
    b["moderator_id"] = USER_ID;
    b["moderator_login"] = LOGIN;
    b["moderator_name"] = "Streamer_Test";
    e->bannis.push_back(std::move(b));
  }
  e->bits = json::array({{{"user_id", "500007"}, {"user_login", "viewer_0007"}, {"user_name", "Viewer_0007"}, {"rank", 1}, {"score", 12500}},
                         {{"user_id", "500009"}, {"user_login", "viewer_0009"}, {"user_name", "Viewer_0009"}, {"rank", 2}, {"score", 3000}},
                         {{"user_id", "500012"}, {"user_login", "viewer_0012"}, {"user_name", "Viewer_0012"}, {"rank", 3}, {"score", 250}}});
  // Every route first answers the chosen failure, if any.
  auto route = [this, e](std::string methode, std::string chemin, std::function<ReponseFaux(const RequeteRecue&)> f) {
    serveur_->route(std::move(methode), std::move(chemin), [e, f = std::move(f)](const RequeteRecue& r) {
      // The lock is held for the whole handler, so checks and changes in one request are atomic
      // and f may use the state directly.
      std::lock_guard l(e->verrou);
      if (auto p = e->en_panne()) return *p;
      return f(r);
    });
  };

  route("POST", "/oauth2/device", [e](const RequeteRecue& r) {
    auto f = formulaire(r.corps);
    // Reading the map with [] makes a missing field an empty string, so absent and wrong ids are
    // compared in the same way.
    if (f["client_id"] != CLIENT_ID) return erreur_twitch(400, "invalid client");
    // The user code is 4 random bytes, shown as 8 uppercase hex digits; polling uses the longer
    // device code.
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
      // An unknown code, an expired one and one already exchanged all give the same error.
      auto it = e->codes.find(f["device_code"]);
      if (it == e->codes.end() || it->second.expire) return erreur_twitch(400, "invalid device code");
      // Tested before approval, so even an approved code is told once to slow down and succeeds on
      // the following poll.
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
      // A copy, not a reference: the erase below destroys the entry it comes from.
      const auto scopes = it->second;
      e->refresh.erase(it);  // public clients: a refresh token is used once
      return ReponseFaux::json(Etat::reponse_token(e->emettre(scopes), scopes).dump());
    }
    return erreur_twitch(400, "unsupported grant type");
  });

  // Uses the "OAuth " scheme where Helix wants "Bearer ", and spends no rate budget.
  route("GET", "/oauth2/validate", [e](const RequeteRecue& r) {
    const auto auth = r.entete("Authorization").value_or("");
    if (!auth.starts_with("OAuth ")) return erreur_twitch(401, "missing authorization token");
    auto it = e->acces.find(auth.substr(6));
    if (it == e->acces.end() || it->second.expire) return erreur_twitch(401, "invalid access token");
    json j = {{"client_id", CLIENT_ID}, {"login", LOGIN}, {"user_id", USER_ID}, {"expires_in", 5520838}};
    // A token without scopes reports null rather than an empty array, so clients must accept both
    // types.
    j["scopes"] = it->second.scopes.empty() ? json(nullptr) : json(it->second.scopes);
    return ReponseFaux::json(j.dump());
  });

  route("POST", "/oauth2/revoke", [e](const RequeteRecue& r) {
    auto f = formulaire(r.corps);
    if (f["client_id"] != CLIENT_ID) return erreur_twitch(404, "client does not exist");
    // Removes the access token alone; the refresh token issued with it still works. A refresh
    // token sent here isn't found and gets 400.
    if (e->acces.erase(f["token"]) == 0) return erreur_twitch(400, "Invalid token");
    return ReponseFaux::texte("", 200);
  });

  route("GET", "/helix/channels", [e](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, nullptr, nullptr)) return *refus;
    json data = json::array();
    // Another or an absent id gives an empty list with status 200, not an error.
    if (parametre(r, "broadcaster_id") == USER_ID) data.push_back(e->chaine);
    return e->avec_budget(ReponseFaux::json(json{{"data", data}}.dump()));
  });

  route("PATCH", "/helix/channels", [e](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, "channel:manage:broadcast", nullptr)) return *refus;
    if (parametre(r, "broadcaster_id") != USER_ID) return erreur_twitch(400, "Missing required parameter broadcaster_id");
    // With exceptions turned off, a malformed body becomes a discarded value, which is not an
    // object and so ends in the 400 below.
    auto corps = json::parse(r.corps, nullptr, false);
    if (!corps.is_object()) return erreur_twitch(400, "Malformed request body", "Bad Request");
    // Keys absent from the body keep their value; keys outside this list are ignored. Values are
    // stored as received.
    for (const char* cle : {"title", "game_id", "broadcaster_language", "tags"})
      if (corps.contains(cle)) e->chaine[cle] = corps[cle];
    // The name must follow the id, as clients send just the id. An id other than these three
    // leaves the name empty.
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
    // Lowercases byte by byte, for a case-insensitive substring match: "CRAFT" finds Minecraft. An
    // empty query matches every category, up to "first".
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
    // Stays empty when offline or for another user; that empty list is how a client learns the
    // stream is down.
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


  route("GET", "/helix/channels/followers", [e](const RequeteRecue& r) {
    // No scope is required at this step, because its absence changes the answer below instead of
    // refusing it.
    if (auto refus = e->refus_helix(r, nullptr, nullptr)) return *refus;
    if (parametre(r, "broadcaster_id") != USER_ID) return erreur_twitch(400, "Missing required parameter broadcaster_id");
    const json total = {{"total", e->followers.size()}};
    // Without the scope Twitch still answers, with the total only.
    const auto jeton = r.entete("Authorization").value_or("").substr(7);
    // refus_helix has already found this token, so [] reads an existing entry and inserts nothing,
    // and the cut after "Bearer " is valid.
    const auto& scopes = e->acces[jeton].scopes;
    if (std::ranges::find(scopes, "moderator:read:followers") == scopes.end())
      return e->avec_budget(ReponseFaux::json(json{{"total", e->followers.size()}, {"data", json::array()},
                                                   {"pagination", json::object()}}.dump()));
    return e->paginer(r, "/helix/channels/followers", e->followers, total);
  });

  route("GET", "/helix/subscriptions", [e](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, "channel:read:subscriptions", nullptr)) return *refus;
    if (parametre(r, "broadcaster_id") != USER_ID) return erreur_twitch(400, "Missing required parameter broadcaster_id");
    // Summed over the whole list, so each page reports the same totals. Tiers weigh 6, 2 and 1:
    // the initial list gives 6 + 4×6 + 7×2 + 25 = 69.
    long points = 0;
    for (const auto& a : e->abonnes) points += a["tier"] == "3000" ? 6 : a["tier"] == "2000" ? 2 : 1;
    return e->paginer(r, "/helix/subscriptions", e->abonnes, {{"total", e->abonnes.size()}, {"points", points}});
  });

  route("GET", "/helix/bits/leaderboard", [e](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, "bits:read", nullptr)) return *refus;
    // The leaderboard has no pages: "count" alone limits it, 10 by default.
    if (parametre(r, "after")) return erreur_twitch(400, "Invalid parameter after", "Bad Request");
    const auto n = std::stoi(parametre(r, "count").value_or("10"));
    if (n < 1 || n > 100) return erreur_twitch(400, "Invalid count parameter", "Bad Request");
    json data = json::array();
    for (const auto& b : e->bits)
      if (static_cast<int>(data.size()) < n) data.push_back(b);
    // "total" is the number of entries returned, not the number stored: count=2 on three entries
    // reports 2.
    json rep = {{"data", data},
                {"date_range", {{"started_at", "2026-12-01T00:00:00Z"}, {"ended_at", "2027-01-01T00:00:00Z"}}},
                {"total", data.size()}};
    return e->avec_budget(ReponseFaux::json(rep.dump()));
  });

  // Moderators, VIPs and bans: lists and their changes.
  auto liste = [&](const char* chemin, const char* scope, std::vector<json> Etat::*l) {
    // The member pointer is followed at request time, so later bans or removals show up. chemin is
    // captured as a pointer, which holds because the callers pass string literals; it is also the
    // key paginer looks up for failing pages and repeated cursors.
    route("GET", chemin, [e, chemin, scope, l](const RequeteRecue& r) {
      if (auto refus = e->refus_helix(r, scope, nullptr)) return *refus;
      if (parametre(r, "broadcaster_id") != USER_ID) return erreur_twitch(400, "Missing required parameter broadcaster_id");
      return e->paginer(r, chemin, (*e).*l, json::object());
    });
  };
  liste("/helix/moderation/moderators", "moderation:read", &Etat::moderateurs);
  liste("/helix/channels/vips", "channel:read:vips", &Etat::vips);
  liste("/helix/moderation/banned", "moderation:read", &Etat::bannis);

  // Checks shared by the changes: the broadcaster, then a known user.
  auto cible = [](const RequeteRecue& r, json* u) -> std::optional<ReponseFaux> {
    // On success returns nullopt and leaves the user's record in *u. An absent user_id becomes an
    // empty text, which utilisateur turns into null.
    if (parametre(r, "broadcaster_id") != USER_ID)
      return erreur_twitch(403, "The ID in broadcaster_id must match the user ID in the access token", "Forbidden");
    const auto id = parametre(r, "user_id").value_or("");
    *u = Etat::utilisateur(id);
    if (u->is_null()) return erreur_twitch(400, "The ID in user_id is not valid", "Bad Request");
    return std::nullopt;
  };
  // To be called after the change is made: it spends one budget unit and gives the empty 204.
  auto vide = [e] { return e->avec_budget(ReponseFaux::texte("", 204)); };
  // Must keep the key names personne uses, since trouver and the GET lists read both kinds of
  // entry.
  auto entree = [](const json& u) { return json{{"user_id", u["id"]}, {"user_login", u["login"]}, {"user_name", u["display_name"]}}; };

  route("POST", "/helix/moderation/moderators", [e, cible, vide, entree](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, "channel:manage:moderators", nullptr)) return *refus;
    json u;
    if (auto c = cible(r, &u)) return *c;
    // Being a moderator already is a 400, being a VIP a 422, and nothing changes in either case.
    // The role has to be removed before the other one can be given.
    if (Etat::trouver(e->moderateurs, u["id"]) != e->moderateurs.end())
      return erreur_twitch(400, "The user specified in the user_id query parameter is already a moderator", "Bad Request");
    if (Etat::trouver(e->vips, u["id"]) != e->vips.end())
      return erreur_twitch(422, "The user specified in the user_id query parameter is a VIP", "Unprocessable Entity");
    e->moderateurs.push_back(entree(u));
    return vide();
  });
  route("DELETE", "/helix/moderation/moderators", [e, cible, vide](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, "channel:manage:moderators", nullptr)) return *refus;
    json u;
    if (auto c = cible(r, &u)) return *c;
    // A known user who isn't in the list is refused, so repeating a successful removal gives 400.
    auto it = Etat::trouver(e->moderateurs, u["id"]);
    if (it == e->moderateurs.end())
      return erreur_twitch(400, "The user specified in the user_id query parameter is not a moderator", "Bad Request");
    e->moderateurs.erase(it);
    return vide();
  });
  route("POST", "/helix/channels/vips", [e, cible, vide, entree](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, "channel:manage:vips", nullptr)) return *refus;
    json u;
    if (auto c = cible(r, &u)) return *c;
    // Here both conflicts answer 422; the messages alone tell them apart.
    if (Etat::trouver(e->moderateurs, u["id"]) != e->moderateurs.end())
      return erreur_twitch(422, "The user in the user_id query parameter is a moderator. To make them a VIP, you must first remove them as a moderator.", "Unprocessable Entity");
    if (Etat::trouver(e->vips, u["id"]) != e->vips.end())
      return erreur_twitch(422, "The user in the user_id query parameter is already a VIP", "Unprocessable Entity");
    e->vips.push_back(entree(u));
    return vide();
  });
  route("DELETE", "/helix/channels/vips", [e, cible, vide](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, "channel:manage:vips", nullptr)) return *refus;
    json u;
    if (auto c = cible(r, &u)) return *c;
    auto it = Etat::trouver(e->vips, u["id"]);
    if (it == e->vips.end()) return erreur_twitch(422, "The user in user_id is not a VIP in the broadcaster's channel", "Unprocessable Entity");
    e->vips.erase(it);
    return vide();
  });
  route("POST", "/helix/moderation/bans", [e](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, "moderator:manage:banned_users", nullptr)) return *refus;
    // The broadcaster has to act as moderator: an id from the moderators list is refused too.
    if (parametre(r, "broadcaster_id") != USER_ID || parametre(r, "moderator_id") != USER_ID)
      return erreur_twitch(403, "The user in moderator_id is not one of the broadcaster's moderators", "Forbidden");
    auto corps = json::parse(r.corps, nullptr, false);
    if (!corps.is_object() || !corps.contains("data") || !corps["data"].is_object())
      return erreur_twitch(400, "Missing required field data", "Bad Request");
    const auto& d = corps["data"];
    const auto u = Etat::utilisateur(d.value("user_id", ""));
    if (u.is_null()) return erreur_twitch(400, "The user specified in the user_id field does not exist", "Bad Request");
    // Optional, whole seconds from 1 to 1209600, which is 14 days. The type is tested first so
    // that the comparisons only see integers.
    if (d.contains("duration") && (!d["duration"].is_number_integer() || d["duration"] < 1 || d["duration"] > 1209600))
      return erreur_twitch(400, "The value in the duration field is not valid", "Bad Request");
    // The limit counts bytes, so accented text reaches it with fewer than 2000 characters.
    if (d.contains("reason") && (!d["reason"].is_string() || d["reason"].get<std::string>().size() > 2000))
      return erreur_twitch(400, "The text in the reason field is too long", "Bad Request");
    if (Etat::trouver(e->bannis, u["id"]) != e->bannis.end())
      return erreur_twitch(400, "The user specified in the user_id field is already banned", "Bad Request");
    // The presence of "duration" alone separates a timeout from a ban. The end time is fixed: 600
    // seconds or 14 days both give 23:59, and the entry stays until a DELETE.
    const bool timeout = d.contains("duration");
    e->bannis.push_back({{"user_id", u["id"]}, {"user_login", u["login"]}, {"user_name", u["display_name"]},
                         {"expires_at", timeout ? "2026-12-27T23:59:00Z" : ""}, {"created_at", "2026-12-27T22:00:00Z"},
                         {"reason", d.value("reason", "")}, {"moderator_id", USER_ID}, {"moderator_login", LOGIN},
                         {"moderator_name", "Streamer_Test"}});
    // A permanent ban has a null end_time here but an empty expires_at in the list, so a client
    // meets both forms.
    json rep = {{"data", json::array({{{"broadcaster_id", USER_ID}, {"moderator_id", USER_ID}, {"user_id", u["id"]},
                                        {"created_at", "2026-12-27T22:00:00Z"},
                                        {"end_time", timeout ? json("2026-12-27T23:59:00Z") : json(nullptr)}}})}};
    return e->avec_budget(ReponseFaux::json(rep.dump()));
  });
  route("DELETE", "/helix/moderation/bans", [e, vide](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, "moderator:manage:banned_users", nullptr)) return *refus;
    if (parametre(r, "broadcaster_id") != USER_ID || parametre(r, "moderator_id") != USER_ID)
      return erreur_twitch(403, "The user in moderator_id is not one of the broadcaster's moderators", "Forbidden");
    // Looks only in the ban list, without asking utilisateur, so an unknown id and a user who
    // isn't banned get the same 400.
    auto it = Etat::trouver(e->bannis, parametre(r, "user_id").value_or(""));
    if (it == e->bannis.end()) return erreur_twitch(400, "The user specified in the user_id field is not banned", "Bad Request");
    e->bannis.erase(it);
    return vide();
  });

  route("GET", "/helix/users", [e](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, nullptr, nullptr)) return *refus;
    const auto ids = valeurs(r, "id");
    const auto logins = valeurs(r, "login");
    // The limit covers ids and logins together: 60 of one and 41 of the other are refused.
    if (ids.size() + logins.size() > 100) return erreur_twitch(400, "The number of id and login parameters exceeds the maximum of 100", "Bad Request");
    json data = json::array();
    // Unknown ids are left out without an error, so the answer can be shorter than the request.
    // Ids come before logins, and a user named twice appears twice.
    for (const auto& id : ids)
      if (auto u = Etat::utilisateur(id); !u.is_null()) data.push_back(Etat::complet(u));
    for (const auto& l : logins)
      if (auto u = Etat::par_login(l); !u.is_null()) data.push_back(Etat::complet(u));
    return e->avec_budget(ReponseFaux::json(json{{"data", data}}.dump()));
  });

  route("GET", "/helix/clips", [e](const RequeteRecue& r) {
    if (auto refus = e->refus_helix(r, nullptr, nullptr)) return *refus;
    const auto diffuseur = parametre(r, "broadcaster_id").value_or("");
    const auto u = Etat::utilisateur(diffuseur);
    if (u.is_null()) return erreur_twitch(400, "The ID in broadcaster_id is not valid", "Bad Request");
    // Viewers whose number ends in 0 have no clip; the others have two.
    const std::string login = u["login"];
    const int nombre = login.back() == '0' ? 0 : 2;
    json liste = json::array();
    // Built anew on each request but from the user alone, so the same user gets the same clips.
    // The first has no views and markup in its title.
    for (int i = 1; i <= nombre; ++i) {
      // For viewer 7 the first slug is "ClipViewer_00071-AbCdEfGh": the name, then the clip's
      // number.
      const std::string slug = "Clip" + std::string(u["display_name"]) + std::to_string(i) + "-AbCdEfGh";
      liste.push_back({{"id", slug}, {"url", "https://clips.twitch.tv/" + slug},
                       {"embed_url", "https://clips.twitch.tv/embed?clip=" + slug}, {"broadcaster_id", diffuseur},
                       {"broadcaster_name", u["display_name"]}, {"creator_id", USER_ID}, {"creator_name", "Streamer_Test"},
                       {"video_id", ""}, {"game_id", "509658"}, {"language", "fr"},
                       {"title", i == 1 ? "<img src=x onerror=alert(1)> Le meilleur moment" : "Deuxième clip"},
                       {"view_count", i == 1 ? 0 : 17}, {"created_at", "2026-11-02T20:00:00Z"},
                       {"thumbnail_url", "https://clips-media-assets2.twitch.tv/" + slug + "-preview-480x272.jpg"},
                       {"duration", i == 1 ? 3.5 : 28.4}, {"vod_offset", nullptr}, {"is_featured", false}});
    }
    return e->paginer(r, "/helix/clips", liste.get<std::vector<json>>(), json::object());
  });

  // The endpoints file the dashboard's option reads.
  fichier_ = std::filesystem::temp_directory_path() /
             ("faux-twitch-" + encodage::hex(encodage::octets_aleatoires(6)) + ".json");
  // Activation, API and chat share the server's one port; just the scheme and the path differ.
  json points = {{"twitch_oauth", etat_->base + "/oauth2"},
                 {"twitch_helix", etat_->base + "/helix"},
                 {"twitch_activation", etat_->base + "/activate"},
                 {"twitch_chat", "wss://127.0.0.1:" + std::to_string(serveur_->port())}};
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // constructor returns and can be read at once.
  std::ofstream(fichier_) << points.dump();
}

// Uses the error_code form of remove, so a file already gone doesn't throw from the destructor.
FauxTwitch::~FauxTwitch() {
  std::error_code ec;
  std::filesystem::remove(fichier_, ec);
}

const std::filesystem::path& FauxTwitch::fichier_points_acces() const { return fichier_; }
const std::filesystem::path& FauxTwitch::fichier_ca() const { return certificat_.fichier; }
std::string FauxTwitch::url(std::string_view chemin) const { return serveur_->url(chemin); }

// Reads the endpoints back from the file and throws if that fails, before the endpoints or the CA
// file have been replaced. The CA is needed because the server's certificate is generated for the
// test.
void FauxTwitch::appliquer() const {
  auto p = points_acces::lire_fichier(fichier_);
  if (!p) throw std::runtime_error(p.error());
  points_acces::remplacer(std::move(*p));
  http::definir_fichier_ca(certificat_.fichier);
}

// Approves the codes that exist now; one requested later starts unapproved and needs another call.
void FauxTwitch::approuver() {
  std::lock_guard l(etat_->verrou);
  for (auto& [_, c] : etat_->codes) c.approuve = true;
}
// Wins over approval, because the token route tests expiry first.
void FauxTwitch::expirer_codes() {
  std::lock_guard l(etat_->verrou);
  for (auto& [_, c] : etat_->codes) c.expire = true;
}
void FauxTwitch::ralentir() {
  std::lock_guard l(etat_->verrou);
  etat_->ralentir = true;
}
// Access tokens only: refresh tokens still work, so a client can recover by itself.
void FauxTwitch::expirer_tokens() {
  std::lock_guard l(etat_->verrou);
  for (auto& [_, j] : etat_->acces) j.expire = true;
}
// Clears both kinds, so a client has to go through the device flow again. Device codes still
// pending are kept.
void FauxTwitch::revoquer_tokens() {
  std::lock_guard l(etat_->verrou);
  etat_->acces.clear();
  etat_->refresh.clear();
}
// Applies to the next exchanged device code. Tokens already issued, and those refreshed from them,
// keep their old scopes.
void FauxTwitch::accorder_scopes(std::vector<std::string> s) {
  std::lock_guard l(etat_->verrou);
  etat_->scopes_accordes = std::move(s);
}
// Sets the count and the announced reset by hand. If a window is active, it still refills once
// reset_epoch has passed.
void FauxTwitch::budget(long restant, long reset_epoch) {
  std::lock_guard l(etat_->verrou);
  etat_->budget = restant;
  etat_->reset = reset_epoch;
}
// The zero reset makes the next Helix request with a valid token open the first window, whenever
// it comes. A window of 0 seconds turns refilling off.
void FauxTwitch::fenetre_budget(long limite, int secondes) {
  std::lock_guard l(etat_->verrou);
  etat_->limite_budget = limite;
  etat_->fenetre = secondes;
  etat_->budget = limite;
  etat_->reset = 0;
}
// Stays in force for all routes until set back to PanneTwitch::aucune.
void FauxTwitch::panne(PanneTwitch p) {
  std::lock_guard l(etat_->verrou);
  etat_->panne = p;
}
void FauxTwitch::en_direct(bool live, long viewers) {
  std::lock_guard l(etat_->verrou);
  etat_->live = live;
  etat_->viewers = viewers;
}
// Only the value announced with new device codes; the token route doesn't measure how often it is
// polled.
void FauxTwitch::intervalle(int secondes) {
  std::lock_guard l(etat_->verrou);
  etat_->intervalle = secondes;
}

void FauxTwitch::followers(int n) {
  std::lock_guard l(etat_->verrou);
  etat_->generer_followers(n);
}
// Clamped so that paginer can divide by it. With 50, a request for first=100 gets pages of 50.
void FauxTwitch::taille_page_max(int taille) {
  std::lock_guard l(etat_->verrou);
  etat_->taille_max = std::clamp(taille, 1, 100);
}
// Later entries move up by one, so a cursor issued before the removal skips one: after an earlier
// entry goes, the one at index 100 sits at 99 and the page from offset 100 misses it. An unknown
// id changes nothing.
void FauxTwitch::retirer_follower(const std::string& user_id) {
  std::lock_guard l(etat_->verrou);
  if (auto it = Etat::trouver(etat_->followers, user_id); it != etat_->followers.end()) etat_->followers.erase(it);
}
// Pages count from 0 and a negative index lifts the failure. The path must be that of a route that
// answers through paginer.
void FauxTwitch::page_en_echec(const std::string& chemin, int index) {
  std::lock_guard l(etat_->verrou);
  if (index < 0) etat_->pages_en_echec.erase(chemin);
  else etat_->pages_en_echec[chemin] = index;
}
void FauxTwitch::curseur_repete(const std::string& chemin, bool oui) {
  std::lock_guard l(etat_->verrou);
  if (oui) etat_->curseurs_repetes.insert(chemin);
  else etat_->curseurs_repetes.erase(chemin);
}
// Served in the order given: the route neither sorts nor recomputes ranks.
void FauxTwitch::classement_bits(json data) {
  std::lock_guard l(etat_->verrou);
  etat_->bits = std::move(data);
}
// The list is copied into a json array while the lock is held, so the caller's value doesn't
// follow later changes.
json FauxTwitch::moderateurs() const {
  std::lock_guard l(etat_->verrou);
  return etat_->moderateurs;
}
json FauxTwitch::vips() const {
  std::lock_guard l(etat_->verrou);
  return etat_->vips;
}
json FauxTwitch::bannis() const {
  std::lock_guard l(etat_->verrou);
  return etat_->bannis;
}

// Comes from the server's own log, so the state's lock isn't needed.
std::vector<RequeteRecue> FauxTwitch::requetes() const { return serveur_->requetes(); }
// Counts exact matches of method and path. The query is held apart from the path, so pages of one
// list all count under the same path.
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
// In order of issue, including tokens and device codes that are used, expired or revoked, so a
// test can search logs or files for any of them.
std::vector<std::string> FauxTwitch::secrets() const {
  std::lock_guard l(etat_->verrou);
  return etat_->emis;
}
// Empty until a first pair is issued, and still the last value after a revocation.
std::string FauxTwitch::dernier_access() const {
  std::lock_guard l(etat_->verrou);
  return etat_->dernier_access;
}
std::string FauxTwitch::dernier_refresh() const {
  std::lock_guard l(etat_->verrou);
  return etat_->dernier_refresh;
}

}  // namespace kivo::faux
