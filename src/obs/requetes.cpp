#include "obs/client_interne.h"

namespace kivo::obs {

namespace interne {

namespace {

// Parks the reply slot under `id` and queues the frame, from the caller's
// thread: the connection thread only writes it and hands the reply back.
Ou<void> deposer_requete(Etat& e, const std::string& id, std::shared_ptr<EmplacementReponse> canal,
                         std::string trame) {
  {
    std::lock_guard l(e.m_attente);
    e.requetes_en_attente.emplace(id, std::move(canal));
    e.echeances.emplace_back(std::chrono::steady_clock::now() + e.reglages.delai_requete, id);
  }
  auto retirer = [&] {
    std::lock_guard l(e.m_attente);
    e.requetes_en_attente.erase(id);
  };
  std::lock_guard l(e.m_lien);
  if (!e.emetteur_trames) {
    retirer();
    return erreur(NON_CONNECTE);
  }
  if (!e.emetteur_trames->pousser(std::move(trame))) {
    retirer();
    return erreur(CONNEXION_FERMEE);
  }
  return {};
}

// Whether a waiter on `ex` may be resumed on the connection thread: only a
// coroutine on the runtime's own executor, where any worker may run it; one
// on a strand (or anywhere else) is always handed back through its executor.
bool reprise_sur_place_permise(const asio::any_io_executor& ex) {
  const auto* io = ex.target<asio::io_context::executor_type>();
  return io != nullptr && &io->context() == &execution::runtime();
}

}  // namespace

}  // namespace interne

using namespace interne;

asio::awaitable<Ou<json>> ObsClient::envoyer_requete(std::string type, json donnees) {
  if (!est_connecte()) co_return erreur(NON_CONNECTE);

  const std::uint64_t numero = COMPTEUR_REQUETE.fetch_add(1, std::memory_order_seq_cst);
  std::string id = "kivo-" + std::to_string(numero);
  std::string trame = ecrire_requete(type, id, donnees);

  // Counted until this caller has read its reply (see Etat::requetes_en_cours).
  struct EnCours {
    std::atomic<int>& n;
    explicit EnCours(std::atomic<int>& c) : n(c) { n.fetch_add(1, std::memory_order_relaxed); }
    ~EnCours() { n.fetch_sub(1, std::memory_order_relaxed); }
  } en_cours(e_->requetes_en_cours);

  auto canal = std::make_shared<EmplacementReponse>();
  canal->reprise_sur_place = reprise_sur_place_permise(co_await asio::this_coro::executor);
  if (auto depot = deposer_requete(*e_, id, canal, std::move(trame)); !depot) co_return erreur(std::move(depot.error()));

  // The connection completes the slot: with the reply, with the time-out, or
  // by closing it when the connection ends.
  auto [ec, recue] = co_await canal->attendre(en_tuple);
  if (ec == asio::error::timed_out)
    co_return erreur("Timeout : OBS n'a pas répondu en " + en_secondes(e_->reglages.delai_requete) + "s");
  if (ec) co_return erreur(REQUETE_ANNULEE);

  // A reply that cannot be read fails its request at once rather than
  // leaving it to time out.
  auto m = recue.lue ? std::move(*recue.lue) : lire_trame(recue.texte);
  if (!m) co_return erreur("Réponse d'OBS illisible (" + type + ") : " + m.error());
  auto reponse = lire_reponse_requete(std::move(m->d));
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
