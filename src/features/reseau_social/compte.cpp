/*
 * Signs a user up, logs in, checks a stored token and logs out. The first three end in the same
 * helper, which sends the request, sorts refusals from accepted replies and reads the sign-in
 * record. Sign-up and log-in send a name and password without a bearer header, while the other two
 * present the token. Log-out expects no record and only needs a 2xx status.
 */
#include "features/reseau_social/compte.h"

#include "features/reseau_social/client_reseau.h"
#include "features/reseau_social/enregistrements.h"

namespace kivo::features::reseau_social {

namespace {

// The three calls that answer a sign-in record read it whatever the status,
// then decide: a record on 2xx (also when its ok is false), the refusal text otherwise.
asio::awaitable<Resultat> authentifier(ClientReseau client, Envoi envoi, std::string_view echec,
                                       std::string_view invalide, bool jeton_verifie) {
  auto r = co_await envoyer(client, std::move(envoi), echec);
  if (!r) co_return erreur(r.error());
  if (!r->succes()) {
    // Only the token check turns 401 or 403 into reconnexion_requise, which lets the caller tell a
    // refused token from other failures. The same 401 at log-in concerns the name and password
    // just sent, so it stays an ordinary error.
    if (jeton_verifie && (r->statut == 401 || r->statut == 403))
      co_return erreur(Genre::reconnexion_requise, texte_refus(*r));
    co_return erreur(texte_refus(*r));
  }
  auto rec = lire_reponse_auth(r->corps);
  if (!rec) co_return erreur(std::string(invalide) + " : " + rec.error());
  co_return std::move(*rec);
}

// The name and password travel in the JSON body, never in the address.
Envoi identifiants(std::string url, std::string username, std::string password) {
  json corps = json::object();
  corps["username"] = std::move(username);
  corps["password"] = std::move(password);
  return requete("POST", std::move(url), std::move(corps));
}

}  // namespace

asio::awaitable<Resultat> kivo_inscrire(std::string apiBase, std::string username, std::string password) {
  ClientReseau client = client_simple();
  Envoi envoi = identifiants(apiBase + "/register", std::move(username), std::move(password));
  co_return co_await authentifier(std::move(client), std::move(envoi), "Erreur inscription", "Réponse inscription invalide", false);
}

asio::awaitable<Resultat> kivo_connecter(std::string apiBase, std::string username, std::string password) {
  ClientReseau client = client_simple();
  Envoi envoi = identifiants(apiBase + "/login", std::move(username), std::move(password));
  co_return co_await authentifier(std::move(client), std::move(envoi), "Erreur connexion", "Réponse connexion invalide", false);
}

asio::awaitable<Resultat> kivo_verifier_token(std::string apiBase, std::string token) {
  // An empty token is not stopped here: the request leaves without an Authorization header and the
  // reply decides.
  ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("GET", apiBase + "/me");
  co_return co_await authentifier(std::move(client), std::move(envoi), "Erreur vérification token", "Réponse me invalide", true);
}

asio::awaitable<Resultat> kivo_deconnecter(std::string apiBase, std::string token) {
  // sans_resultat holds this client by reference, so it must live in this frame until the co_await
  // is over.
  const ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("POST", apiBase + "/logout");
  co_return co_await sans_resultat(client, std::move(envoi), "Erreur déconnexion");
}

}  // namespace kivo::features::reseau_social
