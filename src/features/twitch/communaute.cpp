/*
 * Turns each community command into a Helix request and its reply into the records the page
 * expects. Follower and subscription pages come back as finished text, either fetched or taken
 * from pages read ahead. Moderators, VIPs and bans go through liste_complete, which reads the list
 * and then keeps the chosen fields. Moderation changes go through changer, which drops Twitch's
 * reply and answers null. The bits leaderboard has a shape of its own and is assembled by hand.
 * Failures come back as error text from whichever step met them first.
 */
#include "features/twitch/communaute.h"

#include <set>

#include <glib.h>

#include "commun/json_strict_vite.h"
#include "features/twitch/appel_twitch.h"
#include "features/twitch/page_texte.h"
#include "features/twitch/pagination.h"
#include "features/twitch/prechargement.h"

namespace kivo::features::twitch {

namespace {

// Shared by the moderator and VIP lists, so a field added here appears in both; the ban list
// spells out its own fields.
Champs champs_utilisateur() { return {{"user_id", ""}, {"user_login", ""}, {"user_name", ""}}; }

// The body stays as RequeteHelix leaves it by default; twitch_bannir_utilisateur is the one caller
// that fills it in afterwards.
RequeteHelix requete(std::string methode, std::string chemin,
                     std::vector<std::pair<std::string, std::string>> parametres) {
  RequeteHelix q;
  q.methode = std::move(methode);
  q.chemin = std::move(chemin);
  q.parametres = std::move(parametres);
  return q;
}

// Lenient on purpose of the reply as a whole: {"total": 12} gives 12, while a missing, null or
// text value such as "12" gives 0 instead of failing the command.
std::int64_t entier(const json& corps, const char* cle) {
  auto it = corps.find(cle);
  return it != corps.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// A change that Twitch confirms with 204 (or 200).
asio::awaitable<Resultat> changer(coquille::Application& app, std::string action, std::string jeton,
                                  RequeteHelix q, const std::string& user_id) {
  // The identifier is already inside q, but it is checked here so that no change is sent without a
  // target. It is taken by reference, so the caller's string must outlive this coroutine; the
  // callers in this file await it at once and keep the string in their own frame.
  if (user_id.empty()) co_return erreur("Utilisateur Twitch manquant");
  auto r = co_await appeler_helix(app, std::move(action), std::move(jeton), std::move(q));
  if (!r) co_return erreur(r.error());
  co_return nullptr;
}

// Two steps that can each fail: the raw records are gathered first, then extraire_liste reduces
// them to `champs`, with `objet` as the record's name. The parameters are taken by value so that
// they live in the coroutine's frame across the suspension.
asio::awaitable<Resultat> liste_complete(coquille::Application& app, std::string action, std::string jeton,
                                         std::string chemin, std::string broadcaster_id,
                                         Champs champs,
                                         std::string objet) {
  auto q = requete("GET", std::move(chemin), {{"broadcaster_id", broadcaster_id}});
  auto l = co_await lire_liste_complete(app, std::move(action), std::move(jeton), std::move(q));
  if (!l) co_return erreur(l.error());
  auto r = extraire_liste(*l, champs, objet);
  if (!r) co_return erreur(r.error());
  co_return std::move(*r);
}

}  // namespace

// Faults are looked for in the order user, encoding, length, duration, and the first one found is
// returned. It needs neither network nor application, so a bad ban is refused before a request is
// built.
Ou<void> verifier_ban(const std::string& user_id, const std::string& reason, std::optional<std::int64_t> duration) {
  if (user_id.empty()) return erreur("Utilisateur Twitch manquant");
  // Must come before the count below, since g_utf8_strlen expects valid UTF-8. With an explicit
  // length, g_utf8_validate also refuses a zero byte inside the text. An empty reason passes.
  if (!g_utf8_validate(reason.data(), static_cast<gssize>(reason.size()), nullptr))
    return erreur("Raison invalide : texte mal encodé");
  // Counts characters, not bytes: 500 times "é" is 1000 bytes and passes, 501 plain letters fail.
  if (g_utf8_strlen(reason.data(), static_cast<gssize>(reason.size())) > static_cast<glong>(RAISON_BAN_MAX))
    return erreur("Raison trop longue : " + std::to_string(RAISON_BAN_MAX) + " caractères au plus");
  // No duration means a ban without end and skips this test. Both bounds are allowed: 1 and
  // 1209600 (14 days of 86400 seconds) pass, 0 and 1209601 do not.
  if (duration && (*duration < 1 || *duration > TIMEOUT_MAX_SECONDES))
    return erreur("Durée de timeout invalide : de 1 à " + std::to_string(TIMEOUT_MAX_SECONDES) + " secondes");
  return {};
}

namespace {

// The follower and subscription pages: their request and reply shape.
RequeteHelix requete_followers(const std::string& broadcaster_id) {
  // Used by both the fetching command and its read-ahead lookup, so the two describe the same page
  // for the same broadcaster. A parameter added in just one of them would make the requests
  // differ.
  return requete("GET", "/channels/followers", {{"broadcaster_id", broadcaster_id}});
}
// The first list names the value kept beside the records, the second the fields kept in each
// record, and the last is the reply's name.
FormePage forme_followers() {
  return {{"total"},
          {{"user_id", ""}, {"user_login", ""}, {"user_name", ""}, {"followed_at", ""}},
          "ReponseFollowers"};
}
RequeteHelix requete_subscriptions(const std::string& broadcaster_id) {
  return requete("GET", "/subscriptions", {{"broadcaster_id", broadcaster_id}});
}
FormePage forme_subscriptions() {
  // Keeps `points` next to `total`, unlike followers, and pairs is_gift with a boolean where the
  // other fields have text.
  return {{"total", "points"},
          {{"user_id", ""}, {"user_login", ""}, {"user_name", ""}, {"tier", ""},
           {"is_gift", false}, {"gifter_id", ""}, {"gifter_login", ""}, {"gifter_name", ""}},
          "ReponseSubscriptions"};
}

// Never suspends: it either finds the page already in or gives nullopt, which is not an error but
// the sign to make the real call. The size goes through taille_page exactly as in the fetching
// commands, so the same `first` leads to the same page.
std::optional<Resultat> page_prete(const std::string& jeton, const RequeteHelix& q, std::optional<std::int64_t> first,
                                   const std::optional<std::string>& after) {
  auto p = page_suivie_prete(jeton, q, taille_page(first), after);
  if (!p) return std::nullopt;
  // The page is already serialized, so its text is moved out and wrapped as it is, without being
  // parsed again.
  return json_strict::texte_pret(std::move(p->texte));
}

}  // namespace

// lire_page_suivie gets the size, the cursor and the expected shape, and gives back text that is
// already in the reply's form; an absent `after` asks for the first page.
asio::awaitable<Resultat> twitch_get_followers(coquille::Application& app, std::string access_token,
                                               std::string broadcaster_id, std::optional<std::int64_t> first,
                                               std::optional<std::string> after) {
  auto q = requete_followers(broadcaster_id);
  auto p = co_await lire_page_suivie(app, "followers Twitch", std::move(access_token), std::move(q), taille_page(first),
                                     std::move(after), forme_followers());
  if (!p) co_return erreur(p.error());
  co_return json_strict::texte_pret(std::move(p->texte));
}

// Answers from memory alone. The broadcaster, size and cursor must be those the command would use,
// or the lookup concerns another page.
std::optional<Resultat> twitch_followers_prets(std::string access_token, std::string broadcaster_id,
                                               std::optional<std::int64_t> first, std::optional<std::string> after) {
  return page_prete(access_token, requete_followers(broadcaster_id), first, after);
}

// Same path as the followers, with the subscription request and shape; the two must stay paired,
// as the shape decides which fields reach the page.
asio::awaitable<Resultat> twitch_get_subscriptions(coquille::Application& app, std::string access_token,
                                                   std::string broadcaster_id, std::optional<std::int64_t> first,
                                                   std::optional<std::string> after) {
  auto q = requete_subscriptions(broadcaster_id);
  auto p = co_await lire_page_suivie(app, "abonnements Twitch", std::move(access_token), std::move(q), taille_page(first),
                                     std::move(after), forme_subscriptions());
  if (!p) co_return erreur(p.error());
  co_return json_strict::texte_pret(std::move(p->texte));
}

std::optional<Resultat> twitch_subscriptions_pretes(std::string access_token, std::string broadcaster_id,
                                                    std::optional<std::int64_t> first,
                                                    std::optional<std::string> after) {
  return page_prete(access_token, requete_subscriptions(broadcaster_id), first, after);
}

asio::awaitable<Resultat> twitch_get_bits_leaderboard(coquille::Application& app, std::string access_token,
                                                      std::optional<std::string> period,
                                                      std::optional<std::int64_t> count,
                                                      std::optional<std::string> /*after*/) {
  static const std::set<std::string> PERIODES = {"day", "week", "month", "year", "all"};
  // An unknown period is refused before any request goes out. An absent one is valid: the
  // parameter is then left out and Twitch applies its own default.
  if (period && !PERIODES.contains(*period)) co_return erreur("Période de classement Bits inconnue : « " + *period + " »");
  std::vector<std::pair<std::string, std::string>> parametres;
  // The count goes through the same taille_page as the page sizes, so it is always sent, even when
  // the caller gave none.
  parametres.emplace_back("count", std::to_string(taille_page(count)));
  if (period) parametres.emplace_back("period", *period);
  auto q = requete("GET", "/bits/leaderboard", std::move(parametres));
  auto r = co_await appeler_helix(app, "classement Bits Twitch", std::move(access_token), std::move(q));
  if (!r) co_return erreur(r.error());
  const std::string objet = "ReponseBitsLeaderboard";
  // The object test comes first, so a reply that is an array or plain text ends in the same error
  // as an object without `data`. `d` is read only after it is known not to be the end.
  auto d = r->is_object() ? r->find("data") : r->end();
  if (!r->is_object() || d == r->end() || !d->is_array()) co_return erreur(objet + " invalide : champ « data » absent");
  // Rank and score are paired with 0 because they are numbers, where the user fields are text.
  const Champs champs = {{"user_id", ""}, {"user_login", ""}, {"user_name", ""}, {"rank", 0}, {"score", 0}};
  auto data = extraire_liste(*d, champs, objet);
  if (!data) co_return erreur(data.error());
  // A missing or null date_range gives an empty object and the ranking is still returned; one that
  // is present but cannot be read fails the whole command.
  json plage = json::object();
  if (auto it = r->find("date_range"); it != r->end() && it->is_object()) {
    const Champs dates = {{"started_at", ""}, {"ended_at", ""}};
    auto p = extraire_champs(*it, dates, objet);
    if (!p) co_return erreur(p.error());
    plage = std::move(*p);
  }
  json rep = json::object();
  // Goes through `entier`, so an unusable total shows as 0 while unusable records are an error.
  rep["total"] = entier(*r, "total");
  rep["data"] = std::move(*data);
  rep["date_range"] = std::move(plage);
  co_return rep;
}

asio::awaitable<Resultat> twitch_get_moderateurs(coquille::Application& app, std::string access_token,
                                                 std::string broadcaster_id) {
  co_return co_await liste_complete(app, "modérateurs Twitch", std::move(access_token), "/moderation/moderators",
                                    std::move(broadcaster_id), champs_utilisateur(), "Moderateur");
}

asio::awaitable<Resultat> twitch_get_vips(coquille::Application& app, std::string access_token,
                                          std::string broadcaster_id) {
  co_return co_await liste_complete(app, "VIP Twitch", std::move(access_token), "/channels/vips",
                                    std::move(broadcaster_id), champs_utilisateur(), "Vip");
}

asio::awaitable<Resultat> twitch_get_bannis(coquille::Application& app, std::string access_token,
                                            std::string broadcaster_id) {
  // The three user fields are repeated here instead of taken from champs_utilisateur, so a change
  // to that helper does not reach the bans.
  Champs champs = {{"user_id", ""},    {"user_login", ""},   {"user_name", ""},
                   {"reason", ""},     {"created_at", ""},   {"expires_at", ""},
                   {"moderator_id", ""}, {"moderator_login", ""}, {"moderator_name", ""}};
  co_return co_await liste_complete(app, "bannis Twitch", std::move(access_token), "/moderation/banned",
                                    std::move(broadcaster_id), std::move(champs), "UtilisateurBanni");
}

asio::awaitable<Resultat> twitch_ajouter_moderateur(coquille::Application& app, std::string access_token,
                                                    std::string broadcaster_id, std::string user_id) {
  // Both identifiers travel in the query and the request has no body. user_id is copied, not
  // moved, because changer still has to test it; a moved-from string could look like a missing
  // user.
  auto q = requete("POST", "/moderation/moderators",
                                     {{"broadcaster_id", broadcaster_id}, {"user_id", user_id}});
  co_return co_await changer(app, "ajout modérateur Twitch", std::move(access_token), std::move(q), user_id);
}

asio::awaitable<Resultat> twitch_retirer_moderateur(coquille::Application& app, std::string access_token,
                                                    std::string broadcaster_id, std::string user_id) {
  // Differs from the addition by the verb alone: same path, same parameters, same check of the
  // user.
  auto q = requete("DELETE", "/moderation/moderators",
                                     {{"broadcaster_id", broadcaster_id}, {"user_id", user_id}});
  co_return co_await changer(app, "retrait modérateur Twitch", std::move(access_token), std::move(q), user_id);
}

asio::awaitable<Resultat> twitch_ajouter_vip(coquille::Application& app, std::string access_token,
                                             std::string broadcaster_id, std::string user_id) {
  // VIP changes hang on the channel path, not on /moderation, but follow the same route through
  // changer.
  auto q = requete("POST", "/channels/vips", {{"broadcaster_id", broadcaster_id}, {"user_id", user_id}});
  co_return co_await changer(app, "ajout VIP Twitch", std::move(access_token), std::move(q), user_id);
}

asio::awaitable<Resultat> twitch_retirer_vip(coquille::Application& app, std::string access_token,
                                             std::string broadcaster_id, std::string user_id) {
  auto q = requete("DELETE", "/channels/vips", {{"broadcaster_id", broadcaster_id}, {"user_id", user_id}});
  co_return co_await changer(app, "retrait VIP Twitch", std::move(access_token), std::move(q), user_id);
}

asio::awaitable<Resultat> twitch_bannir_utilisateur(coquille::Application& app, std::string access_token,
                                                    std::string broadcaster_id, std::string moderator_id,
                                                    std::string user_id, std::string reason,
                                                    std::optional<std::int64_t> duration) {
  // Runs ahead of everything else, so the empty-user test in changer cannot be what refuses a ban.
  if (auto ok = verifier_ban(user_id, reason, duration); !ok) co_return erreur(ok.error());
  json donnees = json::object();
  donnees["user_id"] = user_id;
  // Optional fields are left out rather than sent empty. User "42", no reason and 600 seconds give
  // {"data": {"user_id": "42", "duration": 600}}; without the duration key the same call is a
  // permanent ban.
  if (!reason.empty()) donnees["reason"] = reason;
  if (duration) donnees["duration"] = *duration;
  auto q = requete("POST", "/moderation/bans", {{"broadcaster_id", broadcaster_id}, {"moderator_id", moderator_id}});
  json corps = json::object();
  corps["data"] = std::move(donnees);
  q.corps = std::move(corps);
  // The action's name follows the same test as the `duration` key, so messages tell a timeout from
  // a ban.
  co_return co_await changer(app, duration ? "timeout Twitch" : "ban Twitch", std::move(access_token), std::move(q),
                             user_id);
}

asio::awaitable<Resultat> twitch_debannir_utilisateur(coquille::Application& app, std::string access_token,
                                                      std::string broadcaster_id, std::string moderator_id,
                                                      std::string user_id) {
  // The user goes in the query here, whereas the ban puts it in the body. The same call lifts a
  // ban or ends a timeout early.
  auto q = requete("DELETE", "/moderation/bans",
                                     {{"broadcaster_id", broadcaster_id}, {"moderator_id", moderator_id},
                                      {"user_id", user_id}});
  co_return co_await changer(app, "débannissement Twitch", std::move(access_token), std::move(q), user_id);
}

}  // namespace kivo::features::twitch
