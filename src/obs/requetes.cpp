#include "obs/client_interne.h"

namespace kivo::obs {

namespace interne {

// The part of a request that runs on the connection thread: parking the slot,
// queueing the frame, waiting. Gives the reply frame as it came.
asio::awaitable<Ou<std::string>> attendre_reponse(std::shared_ptr<ObsClient::Etat> e_, std::string id,
                                                  std::string trame) {
  auto canal = std::make_shared<EmplacementReponse>();
  {
    std::lock_guard l(e_->m_attente);
    e_->requetes_en_attente.emplace(id, canal);
    e_->echeances.emplace_back(std::chrono::steady_clock::now() + e_->reglages.delai_requete, id);
  }
  auto retirer = [&] {
    std::lock_guard l(e_->m_attente);
    e_->requetes_en_attente.erase(id);
  };
  {
    std::lock_guard l(e_->m_lien);
    if (!e_->emetteur_trames) {
      retirer();
      co_return erreur(NON_CONNECTE);
    }
    if (!e_->emetteur_trames->pousser(std::move(trame))) {
      retirer();
      co_return erreur(CONNEXION_FERMEE);
    }
  }

  // The connection completes the slot: with the reply, with the time-out, or
  // by closing it when the connection ends.
  auto [ec, texte] = co_await canal->attendre(en_tuple);
  if (ec == asio::error::timed_out)
    co_return erreur("Timeout : OBS n'a pas répondu en " + en_secondes(e_->reglages.delai_requete) + "s");
  if (ec) co_return erreur(REQUETE_ANNULEE);
  co_return std::move(texte);
}

}  // namespace interne

using namespace interne;

asio::awaitable<Ou<json>> ObsClient::envoyer_requete(std::string type, json donnees) {
  if (!est_connecte()) co_return erreur(NON_CONNECTE);

  const std::uint64_t numero = COMPTEUR_REQUETE.fetch_add(1, std::memory_order_seq_cst);
  std::string id = "kivo-" + std::to_string(numero);
  std::string trame = ecrire_requete(type, id, donnees);

  auto texte = co_await asio::co_spawn(e_->contexte, interne::attendre_reponse(e_, id, std::move(trame)),
                                       asio::use_awaitable);
  if (!texte) co_return erreur(std::move(texte.error()));

  // A reply that cannot be read fails its request at once rather than
  // leaving it to time out.
  auto m = lire_trame(*texte);
  if (!m) co_return erreur("Réponse d'OBS illisible (" + type + ") : " + m.error());
  auto reponse = lire_reponse_requete(m->d);
  if (m->op != op::request_response || !reponse || reponse->requestId != id)
    co_return erreur("Réponse d'OBS illisible (" + type + ") : " +
                     (!reponse ? reponse.error() : std::string("enveloppe inattendue")));
  if (!reponse->requestStatus.result) {
    const auto& commentaire = reponse->requestStatus.comment;
    const bool sans_motif = !commentaire || commentaire->empty();
    co_return erreur(sans_motif ? Genre::refus_obs_sans_motif : Genre::refus_obs,
                     "Requête " + reponse->requestType + " échouée : " + commentaire.value_or(std::string{}),
                     reponse->requestStatus.code);
  }
  co_return std::move(reponse->responseData);
}

}  // namespace kivo::obs
