/*
 * Sends friend-request calls to the service's /friends routes and hands each outcome back as a
 * Resultat. Listing makes one GET, then checks the two arrays of the reply element by element with
 * lire_demande before returning them as a pair. Accepting, rejecting and cancelling differ by
 * route and error label, so they share one POST helper; sending has its own body, because it names
 * a user rather than a request. No state is kept between calls: each builds its own client from
 * the token.
 */
#include "features/reseau_social/demandes.h"

#include "features/reseau_social/client_reseau.h"
#include "features/reseau_social/enregistrements.h"

namespace kivo::features::reseau_social {

namespace {

// A list member that is absent or not an array is an empty list, never an error.
Resultat demandes(const json& reponse, const char* membre, const char* invalides) {
  json sortie = json::array();
  if (!reponse.is_object()) return sortie;
  auto it = reponse.find(membre);
  if (it == reponse.end() || !it->is_array()) return sortie;
  for (const auto& e : *it) {
    // One unreadable element fails the whole list, so the caller gets either complete records or
    // an error, not a shortened list.
    auto d = lire_demande(e);
    if (!d) return erreur(std::string(invalides) + " : " + d.error());
    sortie.push_back(std::move(*d));
  }
  return sortie;
}

// The url and token are taken by value so that they live in the coroutine's frame across the
// suspension. echec is a bare pointer and must outlive the call; the callers here pass string
// literals.
asio::awaitable<Resultat> action(std::string url, std::string token, std::int64_t requestId, const char* echec) {
  json corps = json::object();
  corps["requestId"] = requestId;
  const ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("POST", std::move(url), std::move(corps));
  co_return co_await sans_resultat(client, std::move(envoi), echec);
}

}  // namespace

asio::awaitable<Resultat> kivo_lister_demandes(std::string apiBase, std::string token) {
  const ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("GET", apiBase + "/friends/requests");
  auto v = co_await reponse_json(client, std::move(envoi), "Erreur liste demandes", "Réponse demandes invalide");
  if (!v) co_return v;
  auto recues = demandes(*v, "recues", "Demandes reçues invalides");
  // The received list is checked first, so when both lists are bad the error describes the
  // received one.
  if (!recues) co_return recues;
  auto envoyees = demandes(*v, "envoyees", "Demandes envoyées invalides");
  if (!envoyees) co_return envoyees;
  // The pair is positional and both places are present even when empty: a reply of {} gives [[],
  // []].
  co_return json::array({std::move(*recues), std::move(*envoyees)});
}

asio::awaitable<Resultat> kivo_envoyer_demande(std::string apiBase, std::string token, std::string toUserId) {
  json corps = json::object();
  corps["toUserId"] = std::move(toUserId);
  const ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("POST", apiBase + "/friends/request", std::move(corps));
  co_return co_await sans_resultat(client, std::move(envoi), "Erreur envoi demande");
}

asio::awaitable<Resultat> kivo_accepter_demande(std::string apiBase, std::string token, std::int64_t requestId) {
  std::string url = apiBase + "/friends/accept";
  co_return co_await action(std::move(url), std::move(token), requestId, "Erreur acceptation demande");
}

asio::awaitable<Resultat> kivo_refuser_demande(std::string apiBase, std::string token, std::int64_t requestId) {
  std::string url = apiBase + "/friends/reject";
  co_return co_await action(std::move(url), std::move(token), requestId, "Erreur refus demande");
}

asio::awaitable<Resultat> kivo_annuler_demande(std::string apiBase, std::string token, std::int64_t requestId) {
  std::string url = apiBase + "/friends/cancel";
  co_return co_await action(std::move(url), std::move(token), requestId, "Erreur annulation demande");
}

}  // namespace kivo::features::reseau_social
