#pragma once
// The OBS client's insides, shared by its files: the client's slots (Etat),
// the outgoing queue and the reply slots, the connection task, and the
// declarations of the connection, the reconnection loop and the events.
#include "obs/client.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <spdlog/spdlog.h>

#include "commun/encodage.h"
#include "commun/json_strict.h"
#include "coquille/contexte.h"
#include "execution/runtime.h"
#include "obs/adresse.h"

namespace kivo::obs {

// Pieces of the client shared by its slots and its connection task.
namespace interne {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr auto en_tuple = asio::as_tuple(asio::use_awaitable);

using Brin = asio::strand<asio::io_context::executor_type>;

// A duration in seconds as the texts show it: "10", or "0.05" for a test's short one.
inline std::string en_secondes(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000);
  std::string s = std::to_string(static_cast<double>(d.count()) / 1000.0);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// A peer's text quoted in an error, bounded so that a huge garbage frame does
// not become a huge event (cut on a UTF-8 character boundary).
inline std::string extrait(std::string_view texte, std::size_t max = 200) {
  if (texte.size() <= max) return std::string(texte);
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(texte[n]) & 0xC0) == 0x80) --n;
  return std::string(texte.substr(0, n)) + "…";
}

// The outgoing queue of one connection: unbounded, never blocks the sender;
// only the connection's writer reads it. The first frame pushed into an empty
// queue wakes the writer by dispatching onto the connection's strand (a
// sender on the connection thread starts the write at once); later ones wait
// for the writer, which takes the whole queue each time, so a burst of
// requests costs one wake-up and not one each.
class FileTrames {
 public:
  explicit FileTrames(std::function<void()> reveil) : reveil_(std::move(reveil)) {}

  // False once the connection has ended: the frame was not queued.
  bool pousser(std::string trame) {
    bool reveiller;
    {
      std::lock_guard l(m_);
      if (fermee_) return false;
      reveiller = file_.empty();
      file_.push_back(std::move(trame));
    }
    if (reveiller) reveil_();
    return true;
  }
  // Takes every queued frame; false once closed.
  bool prendre(std::deque<std::string>& sortie) {
    std::lock_guard l(m_);
    if (sortie.empty())
      sortie.swap(file_);
    else
      while (!file_.empty()) {
        sortie.push_back(std::move(file_.front()));
        file_.pop_front();
      }
    return !fermee_;
  }
  void fermer() {
    std::lock_guard l(m_);
    fermee_ = true;
    file_.clear();
  }

 private:
  const std::function<void()> reveil_;
  std::mutex m_;
  std::deque<std::string> file_;
  bool fermee_ = false;
};

// A reply as handed to its waiter: already read when it was read where its
// waiter resumes anyway (see EmplacementReponse::completer), so that the frame
// is read where it lies in the connection's buffer, without a copy; else the
// frame's text, which the waiter reads in its own thread.
struct ReponseRecue {
  std::string texte;
  std::optional<Ou<ReponseObs>> lue;
};

// The one-shot reply slot of a waiting request, completed once: by its reply,
// by its time-out, or by the end of the connection. A task's end uses one too.
class EmplacementReponse {
 public:
  using Signature = void(error_code, ReponseRecue);

  // `sur_place`: the reply is being read on the connection thread and no
  // other request is under way. A waiter that allows it then resumes right
  // here, until its next wait: a lone request costs no hand-over to another
  // thread. With others under way each waiter goes back to its own executor,
  // so that reading the replies is spread over the runtime and this thread
  // is free for the next frames.
  void completer(error_code ec, ReponseRecue r = {}, bool sur_place = false) {
    std::optional<asio::any_completion_handler<Signature>> attente;
    {
      std::lock_guard l(m_);
      if (fini_) return;
      fini_ = true;
      if (!attente_) {
        resultat_.emplace(ec, std::move(r));
        return;
      }
      attente.emplace(std::move(*attente_));
      attente_.reset();
    }
    asio::any_completion_handler<Signature> h(std::move(*attente));
    if (sur_place && reprise_sur_place) {
      std::move(h)(ec, std::move(r));
      return;
    }
    auto ex = asio::get_associated_executor(h);
    asio::dispatch(ex, [h = std::move(h), ec, r = std::move(r)]() mutable { std::move(h)(ec, std::move(r)); });
  }
  // The connection has ended without a reply.
  void abandonner() { completer(asio::experimental::error::channel_closed); }

  // Set before the slot is parked: the waiter may resume on the connection
  // thread (a coroutine on the runtime's own executor, never on a strand).
  bool reprise_sur_place = false;

  template <class Jeton>
  auto attendre(Jeton&& jeton) {
    return asio::async_initiate<Jeton, Signature>(
        [this](auto h) {
          std::unique_lock l(m_);
          if (resultat_) {
            auto r = std::move(*resultat_);
            resultat_.reset();
            l.unlock();
            auto ex = asio::get_associated_executor(h);
            asio::post(ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(r.first, std::move(r.second)); });
            return;
          }
          attente_.emplace(std::move(h));
        },
        jeton);
  }

 private:
  std::mutex m_;
  bool fini_ = false;
  std::optional<std::pair<error_code, ReponseRecue>> resultat_;
  // In an optional: Boost 1.81's move assignment of any_completion_handler
  // recurses without end; only its construction is used.
  std::optional<asio::any_completion_handler<Signature>> attente_;
};

// A feature's subscription: the events queue up (64 at most, as OBS sends
// them) and one wait at a time takes the next, or ends with none after its
// delay. The event and the delay race under one lock, so the wait ends once,
// by whichever comes first, and an event is never taken and then dropped.
// (Racing the two as Asio operations cancelling each other let a loser that
// was finishing on another runtime thread be cancelled at the same moment:
// an exception escaped into the runtime and the command never resumed.)
class AbonnementImpl final : public ObsClient::Abonnement, public std::enable_shared_from_this<AbonnementImpl> {
 public:
  explicit AbonnementImpl(std::vector<std::string> types) : types_(std::move(types)) {}

  bool veut(const std::string& type) const { return std::find(types_.begin(), types_.end(), type) != types_.end(); }

  // Called on the connection's thread.
  void livrer(const DonneesEvenement& e) {
    std::optional<asio::any_completion_handler<Signature>> h;
    {
      std::lock_guard l(m_);
      if (!attente_) {
        if (file_.size() < capacite) file_.push_back(e);
        return;
      }
      h.emplace(std::move(*attente_));
      attente_.reset();
    }
    reprendre(std::move(*h), e);
  }

  asio::awaitable<std::optional<DonneesEvenement>> suivant(std::chrono::milliseconds delai) override {
    asio::steady_timer minuterie(co_await asio::this_coro::executor, delai);
    auto r = co_await asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
        [this, &minuterie](auto h) { attendre(std::move(h), minuterie); }, asio::use_awaitable);
    // Only this coroutine touches the timer: its wait, if still pending, ends here.
    minuterie.cancel();
    co_return r;
  }

 private:
  using Signature = void(std::optional<DonneesEvenement>);
  static constexpr std::size_t capacite = 64;

  // Resumes a published waiter on its own executor: posted from the
  // connection's thread, in place from the timer's handler.
  static void reprendre(asio::any_completion_handler<Signature> h, std::optional<DonneesEvenement> r) {
    auto ex = asio::get_associated_executor(h);
    asio::dispatch(ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
  }
  // Resumes a waiter that was never published, from inside its own suspension: always posted.
  template <class Rappel>
  static void reprendre_plus_tard(Rappel h, std::optional<DonneesEvenement> r) {
    auto ex = asio::get_associated_executor(h);
    asio::post(ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
  }

  // The timer is armed before the waiter is published: once published, the
  // waiter may resume on another thread and destroy the timer at once.
  template <class Rappel>
  void attendre(Rappel h, asio::steady_timer& minuterie) {
    std::uint64_t numero;
    {
      std::lock_guard l(m_);
      if (prendre_en_file(h)) return;
      numero = ++numero_attente_;
    }
    minuterie.async_wait([soi = shared_from_this(), numero](error_code ec) {
      if (!ec) soi->expirer(numero);
    });
    std::unique_lock l(m_);
    if (prendre_en_file(h)) return;
    if (expiree_ == numero) {
      l.unlock();
      reprendre_plus_tard(std::move(h), std::nullopt);
      return;
    }
    attente_.emplace(std::move(h));
  }

  // Hands the oldest queued event to `h` (m_ held).
  template <class Rappel>
  bool prendre_en_file(Rappel& h) {
    if (file_.empty()) return false;
    auto e = std::move(file_.front());
    file_.pop_front();
    reprendre_plus_tard(std::move(h), std::move(e));
    return true;
  }

  // The delay of wait `numero` is over: it ends with no event, unless an
  // event ended it first.
  void expirer(std::uint64_t numero) {
    std::optional<asio::any_completion_handler<Signature>> h;
    {
      std::lock_guard l(m_);
      if (numero != numero_attente_) return;
      if (!attente_) {
        expiree_ = numero;  // not published yet: the wait sees it when it is
        return;
      }
      h.emplace(std::move(*attente_));
      attente_.reset();
    }
    reprendre(std::move(*h), std::nullopt);
  }

  const std::vector<std::string> types_;
  std::mutex m_;
  std::deque<DonneesEvenement> file_;
  // In an optional: Boost 1.81's move assignment of any_completion_handler
  // recurses without end; only its construction is used.
  std::optional<asio::any_completion_handler<Signature>> attente_;
  std::uint64_t numero_attente_ = 0;
  std::uint64_t expiree_ = 0;
};

// A synchronous subscription: called on the connection's thread.
struct RappelEvenements {
  std::vector<std::string> types;
  ObsClient::RappelEvenement rappel;
  bool veut(const std::string& type) const { return std::find(types.begin(), types.end(), type) != types.end(); }
};

struct Cible {
  AdresseWs adresse;
  ChaineSecrete mot_de_passe;
};

class Session;

// One connection task: its strand, its stop signal and abort flag.
struct Tache {
  explicit Tache(asio::io_context& ctx) : brin(asio::make_strand(ctx)), reveil(brin) {}

  Brin brin;
  std::atomic<bool> arret{false};    // the stop signal
  std::atomic<bool> abandon{false};  // aborted: the task touches no shared slot any more
  asio::steady_timer reveil;         // the wait between attempts (strand only)
  std::shared_ptr<Session> active;   // the attempt in progress (strand only)
  // Completed when the task has ended, or by the bound of a wait for that end
  // (see attendre_fin). Shared: the bound's timer may fire after the task has gone.
  const std::shared_ptr<EmplacementReponse> fin = std::make_shared<EmplacementReponse>();
};

// Waits for the end of `t`, `borne` at most; true when it ended. The end and
// the bound complete one slot, so the wait ends once, by whichever comes first,
// even when both come at the same moment on two threads of the runtime.
asio::awaitable<bool> attendre_fin(std::shared_ptr<Tache> t, std::chrono::milliseconds borne);

}  // namespace interne

using namespace interne;

// --- The client's slots ----------------------------------------------------------

struct ObsClient::Etat {
  Etat(Reglages r, asio::io_context& c) : reglages(std::move(r)), contexte(c) {}

  const Reglages reglages;
  asio::io_context& contexte;  // the connection thread's (owned by ObsClient::Fil)

  std::mutex m_tache;
  std::shared_ptr<Tache> tache;  // signal_arret and tache_connexion

  // The connection's state: whether one serves, and its outgoing queue.
  mutable std::mutex m_lien;
  bool drapeau_connecte = false;
  std::shared_ptr<FileTrames> emetteur_trames;

  // A connection starts serving with `file`; false when its task was aborted meanwhile.
  bool ouvrir_lien(const Tache& t, std::shared_ptr<FileTrames> file) {
    std::lock_guard l(m_lien);
    if (t.abandon) return false;
    emetteur_trames = std::move(file);
    drapeau_connecte = true;
    return true;
  }

  // The end of a connection, however it comes: not connected any more, its
  // queue closed and dropped (only when it is still `seulement`, if given),
  // every waiting request failed. Nothing when `t` was aborted: a newer task
  // owns the slots. False then.
  bool fermer_lien(const Tache* t, const FileTrames* seulement) {
    {
      std::lock_guard l(m_lien);
      if (t != nullptr && t->abandon) return false;
      drapeau_connecte = false;
      if (emetteur_trames && (seulement == nullptr || emetteur_trames.get() == seulement)) {
        emetteur_trames->fermer();
        emetteur_trames.reset();
      }
    }
    abandonner_requetes();
    return true;
  }

  // Each waiting request's reply slot, and the deadlines in the order the
  // requests were made (all share one time-out, so the oldest expires first).
  std::mutex m_attente;
  std::unordered_map<std::string, std::shared_ptr<EmplacementReponse>> requetes_en_attente;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> echeances;
  // Requests under way, from their queueing until their caller has read the
  // reply. A reply whose caller is not yet reading it is not in the table
  // any more, yet its caller sends again soon: only this count tells a lone
  // request from one of many.
  std::atomic<int> requetes_en_cours{0};

  std::mutex m_cible;
  std::optional<Cible> cible_connexion;

  std::mutex m_abonnes;
  std::vector<std::weak_ptr<AbonnementImpl>> abonnes;
  std::vector<std::weak_ptr<RappelEvenements>> rappels_evenements;
  std::vector<std::weak_ptr<ObsClient::RappelConnexion>> rappels_connexion;

  void signaler(const ObsClient::ChangementConnexion& c) {
    std::vector<std::shared_ptr<ObsClient::RappelConnexion>> cibles;
    {
      std::lock_guard l(m_abonnes);
      std::erase_if(rappels_connexion, [](const auto& w) { return w.expired(); });
      for (auto& w : rappels_connexion)
        if (auto r = w.lock()) cibles.push_back(std::move(r));
    }
    for (auto& r : cibles) (*r)(c);
  }

  // Every waiting request fails with REQUETE_ANNULEE.
  void abandonner_requetes() {
    std::unordered_map<std::string, std::shared_ptr<EmplacementReponse>> pris;
    {
      std::lock_guard l(m_attente);
      pris.swap(requetes_en_attente);
      echeances.clear();
    }
    for (auto& [id, emplacement] : pris) emplacement->abandonner();
  }

  // Requests whose time is up get the time-out.
  void expirer_requetes(std::chrono::steady_clock::time_point maintenant) {
    std::vector<std::shared_ptr<EmplacementReponse>> expirees;
    {
      std::lock_guard l(m_attente);
      while (!echeances.empty() && echeances.front().first <= maintenant) {
        auto it = requetes_en_attente.find(echeances.front().second);
        if (it != requetes_en_attente.end()) {
          expirees.push_back(std::move(it->second));
          requetes_en_attente.erase(it);
        }
        echeances.pop_front();
      }
    }
    for (auto& c : expirees) c->completer(asio::error::timed_out);
  }

  void livrer_aux_abonnes(const DonneesEvenement& ev) {
    std::vector<std::shared_ptr<AbonnementImpl>> cibles;
    std::vector<std::shared_ptr<RappelEvenements>> rappels;
    {
      std::lock_guard l(m_abonnes);
      std::erase_if(abonnes, [](const auto& w) { return w.expired(); });
      std::erase_if(rappels_evenements, [](const auto& w) { return w.expired(); });
      for (auto& w : abonnes)
        if (auto a = w.lock(); a && a->veut(ev.eventType)) cibles.push_back(std::move(a));
      for (auto& w : rappels_evenements)
        if (auto r = w.lock(); r && r->veut(ev.eventType)) rappels.push_back(std::move(r));
    }
    for (auto& a : cibles) a->livrer(ev);
    for (auto& r : rappels) r->rappel(ev);
  }
};

namespace interne {

using Etat = ObsClient::Etat;

// Asks the task to stop and abandons it: it wakes at once, sends a Close frame
// if it is serving, and ends without touching the client's slots.
void arreter_tache(const std::shared_ptr<Tache>& t);

// A frame OBS sent as an event: delivered to the subscribers.
void traiter_evenement(const json& d, Etat& etat);

// One connection attempt and, once identified, its service.
class Session : public std::enable_shared_from_this<Session> {
 public:
  virtual ~Session() = default;
  // Runs the connection from the first byte to its end: an error while it is
  // being established, success once an established connection has ended.
  virtual asio::awaitable<Ou<void>> executer() = 0;
  // The stop signal (strand only).
  virtual void arreter() = 0;
};

// The TLS settings of a wss:// connection (system store, plus the test CA).
Ou<std::unique_ptr<ssl::context>> contexte_tls(const Reglages& r);
// A session for `adresse`: TLS when `ctx` is given.
std::shared_ptr<Session> nouvelle_session(std::shared_ptr<Etat> e, std::shared_ptr<Tache> t, AdresseWs adresse,
                                          ChaineSecrete mdp, std::unique_ptr<ssl::context> ctx);

// The task's loop: attempts, service, waits of 1, 2, 4... 30 units between attempts.
asio::awaitable<void> boucle_connexion_avec_reconnexion(std::shared_ptr<Etat> e, std::shared_ptr<Tache> t);

}  // namespace interne

}  // namespace kivo::obs
