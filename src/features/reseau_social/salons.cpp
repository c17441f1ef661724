/*
 * Drives co-stream rooms over HTTP: the creator posts an offer and gets a room id, the peer finds
 * the room in the pending list and posts an answer, and both exchange ICE candidates under that
 * id. Joining, closing and posting a candidate go through one helper, since each is a POST of the
 * room id with at most one extra member and no result to read. Creation insists on a usable id in
 * the reply, while the two list calls treat an odd shape as an empty list.
 */
#include "features/reseau_social/salons.h"

#include <optional>

#include "features/reseau_social/client_reseau.h"

namespace kivo::features::reseau_social {

namespace {

// The array under `membre`, unchanged; anything else is an empty list, never an error.
json liste(const json& reponse, const char* membre) {
  if (!reponse.is_object()) return json::array();
  auto it = reponse.find(membre);
  if (it == reponse.end() || !it->is_array()) return json::array();
  return *it;
}

// The part of the body shared by the room calls that go through action_salon.
json corps_salon(std::string salonId) {
  json corps = json::object();
  corps["salonId"] = std::move(salonId);
  return corps;
}

// A room call whose result is null: {salonId} plus, when given, one more member.
asio::awaitable<Resultat> action_salon(std::string url, std::string token, std::string salonId, const char* cle,
                                       std::optional<json> valeur, const char* echec) {
  json corps = corps_salon(std::move(salonId));
  // When valeur is empty, cle is not looked at, which is why closing a room can pass an empty key.
  if (valeur) corps[cle] = std::move(*valeur);
  const ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("POST", std::move(url), std::move(corps));
  co_return co_await sans_resultat(client, std::move(envoi), echec);
}

}  // namespace

asio::awaitable<Resultat> kivo_creer_salon(std::string apiBase, std::string token, std::string peerId, json offer) {
  json corps = json::object();
  corps["peerId"] = std::move(peerId);
  corps["offer"] = std::move(offer);
  const ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("POST", apiBase + "/salons", std::move(corps));
  auto v = co_await reponse_json(client, std::move(envoi), "Erreur création salon", "Réponse salon invalide");
  if (!v) co_return v;
  if (!v->is_object()) co_return erreur("salonId manquant");
  auto it = v->find("salonId");
  // Without a string id the room could not be named in later calls, so this is an error rather
  // than an empty result. A numeric id is refused too: {"salonId": 12} gives "salonId manquant".
  if (it == v->end() || !it->is_string()) co_return erreur("salonId manquant");
  co_return *it;
}

asio::awaitable<Resultat> kivo_salons_en_attente(std::string apiBase, std::string token) {
  const ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("GET", apiBase + "/salons/pending");
  auto v = co_await reponse_json(client, std::move(envoi), "Erreur salons en attente", "Réponse salons invalide");
  if (!v) co_return v;
  // Failed calls and invalid JSON have already returned above, so the leniency covers the shape
  // alone: a reply of {} gives [].
  co_return liste(*v, "salons");
}

asio::awaitable<Resultat> kivo_rejoindre_salon(std::string apiBase, std::string token, std::string salonId, json answer) {
  std::string url = apiBase + "/salons/join";
  // The answer is moved into the helper's optional and ends up in the body under "answer", next to
  // salonId.
  co_return co_await action_salon(std::move(url), std::move(token), std::move(salonId), "answer", std::move(answer),
                                  "Erreur rejoindre salon");
}

asio::awaitable<Resultat> kivo_fermer_salon(std::string apiBase, std::string token, std::string salonId) {
  std::string url = apiBase + "/salons/close";
  co_return co_await action_salon(std::move(url), std::move(token), std::move(salonId), "", std::nullopt,
                                  "Erreur fermeture salon");
}

asio::awaitable<Resultat> kivo_envoyer_ice(std::string apiBase, std::string token, std::string salonId, json candidate) {
  std::string url = apiBase + "/signaling";
  co_return co_await action_salon(std::move(url), std::move(token), std::move(salonId), "candidate",
                                  std::move(candidate), "Erreur envoi ICE");
}

asio::awaitable<Resultat> kivo_recuperer_ice(std::string apiBase, std::string token, std::string salonId) {
  const ClientReseau client = client_avec_token(token);
  // Here the room id goes into the query string instead of a JSON body, so it must be encoded: it
  // is opaque text and may hold characters that have a meaning in a URL.
  Envoi envoi = requete("GET", apiBase + "/signaling?salonId=" + urlencode(salonId));
  auto v = co_await reponse_json(client, std::move(envoi), "Erreur récupération ICE", "Réponse ICE invalide");
  if (!v) co_return v;
  co_return liste(*v, "candidates");
}

}  // namespace kivo::features::reseau_social
