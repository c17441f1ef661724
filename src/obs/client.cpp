/*
 * Runs the OBS connection on a thread of its own while callers connect and disconnect from
 * elsewhere. connecter ends any earlier task, stores the target, publishes a new Tache and spawns
 * the reconnection loop on that task's strand. deconnecter takes the task out of its slot, stops
 * it and waits, for a bounded time, on the end slot that the spawn's completion handler fills.
 */
#include "obs/client_interne.h"

#include <spdlog/spdlog.h>

#include "commun/encodage.h"

namespace kivo::obs {

std::atomic<std::uint64_t> COMPTEUR_REQUETE{1};

using namespace interne;

// --- ObsClient -----------------------------------------------------------------------

std::string calculer_auth(const ChaineSecrete& mot_de_passe, std::string_view salt, std::string_view challenge) {
  std::string a;
  // Reserving the full size keeps the appends from reallocating, which would leave a copy of the
  // password in freed memory.
  a.reserve(mot_de_passe.taille() + salt.size());
  a.append(mot_de_passe.vue());
  a.append(salt);
  std::string secret = encodage::sha256_base64(a);
  effacer_chaine(a);
  secret.append(challenge);
  std::string reponse = encodage::sha256_base64(secret);
  effacer_chaine(secret);
  return reponse;
}

struct ObsClient::Fil {
  asio::io_context contexte{1};
  // Without this guard run() would return as soon as no work was pending, and the thread would end
  // before the first connection.
  asio::executor_work_guard<asio::io_context::executor_type> garde{contexte.get_executor()};
  std::thread fil;

  Fil() {
    fil = std::thread([this] {
      // After a handler throws, run() may be called again without a restart, so the loop keeps the
      // thread serving. A normal return ends it.
      for (;;) {
        try {
          contexte.run();
          return;
        } catch (const std::exception& e) {
          spdlog::error("[OBS] Exception non rattrapée dans le fil de connexion : {}", e.what());
        }
      }
    });
  }
  ~Fil() {
    garde.reset();
    contexte.stop();
    if (fil.joinable()) fil.join();
  }
};

ObsClient::ObsClient(Reglages reglages)
    : fil_(std::make_unique<Fil>()) {
  // Built after fil_, because Etat keeps a reference to that thread's context.
  e_ = std::make_shared<Etat>(std::move(reglages), fil_->contexte);
}

std::shared_ptr<ObsClient> ObsClient::nouveau() { return nouveau(Reglages{}); }

std::shared_ptr<ObsClient> ObsClient::nouveau(Reglages reglages) {
  return std::shared_ptr<ObsClient>(new ObsClient(std::move(reglages)));
}

ObsClient::~ObsClient() {
  std::shared_ptr<Tache> t;
  {
    std::lock_guard l(e_->m_tache);
    t = std::move(e_->tache);
  }
  if (t) arreter_tache(t);
  e_->abandonner_requetes();
  // The thread ends; what it still held (an aborted task) goes with its context.
  fil_.reset();
}

const Reglages& ObsClient::reglages() const { return e_->reglages; }

bool ObsClient::est_connecte() const {
  std::lock_guard l(e_->m_lien);
  return e_->drapeau_connecte;
}

asio::awaitable<Ou<void>> ObsClient::connecter(std::string url, ChaineSecrete mot_de_passe) {
  co_await deconnecter();
  auto adresse = analyser_adresse(url);
  if (!adresse) co_return erreur("URL invalide : " + adresse.error());
  {
    std::lock_guard l(e_->m_cible);
    e_->cible_connexion.reset();  // wipes the password held before
    e_->cible_connexion.emplace(Cible{std::move(*adresse), std::move(mot_de_passe)});
  }
  auto t = std::make_shared<Tache>(e_->contexte);
  {
    std::lock_guard l(e_->m_tache);
    e_->tache = t;
  }
  e_->signaler({"en-cours", std::nullopt});
  asio::co_spawn(t->brin, boucle_connexion_avec_reconnexion(e_, t), [t](std::exception_ptr ex) {
    if (ex) {
      try {
        std::rethrow_exception(ex);
      } catch (const std::exception& err) {
        spdlog::error("[OBS] Tâche de connexion terminée par une exception : {}", err.what());
      } catch (...) {
        spdlog::error("[OBS] Tâche de connexion terminée par une exception inconnue");
      }
    }
    // Filled after a normal end and after an exception alike, so a waiting deconnecter resumes
    // without using up its bound.
    t->fin->completer(error_code{});
  });
  co_return Ou<void>{};
}

asio::awaitable<void> ObsClient::deconnecter() {
  std::shared_ptr<Tache> t;
  {
    std::lock_guard l(e_->m_tache);
    t = std::move(e_->tache);
  }
  if (t) {
    arreter_tache(t);
    // The task closes its connection (with a Close frame when it was serving)
    // within a few milliseconds; the bound only guards against the unexpected.
    co_await attendre_fin(t, std::chrono::seconds(2));
  }
  // fermer_lien does nothing for an abandoned task, so the link is closed from here. The null
  // arguments mean whatever task and whatever queue, and requests still waiting for a reply fail.
  e_->fermer_lien(nullptr, nullptr);
}

namespace interne {

asio::awaitable<bool> attendre_fin(std::shared_ptr<Tache> t, std::chrono::milliseconds borne) {
  asio::steady_timer minuterie(co_await asio::this_coro::executor, borne);
  minuterie.async_wait([fin = t->fin](error_code ec) {
    if (!ec) fin->completer(asio::error::timed_out);
  });
  auto [ec, _] = co_await t->fin->attendre(en_tuple);
  // Only this coroutine touches the timer: its wait, if still pending, ends here.
  minuterie.cancel();
  co_return !ec;
}

}  // namespace interne

}  // namespace kivo::obs
