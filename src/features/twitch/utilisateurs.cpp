/*
 * Each coroutine here builds a /users or /clips query, sends it through appeler_helix, has donnees
 * check that the body holds a "data" array, then extracts the fields named in its own table. The
 * first step that fails ends the coroutine with that step's error text. Avatars are read in
 * batches within one call, while the other two coroutines send a single request.
 */
#include "features/twitch/utilisateurs.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "features/twitch/appel_twitch.h"
#include "features/twitch/pagination.h"

namespace kivo::features::twitch {

namespace {

// The object test is repeated before `d` is dereferenced, so a body that is not an object ends in
// the error. An empty array passes, and what it means is left to the caller. `objet` only names
// the record in the error text.
Ou<json> donnees(const json& corps, const std::string& objet) {
  auto d = corps.is_object() ? corps.find("data") : corps.end();
  if (!corps.is_object() || d == corps.end() || !d->is_array()) return erreur(objet + " invalide : champ « data » absent");
  return *d;
}

}  // namespace

// The unsigned char parameter matters: std::isalnum is undefined for a negative char, which a
// UTF-8 byte can be.
bool login_valide(const std::string& login) {
  return !login.empty() && login.size() <= 25 &&
         std::ranges::all_of(login, [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; });
}

asio::awaitable<Resultat> twitch_get_avatars(coquille::Application& app, std::string access_token,
                                             std::vector<std::string> user_ids) {
  std::vector<std::string> ids;
  std::set<std::string> vus;
  // insert gives true only the first time an id is seen, so the caller's order is kept: "7", "",
  // "7", "9" becomes "7", "9".
  for (auto& id : user_ids)
    if (!id.empty() && vus.insert(id).second) ids.push_back(std::move(id));
  json tout = json::array();
  // 250 ids make three requests of 100, 100 and 50. With no ids there is no request and the result
  // is an empty array.
  for (std::size_t debut = 0; debut < ids.size(); debut += IDS_PAR_APPEL) {
    RequeteHelix q;
    q.chemin = "/users";
    for (std::size_t i = debut; i < std::min(ids.size(), debut + IDS_PAR_APPEL); ++i) q.parametres.emplace_back("id", ids[i]);
    // The token is copied here, not moved, because the next batch needs it again.
    auto r = co_await appeler_helix(app, "avatars Twitch", access_token, std::move(q));
    // One failed batch fails the whole call, and the avatars already gathered are dropped.
    if (!r) co_return erreur(r.error());
    auto d = donnees(*r, "AvatarUtilisateur");
    if (!d) co_return erreur(d.error());
    const Champs champs = {{"id", ""}, {"login", ""}, {"display_name", ""}, {"profile_image_url", ""}};
    auto l = extraire_liste(*d, champs, "AvatarUtilisateur");
    if (!l) co_return erreur(l.error());
    for (auto& e : *l) tout.push_back(std::move(e));
  }
  co_return tout;
}

asio::awaitable<Resultat> twitch_get_user_info(coquille::Application& app, std::string access_token,
                                               std::string login) {
  if (!login_valide(login)) co_return erreur("Login Twitch invalide : « " + login.substr(0, 40) + " »");
  RequeteHelix q;
  q.chemin = "/users";
  q.parametres.emplace_back("login", login);
  auto r = co_await appeler_helix(app, "infos utilisateur Twitch", std::move(access_token), std::move(q));
  if (!r) co_return erreur(r.error());
  auto d = donnees(*r, "UserInfoTwitch");
  if (!d) co_return erreur(d.error());
  // An unknown login shows up as an empty array, not as a failed request. This test also protects
  // the access to the first element below.
  if (d->empty()) co_return erreur("Utilisateur Twitch introuvable : " + login);
  const Champs champs = {{"id", ""},          {"login", ""},       {"display_name", ""},
                         {"type", ""},        {"broadcaster_type", ""}, {"description", ""},
                         {"profile_image_url", ""}, {"offline_image_url", ""}, {"view_count", 0},
                         {"created_at", ""}};
  auto u = extraire_champs((*d)[0], champs, "UserInfoTwitch");
  if (!u) co_return erreur(u.error());
  co_return std::move(*u);
}

asio::awaitable<Resultat> twitch_get_clips(coquille::Application& app, std::string access_token,
                                           std::string broadcaster_id, std::optional<std::int64_t> first) {
  RequeteHelix q;
  q.chemin = "/clips";
  q.parametres.emplace_back("broadcaster_id", broadcaster_id);
  // No cursor is sent, so one page is all the caller gets, sized by taille_page from the optional
  // `first`.
  q.parametres.emplace_back("first", std::to_string(taille_page(first)));
  auto r = co_await appeler_helix(app, "clips Twitch", std::move(access_token), std::move(q));
  if (!r) co_return erreur(r.error());
  auto d = donnees(*r, "ClipTwitch");
  if (!d) co_return erreur(d.error());
  const Champs champs = {{"id", ""},           {"url", ""},          {"embed_url", ""},
                         {"broadcaster_id", ""}, {"broadcaster_name", ""}, {"creator_name", ""},
                         {"title", ""},        {"view_count", 0},    {"created_at", ""},
                         {"thumbnail_url", ""}, {"duration", 0.0}};
  auto l = extraire_liste(*d, champs, "ClipTwitch");
  if (!l) co_return erreur(l.error());
  co_return std::move(*l);
}

}  // namespace kivo::features::twitch
