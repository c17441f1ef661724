/*
 * Carries a Twitch sign-in through its life: the device flow is started, the page polls until the
 * user has approved, then the token is refreshed, validated and finally revoked. Each command
 * makes one request and leaves repetition to the page. HTTP statuses are sorted first, with fixed
 * texts such as RATE_LIMITE or TOKEN_INVALIDE for the cases the page must tell apart. Successful
 * answers that carry data are then checked field by field and rebuilt as a new object, so
 * unexpected fields do not pass through.
 */
#include "features/twitch/oauth.h"

#include <algorithm>
#include <cstdint>

#include <glib.h>

#include "commun/json_strict.h"
#include "commun/points_acces.h"
#include "features/twitch/appel_twitch.h"
#include "features/twitch/prechargement.h"
#include "features/twitch/scopes.h"

namespace kivo::features::twitch {

namespace {

using Champs = std::vector<std::pair<std::string, std::string>>;

// The first field error among several reads, empty when all succeeded.
template <class... T>
std::string premiere_erreur(const Ou<T>&... v) {
  // The fold runs left to right and stops assigning once `e` is filled, so with a good first read
  // and two failed ones the second argument's error is returned. error() is called only on a
  // failed read.
  std::string e;
  ((e.empty() && !v ? (void)(e = v.error()) : (void)0), ...);
  return e;
}

// Guarantees an object at the root, so callers can look up fields straight away; `objet` opens
// both error texts to show which answer was bad.
Ou<json> corps_objet(const http::ReponseHttp& r, const std::string& objet) {
  auto doc = json_strict::analyser(r.corps, 16);
  if (!doc) return erreur(objet + " invalide : " + doc.error());
  if (!doc->is_object()) return erreur(objet + " invalide : objet attendu");
  return doc;
}

// Decodes a token answer into ReponseToken; `refresh_connu` fills a missing
// refresh token (an answer that did not renew it keeps the one in use).
Resultat reponse_token(const http::ReponseHttp& r, const std::string& refresh_connu = {}) {
  const std::string objet = "ReponseToken";
  auto doc = corps_objet(r, objet);
  if (!doc) return erreur(doc.error());
  auto acces = json_strict::lire_champ<std::string>(*doc, "access_token");
  // The one field with no fallback: missing, of the wrong type or empty, it fails the whole
  // answer, since nothing works without it.
  if (!acces || acces->empty()) return erreur(objet + " invalide : " + (acces ? std::string("access_token vide") : acces.error().texte()));
  // After a first sign-in refresh_connu is empty, so an answer without a refresh token then yields
  // an empty string rather than an error.
  auto refresh = json_strict::lire_champ_ou<std::string>(*doc, "refresh_token", refresh_connu);
  auto expire = json_strict::lire_champ_ou<std::int64_t>(*doc, "expires_in", 0);
  auto scope = json_strict::lire_champ_ou<std::vector<std::string>>(*doc, "scope", {});
  auto type = json_strict::lire_champ_ou<std::string>(*doc, "token_type", "bearer");
  if (auto e = premiere_erreur(refresh, type); !e.empty())
    return erreur(objet + " invalide : " + e);
  if (!expire) return erreur(objet + " invalide : " + expire.error());
  if (!scope) return erreur(objet + " invalide : " + scope.error());
  json t = json::object();
  t["access_token"] = std::move(*acces);
  t["refresh_token"] = std::move(*refresh);
  // A negative lifetime becomes 0, as does a missing one: -5 gives 0, 14000 stays 14000.
  t["expires_in"] = std::max<std::int64_t>(*expire, 0);
  t["scope"] = std::move(*scope);
  t["token_type"] = std::move(*type);
  return t;
}

// The address the user is sent to: Twitch's own, on the activation page's host and in https.
std::string adresse_verification(const std::string& recue) {
  // The received address is kept only if its host and port equal those of the configured
  // activation page. Anything else, including text that does not parse, is replaced by that page,
  // so this never fails.
  const std::string activation = points_acces::actuels().twitch_activation;
  auto hote = [](const std::string& url) -> std::optional<std::pair<std::string, int>> {
    GUri* u = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (u == nullptr) return std::nullopt;
    std::optional<std::pair<std::string, int>> r;
    const char* schema = g_uri_get_scheme(u);
    const char* h = g_uri_get_host(u);
    if (schema != nullptr && std::string_view(schema) == "https" && h != nullptr && *h != '\0' &&
        g_uri_get_userinfo(u) == nullptr)
      r.emplace(h, g_uri_get_port(u));
    // `h` points into `u`, so the host has to be copied into `r` before this release.
    g_uri_unref(u);
    return r;
  };
  const auto attendu = hote(activation);
  const auto obtenu = hote(recue);
  if (attendu && obtenu && *attendu == *obtenu) return recue;
  return activation;
}

}  // namespace

asio::awaitable<Resultat> twitch_demarrer_device_flow(coquille::Application& app) {
  Champs champs;
  champs.emplace_back("client_id", identifiant_client(app));
  champs.emplace_back("scopes", scopes_demandes());
  auto r = co_await poster_oauth("/device", std::move(champs), "démarrage connexion Twitch");
  if (!r) co_return erreur(r.error());
  // Tested before the general failure, otherwise the page would get a plain status text and could
  // not tell that it must wait.
  if (r->statut == 429) co_return erreur(std::string(RATE_LIMITE));
  if (!r->succes()) co_return erreur(texte_statut("démarrage connexion Twitch", *r));

  const std::string objet = "ReponseDeviceCode";
  auto doc = corps_objet(*r, objet);
  if (!doc) co_return erreur(doc.error());
  auto device = json_strict::lire_champ<std::string>(*doc, "device_code");
  auto user = json_strict::lire_champ<std::string>(*doc, "user_code");
  auto uri = json_strict::lire_champ<std::string>(*doc, "verification_uri");
  auto expire = json_strict::lire_champ<std::int64_t>(*doc, "expires_in");
  // Five seconds is the device flow standard's own default when the server names no interval.
  auto intervalle = json_strict::lire_champ_ou<std::int64_t>(*doc, "interval", 5);
  if (auto e = premiere_erreur(device, user, uri); !e.empty())
    co_return erreur(objet + " invalide : " + e);
  if (!expire) co_return erreur(objet + " invalide : " + expire.error());
  if (!intervalle) co_return erreur(objet + " invalide : " + intervalle.error());
  // An empty code could neither be typed by the user nor polled with. An empty address needs no
  // such test, as adresse_verification replaces it.
  if (device->empty() || user->empty()) co_return erreur(objet + " invalide : code vide");

  json d = json::object();
  d["device_code"] = std::move(*device);
  d["user_code"] = std::move(*user);
  d["verification_uri"] = adresse_verification(*uri);
  d["expires_in"] = std::max<std::int64_t>(*expire, 0);
  // Twitch's spacing, never below one second (a zero would make the page hammer it).
  d["interval"] = std::max<std::int64_t>(*intervalle, 1);
  co_return d;
}

// One poll, one request: the page calls again at the interval given by the start command for as
// long as it gets EN_ATTENTE.
asio::awaitable<Resultat> twitch_poller_token(coquille::Application& app, std::string device_code) {
  Champs champs;
  champs.emplace_back("client_id", identifiant_client(app));
  champs.emplace_back("scopes", scopes_demandes());
  // Copied, because the code is needed again when a refusal is read below.
  champs.emplace_back("device_code", device_code);
  champs.emplace_back("grant_type", "urn:ietf:params:oauth:grant-type:device_code");
  auto r = co_await poster_oauth("/token", std::move(champs), "récupération token Twitch");
  if (!r) co_return erreur(r.error());
  if (r->succes()) co_return reponse_token(*r);
  if (r->statut == 429) co_return erreur(std::string(RATE_LIMITE));
  // Twitch uses 400 for the normal stages of the flow too, so the message decides: still waiting,
  // polling too fast, or code no longer usable. An unrecognized message falls through to the
  // general status text.
  if (r->statut == 400) {
    const std::string m = message_twitch(*r, device_code);
    if (m == "authorization_pending") co_return erreur(std::string(EN_ATTENTE));
    if (m == "slow_down") co_return erreur(std::string(RALENTIR));
    if (m == "invalid device code" || m == "expired_token") co_return erreur(std::string(CODE_EXPIRE));
  }
  co_return erreur(texte_statut("récupération token Twitch", *r, device_code));
}

asio::awaitable<Resultat> twitch_refresh_token(coquille::Application& app, std::string refresh_token) {
  if (refresh_token.empty()) co_return erreur(std::string(TOKEN_INVALIDE));
  Champs champs;
  champs.emplace_back("client_id", identifiant_client(app));
  champs.emplace_back("grant_type", "refresh_token");
  champs.emplace_back("refresh_token", refresh_token);
  auto r = co_await poster_oauth("/token", std::move(champs), "refresh token Twitch");
  if (!r) co_return erreur(r.error());
  // The token in use is handed on as the fallback, so the page can store the answer's
  // refresh_token as it comes without losing the old one.
  if (r->succes()) co_return reponse_token(*r, refresh_token);
  if (r->statut == 429) co_return erreur(std::string(RATE_LIMITE));
  // A definite refusal of the refresh token; anything else (5xx...) is not one.
  if (r->statut == 400 || r->statut == 401) co_return erreur(std::string(TOKEN_INVALIDE));
  co_return erreur(texte_statut("refresh token Twitch", *r, refresh_token));
}

asio::awaitable<Resultat> twitch_valider_token(coquille::Application& app, std::string access_token) {
  if (access_token.empty()) co_return erreur(std::string(TOKEN_INVALIDE));
  auto r = co_await lire_oauth("/validate", access_token, "validation token Twitch");
  if (!r) co_return erreur(r.error());
  if (r->statut == 401) co_return erreur(std::string(TOKEN_INVALIDE));
  if (r->statut == 429) co_return erreur(std::string(RATE_LIMITE));
  if (!r->succes()) co_return erreur(texte_statut("validation token Twitch", *r, access_token));

  const std::string objet = "ReponseValidate";
  auto doc = corps_objet(*r, objet);
  if (!doc) co_return erreur(doc.error());
  // Required, since the ownership test below depends on it; login and user_id may be missing at
  // this point and read as empty.
  auto client = json_strict::lire_champ<std::string>(*doc, "client_id");
  auto login = json_strict::lire_champ_ou<std::string>(*doc, "login", "");
  auto user = json_strict::lire_champ_ou<std::string>(*doc, "user_id", "");
  // Twitch gives null (or leaves it out) when nothing was granted.
  auto scopes = json_strict::lire_champ_ou<std::vector<std::string>>(*doc, "scopes", {});
  auto expire = json_strict::lire_champ_ou<std::int64_t>(*doc, "expires_in", 0);
  if (auto e = premiere_erreur(client, login, user); !e.empty())
    co_return erreur(objet + " invalide : " + e);
  if (!scopes) co_return erreur(objet + " invalide : " + scopes.error());
  if (!expire) co_return erreur(objet + " invalide : " + expire.error());
  // A token issued to another application is not ours to use.
  if (*client != identifiant_client(app)) co_return erreur(std::string(TOKEN_INVALIDE));
  // Comes after the client test, so a foreign token without a user is reported as TOKEN_INVALIDE
  // and not as a malformed answer. An app token, which has no user, stops here.
  if (user->empty() || login->empty()) co_return erreur(objet + " invalide : jeton sans utilisateur");

  json v = json::object();
  v["client_id"] = std::move(*client);
  v["login"] = std::move(*login);
  v["user_id"] = std::move(*user);
  v["scopes"] = std::move(*scopes);
  v["expires_in"] = std::max<std::int64_t>(*expire, 0);
  co_return v;
}

asio::awaitable<Resultat> twitch_revoquer_token(coquille::Application& app, std::string access_token) {
  // Nothing to revoke counts as success, so signing out twice is harmless.
  if (access_token.empty()) co_return nullptr;
  // Done before the request, so pages read ahead with this token are dropped even if the
  // revocation then fails.
  oublier_pages_avance(access_token);
  Champs champs;
  champs.emplace_back("client_id", identifiant_client(app));
  champs.emplace_back("token", access_token);
  auto r = co_await poster_oauth("/revoke", std::move(champs), "révocation token Twitch");
  if (!r) co_return erreur(r.error());
  if (r->succes()) co_return nullptr;
  // Twitch answers "Invalid token" for a token it already dropped: nothing left to revoke.
  if (r->statut == 400 && message_twitch(*r, access_token) == "Invalid token") co_return nullptr;
  if (r->statut == 429) co_return erreur(std::string(RATE_LIMITE));
  co_return erreur(texte_statut("révocation token Twitch", *r, access_token));
}

}  // namespace kivo::features::twitch
