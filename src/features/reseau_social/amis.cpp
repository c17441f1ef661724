/*
 * Runs the people search, the friend and online lists, the removal of a friend and presence
 * reports, each as a single call to the community service. The three list commands differ only in
 * their address and their texts, and share one coroutine that sends the GET, finds the named array
 * and reads its entries. Removal and presence ignore the body of the reply, so a 2xx status alone
 * makes them succeed with null.
 */
#include "features/reseau_social/amis.h"

#include "features/reseau_social/client_reseau.h"
#include "features/reseau_social/enregistrements.h"

namespace kivo::features::reseau_social {

namespace {

// Bare pointers that are still read after the coroutine has been suspended, so they must point to
// text that outlives the call; the callers below fill them with string literals.
struct TextesListe {
  const char* echec;
  const char* invalide;
  const char* membre;
  const char* manquant;
  const char* elements;
};

// A list of users under one member of the reply: all of it, or an error.
asio::awaitable<Resultat> liste_profils(std::string url, std::string token, TextesListe t) {
  const ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("GET", std::move(url));
  auto v = co_await reponse_json(client, std::move(envoi), t.echec, t.invalide);
  if (!v) co_return v;
  // A reply whose member is absent or null stops here with the `manquant` text, while an empty
  // array passes and gives an empty list.
  if (!v->is_object() || !v->contains(t.membre) || !(*v)[t.membre].is_array()) co_return erreur(t.manquant);
  json sortie = json::array();
  for (const auto& e : (*v)[t.membre]) {
    auto p = lire_profil(e);
    // The first unreadable entry ends the call and drops the profiles already read, with a text
    // such as "Amis invalides : " followed by the cause.
    if (!p) co_return erreur(std::string(t.elements) + " : " + p.error());
    sortie.push_back(std::move(*p));
  }
  co_return sortie;
}

}  // namespace

asio::awaitable<Resultat> kivo_rechercher(std::string apiBase, std::string token, std::string q) {
  const TextesListe textes{"Erreur recherche", "Réponse recherche invalide", "results", "results manquant", "Résultats invalides"};
  // Encoded because a & in the search text would otherwise end the value: "a&b" goes out as
  // q=a%26b.
  std::string url = apiBase + "/search?q=" + urlencode(q);
  co_return co_await liste_profils(std::move(url), std::move(token), textes);
}

asio::awaitable<Resultat> kivo_lister_amis(std::string apiBase, std::string token) {
  const TextesListe textes{"Erreur liste amis", "Réponse amis invalide", "friends", "friends manquant", "Amis invalides"};
  std::string url = apiBase + "/friends";
  co_return co_await liste_profils(std::move(url), std::move(token), textes);
}

asio::awaitable<Resultat> kivo_lister_en_ligne(std::string apiBase, std::string token) {
  const TextesListe textes{"Erreur liste en ligne", "Réponse online invalide", "online", "online manquant", "Users en ligne invalides"};
  std::string url = apiBase + "/online";
  co_return co_await liste_profils(std::move(url), std::move(token), textes);
}

asio::awaitable<Resultat> kivo_supprimer_ami(std::string apiBase, std::string token, std::int64_t friendshipId) {
  const ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("DELETE", apiBase + "/friends?id=" + std::to_string(friendshipId));
  co_return co_await sans_resultat(client, std::move(envoi), "Erreur suppression ami");
}

asio::awaitable<Resultat> kivo_presence(std::string apiBase, std::string token, std::optional<std::string> connectionType) {
  json corps = json::object();
  // Only an absent type becomes "desktop"; an empty string counts as given and is sent as it is.
  corps["type"] = connectionType ? *connectionType : std::string("desktop");
  const ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("POST", apiBase + "/presence", std::move(corps));
  co_return co_await sans_resultat(client, std::move(envoi), "Erreur présence");
}

}  // namespace kivo::features::reseau_social
