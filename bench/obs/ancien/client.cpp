// Frozen copy for bench_obs_requetes (see client.h): main at a3b5d05, renamed.
#include "client.h"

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
#include <boost/asio/experimental/concurrent_channel.hpp>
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
#include "json_strict.h"
#include "coquille/application.h"
#include "coquille/contexte.h"
#include "execution/runtime.h"
#include "adresse.h"

namespace kivo::ancien::obs {

std::atomic<std::uint64_t> COMPTEUR_REQUETE{1};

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
using CanalEvenements = asio::experimental::concurrent_channel<void(error_code, DonneesEvenement)>;

// A duration in seconds as the texts show it: "10", or "0.05" for a test's short one.
std::string en_secondes(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000);
  std::string s = std::to_string(static_cast<double>(d.count()) / 1000.0);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

json etat_connexion(const char* etat, std::optional<std::string> erreur = std::nullopt) {
  return json{{"etat", etat}, {"erreur", erreur ? json(*erreur) : json(nullptr)}};
}

// Texts of a failed attempt that only say OBS is not there (yet): retried
// without bothering the user.
bool seulement_injoignable(std::string_view texte) {
  for (std::string_view marque : {"Impossible de joindre OBS", "Connexion WebSocket échouée", "Connexion fermée par OBS",
                                  "os error 10061", "connection refused"})
    if (texte.find(marque) != std::string_view::npos) return true;
  return false;
}

// A peer's text quoted in an error, bounded so that a huge garbage frame does
// not become a huge event (cut on a UTF-8 character boundary).
std::string extrait(std::string_view texte, std::size_t max = 200) {
  if (texte.size() <= max) return std::string(texte);
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(texte[n]) & 0xC0) == 0x80) --n;
  return std::string(texte.substr(0, n)) + "…";
}

// The outgoing queue of one connection: unbounded, never blocks the sender;
// only the connection's writer reads it. Pushing a frame wakes the writer by
// dispatching onto the connection's strand: senders run on the connection
// thread, so the write starts at once.
class FileTrames {
 public:
  explicit FileTrames(std::function<void()> reveil) : reveil_(std::move(reveil)) {}

  // False once the connection has ended: the frame was not queued.
  bool pousser(std::string trame) {
    {
      std::lock_guard l(m_);
      if (fermee_) return false;
      file_.push_back(std::move(trame));
    }
    reveil_();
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

// The one-shot reply slot of a waiting request, completed once: by its reply,
// by its time-out, or by the end of the connection.
class EmplacementReponse {
 public:
  // The reply frame as it came: the waiter reads it in its own thread.
  using Signature = void(error_code, std::string);

  void completer(error_code ec, std::string r = {}) {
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
    // Dispatched, not posted: the waiter's part on the connection thread
    // resumes right there as the reply is read, without a detour through the
    // thread's queue.
    auto ex = asio::get_associated_executor(h);
    asio::dispatch(ex, [h = std::move(h), ec, r = std::move(r)]() mutable { std::move(h)(ec, std::move(r)); });
  }
  // The connection has ended without a reply.
  void abandonner() { completer(asio::experimental::error::channel_closed); }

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
  std::optional<std::pair<error_code, std::string>> resultat_;
  // In an optional: Boost 1.81's move assignment of any_completion_handler
  // recurses without end; only its construction is used.
  std::optional<asio::any_completion_handler<Signature>> attente_;
};

class AbonnementImpl final : public ObsClient::Abonnement {
 public:
  AbonnementImpl(std::vector<std::string> types, const asio::any_io_executor& ex)
      : types_(std::move(types)), canal_(ex, 64) {}

  bool veut(const std::string& type) const { return std::find(types_.begin(), types_.end(), type) != types_.end(); }
  void livrer(const DonneesEvenement& e) { canal_.try_send(error_code{}, e); }

  asio::awaitable<std::optional<DonneesEvenement>> suivant(std::chrono::milliseconds delai) override {
    asio::steady_timer minuterie(co_await asio::this_coro::executor, delai);
    auto r = co_await (canal_.async_receive(en_tuple) || minuterie.async_wait(en_tuple));
    if (r.index() != 0) co_return std::nullopt;
    auto& [ec, ev] = std::get<0>(r);
    if (ec) co_return std::nullopt;
    co_return std::move(ev);
  }

 private:
  std::vector<std::string> types_;
  CanalEvenements canal_;
};

struct Cible {
  AdresseWs adresse;
  ChaineSecrete mot_de_passe;
};

class Session;

// One connection task: its strand, its stop signal and abort flag.
struct Tache {
  explicit Tache(asio::io_context& ctx) : brin(asio::make_strand(ctx)), reveil(brin), fin(brin, 1) {}

  Brin brin;
  std::atomic<bool> arret{false};    // the stop signal
  std::atomic<bool> abandon{false};  // aborted: the task touches no shared slot any more
  asio::steady_timer reveil;         // the wait between attempts (strand only)
  std::shared_ptr<Session> active;   // the attempt in progress (strand only)
  asio::experimental::concurrent_channel<void(error_code)> fin;  // signalled when the task has ended
};

}  // namespace interne

using namespace interne;

// --- The client's slots ----------------------------------------------------------

struct ObsClient::Etat {
  Etat(Reglages r, asio::io_context& c) : reglages(std::move(r)), contexte(c) {}

  const Reglages reglages;
  asio::io_context& contexte;  // the connection thread's (owned by ObsClient::Fil)

  std::mutex m_tache;
  std::shared_ptr<Tache> tache;  // signal_arret and tache_connexion

  mutable std::mutex m_drapeau;
  bool drapeau_connecte = false;

  std::mutex m_emetteur;
  std::shared_ptr<FileTrames> emetteur_trames;

  // Each waiting request's reply slot, and the deadlines in the order the
  // requests were made (all share one time-out, so the oldest expires first).
  std::mutex m_attente;
  std::unordered_map<std::string, std::shared_ptr<EmplacementReponse>> requetes_en_attente;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> echeances;

  std::mutex m_cible;
  std::optional<Cible> cible_connexion;

  std::mutex m_abonnes;
  std::vector<std::weak_ptr<AbonnementImpl>> abonnes;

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
    {
      std::lock_guard l(m_abonnes);
      std::erase_if(abonnes, [](const auto& w) { return w.expired(); });
      for (auto& w : abonnes)
        if (auto a = w.lock(); a && a->veut(ev.eventType)) cibles.push_back(std::move(a));
    }
    for (auto& a : cibles) a->livrer(ev);
  }
};

namespace interne {

using Etat = ObsClient::Etat;

// Asks the task to stop and abandons it: it wakes at once, sends a Close frame
// if it is serving, and ends without touching the client's slots.
void arreter_tache(const std::shared_ptr<Tache>& t);

// --- Events ------------------------------------------------------------------------

void traiter_evenement(coquille::Application& app, const json& d, Etat& etat) {
  auto ev = lire_evenement(d);
  if (!ev) {
    spdlog::warn("[OBS] Événement illisible : {}", json_strict::texte_json(d));
    return;
  }
  spdlog::info("[OBS] Événement reçu : {}", ev->eventType);
  etat.livrer_aux_abonnes(*ev);

  const std::string& type = ev->eventType;
  auto donnees = [&] { return json_strict::texte_json(ev->eventData); };
  if (type == "CurrentProgramSceneChanged") {
    auto s = lire_scene_change(ev->eventData);
    if (!s) {
      spdlog::warn("[OBS] CurrentProgramSceneChanged : données illisibles : {}", donnees());
      return;
    }
    spdlog::info("[OBS] Changement scène → {}", s->sceneName);
    app.emettre("obs:scene-change", json{{"nomScene", s->sceneName}});
    spdlog::info("[OBS] Scène active : {}", s->sceneName);
  } else if (type == "CurrentProfileChanged") {
    const json& data = ev->eventData;
    auto it = data.is_object() ? data.find("profileName") : data.end();
    if (!data.is_object() || it == data.end() || !it->is_string()) {
      spdlog::warn("[OBS] CurrentProfileChanged : données illisibles : {}", donnees());
      return;
    }
    const auto& nom = it->get_ref<const std::string&>();
    spdlog::info("[OBS] Profil actif → {}", nom);
    app.emettre("obs:profil-change", json{{"nomProfil", nom}});
  } else if (type == "SceneListChanged") {
    app.emettre("obs:scenes-modifiees", json::object());
  } else if (type == "StreamStateChanged") {
    auto s = lire_stream_state(ev->eventData);
    if (!s) {
      spdlog::warn("[OBS] StreamStateChanged : données illisibles : {}", donnees());
      return;
    }
    spdlog::info("[OBS] Stream state → actif={}, etat={}, duree={}s", s->outputActive, s->outputState,
                 s->outputDuration);
    app.emettre("obs:stream-change", json{{"actif", s->outputActive},
                                          {"etat", s->outputState},
                                          {"octets", s->outputBytes},
                                          {"duree", s->outputDuration}});
  } else if (type == "RecordStateChanged") {
    auto s = lire_record_state(ev->eventData);
    if (!s) {
      spdlog::warn("[OBS] RecordStateChanged : données illisibles : {}", donnees());
      return;
    }
    // obs-websocket reports a paused recording as not active; its output
    // still runs, and the front end must not show it as stopped.
    const bool actif = s->outputActive || s->outputState == "OBS_WEBSOCKET_OUTPUT_PAUSED";
    spdlog::info("[OBS] Record state → actif={}, etat={}, chemin={}", actif, s->outputState, s->outputPath);
    app.emettre("obs:record-change", json{{"actif", actif},
                                          {"etat", s->outputState},
                                          {"chemin", s->outputPath},
                                          {"octets", s->outputBytes},
                                          {"duree", s->outputDuration}});
  } else {
    spdlog::debug("[OBS] Événement {} ignoré", type);
  }
}

// --- One connection ------------------------------------------------------------------

class Session : public std::enable_shared_from_this<Session> {
 public:
  virtual ~Session() = default;
  // Runs the connection from the first byte to its end: an error while it is
  // being established, success once an established connection has ended.
  virtual asio::awaitable<Ou<void>> executer() = 0;
  // The stop signal (strand only).
  virtual void arreter() = 0;
};

std::string description_close(const websocket::close_reason& r) {
  if (r.code == websocket::close_code::none) return "sans raison";
  return "code=" + std::to_string(r.code) + ", reason=" + std::string(r.reason.data(), r.reason.size());
}

bool fin_de_flux(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == ssl::error::stream_truncated ||
         ec == beast::error::timeout;
}

template <class Flux>
class SessionWs final : public Session {
 public:
  SessionWs(std::shared_ptr<Etat> e, std::shared_ptr<Tache> t, coquille::Application& app, AdresseWs adresse,
            ChaineSecrete mdp, std::unique_ptr<ssl::context> ctx)
      : e_(std::move(e)),
        t_(std::move(t)),
        app_(app),
        adresse_(std::move(adresse)),
        mdp_(std::move(mdp)),
        ctx_(std::move(ctx)),
        ws_(construire()),
        resolveur_(t_->brin),
        garde_(t_->brin),
        fermeture_forcee_(t_->brin),
        annonce_(t_->brin),
        balayage_(t_->brin) {}

  asio::awaitable<Ou<void>> executer() override {
    auto r = co_await etablir();
    garde_.cancel();
    if (!r) {
      fermer_brutalement();
      co_return erreur(r.error());
    }
    co_await servir();
    co_return Ou<void>{};
  }

  void arreter() override {
    if (phase_ != Phase::service) {
      resolveur_.cancel();
      fermer_brutalement();
      return;
    }
    // Serving: the writer sends the Close frame; OBS answers it at once, but
    // a peer that does not must not hold the task.
    pomper();
    annonce_.cancel();
    fermeture_forcee_.expires_after(std::chrono::milliseconds(250));
    fermeture_forcee_.async_wait([self = shared_from_this(), this](error_code ec) {
      if (!ec) fermer_brutalement();
    });
  }

 private:
  enum class Phase { connexion, poignee, service, fin };
  enum class Expiration { aucune, connexion, poignee };
  static constexpr bool avec_tls = !std::is_same_v<Flux, websocket::stream<beast::tcp_stream>>;

  Flux construire() {
    if constexpr (avec_tls)
      return Flux(t_->brin, *ctx_);
    else
      return Flux(t_->brin);
  }

  void fermer_brutalement() {
    error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  void armer_garde(std::chrono::milliseconds d, Expiration quoi) {
    garde_.expires_after(d);
    garde_.async_wait([self = shared_from_this(), this, quoi](error_code ec) {
      if (ec) return;
      expiration_ = quoi;
      resolveur_.cancel();
      fermer_brutalement();
    });
  }

  std::string texte_injoignable() const {
    return "Impossible de joindre OBS sur " + adresse_.texte +
           ". Vérifiez qu'OBS est lancé et que le WebSocket est activé (Outils → Paramètres du serveur "
           "WebSocket).";
  }
  std::string texte_delai_poignee() const {
    return "Timeout : OBS n'a pas terminé la connexion en " + en_secondes(e_->reglages.delai_poignee) +
           "s (pas de Hello ou d'Identified). Vérifiez que ce port est bien celui du serveur WebSocket d'OBS.";
  }

  // The error text of a failed step once the stop signal or the watchdog may
  // have closed the socket under it.
  std::optional<std::string> cause_imposee() const {
    if (t_->arret) return std::string("Déconnexion demandée");
    if (expiration_ == Expiration::connexion) return texte_injoignable();
    if (expiration_ == Expiration::poignee) return texte_delai_poignee();
    return std::nullopt;
  }

  asio::awaitable<Ou<void>> etablir() {
    spdlog::info("[OBS] Étape 1/4 : connexion TCP/WebSocket...");
    if (!adresse_.websocket())
      co_return erreur("Adresse non prise en charge : « " + adresse_.schema + ":// » (ws:// ou wss:// attendu)");
    if (t_->arret) co_return erreur("Déconnexion demandée");

    // TCP (and TLS), bounded: an address that drops packets would otherwise
    // hold the attempt for minutes.
    armer_garde(e_->reglages.delai_connexion, Expiration::connexion);
    auto [ec_r, points] =
        co_await resolveur_.async_resolve(adresse_.hote, std::to_string(adresse_.port), en_tuple);
    if (!ec_r) {
      auto [ec_c, _] = co_await beast::get_lowest_layer(ws_).async_connect(points, en_tuple);
      ec_r = ec_c;
    }
    if (ec_r) {
      if (t_->arret) co_return erreur("Déconnexion demandée");
      spdlog::error("[OBS] Connexion WebSocket échouée : {}",
                    expiration_ == Expiration::connexion ? std::string("délai dépassé") : ec_r.message());
      co_return erreur(texte_injoignable());
    }
    error_code ignore;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignore);

    if constexpr (avec_tls) {
      auto& flux_tls = ws_.next_layer();
      error_code ip_ec;
      asio::ip::make_address(adresse_.hote, ip_ec);
      if (ip_ec) SSL_set_tlsext_host_name(flux_tls.native_handle(), adresse_.hote.c_str());
      flux_tls.set_verify_mode(ssl::verify_peer);
      flux_tls.set_verify_callback(ssl::host_name_verification(adresse_.hote));
      auto [ec_t] = co_await flux_tls.async_handshake(ssl::stream_base::client, en_tuple);
      if (ec_t) {
        if (auto c = cause_imposee()) co_return erreur(*c);
        spdlog::error("[OBS] Négociation TLS échouée : {}", ec_t.message());
        co_return erreur("Connexion TLS à " + adresse_.texte + " refusée : certificat ou nom d'hôte non vérifié (" +
                         ec_t.message() + ")");
      }
    }

    // From the upgrade to Identified, one watchdog: a server that accepts the
    // connection and never speaks must not leave the attempt pending.
    phase_ = Phase::poignee;
    armer_garde(e_->reglages.delai_poignee, Expiration::poignee);
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout delais{};
    delais.handshake_timeout = websocket::stream_base::none();
    delais.idle_timeout = e_->reglages.delai_inactivite;
    delais.keep_alive_pings = true;
    ws_.set_option(delais);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::user_agent, coquille::NOM_PRODUIT); }));
    ws_.read_message_max(16 * 1024 * 1024);
    ws_.auto_fragment(false);
    // The frames' masks need no secrecy towards OBS: the fast generator will do.
    ws_.secure_prng(false);
    ws_.control_callback([](websocket::frame_type type, beast::string_view) {
      if (type == websocket::frame_type::ping)
        spdlog::debug("[OBS] Ping reçu pendant handshake");
      else if (type == websocket::frame_type::pong)
        spdlog::warn("[OBS] Message non géré");
    });

    std::string hote = adresse_.hote.find(':') != std::string::npos ? "[" + adresse_.hote + "]" : adresse_.hote;
    hote += ":" + std::to_string(adresse_.port);
    auto [ec_h] = co_await ws_.async_handshake(hote, adresse_.cible, en_tuple);
    if (ec_h) {
      if (auto c = cause_imposee()) co_return erreur(*c);
      if (fin_de_flux(ec_h)) {
        spdlog::error("[OBS] Connexion WebSocket échouée : {}", ec_h.message());
        co_return erreur(texte_injoignable());
      }
      spdlog::error("[OBS] Mise à niveau WebSocket refusée : {}", ec_h.message());
      co_return erreur("Le serveur " + adresse_.texte + " a refusé la connexion WebSocket (" + ec_h.message() +
                       "). Est-ce bien le serveur WebSocket d'OBS ?");
    }
    spdlog::info("[OBS] Étape 1/4 : WebSocket connecté ✓");
    spdlog::info("[OBS] Étape 2/4 : attente du Hello...");

    auto hello = co_await attendre_message();
    if (!hello) co_return erreur(hello.error());
    spdlog::info("[OBS] Hello reçu (op={})", hello->op);
    auto donnees = lire_hello(hello->d);
    if (!donnees) {
      spdlog::error("[OBS] Hello invalide : {}", donnees.error());
      co_return erreur("Hello invalide : " + donnees.error());
    }
    const bool auth_requise = donnees->authentication.has_value();
    spdlog::info("[OBS] Authentification requise : {}", auth_requise);
    spdlog::info("[OBS] Étape 3/4 : identification...");

    std::string reponse_auth;
    if (auth_requise) {
      if (mdp_.vide())
        co_return erreur(
            "OBS requiert un mot de passe. Dans OBS : Outils → Paramètres du serveur WebSocket → cochez 'Activer "
            "l'authentification' pour voir le Server Secret, ou décochez-la pour désactiver l'auth.");
      reponse_auth = calculer_auth(mdp_, donnees->authentication->salt, donnees->authentication->challenge);
    } else if (!mdp_.vide()) {
      spdlog::warn("[OBS] Mot de passe fourni mais OBS n'en requiert pas");
    }
    mdp_.effacer();

    std::string identify = R"({"op":1,"d":{"rpcVersion":1,"eventSubscriptions":65535)";
    if (auth_requise) identify += R"(,"authentication":")" + reponse_auth + "\"";
    identify += "}}";
    effacer_chaine(reponse_auth);
    spdlog::info("[OBS] Envoi Identify (op={}, auth={})", op::identify, auth_requise ? "oui [REDACTÉ]" : "non");
    auto [ec_i, n_i] = co_await ws_.async_write(asio::buffer(identify), en_tuple);
    effacer_chaine(identify);
    if (ec_i) {
      if (auto c = cause_imposee()) co_return erreur(*c);
      co_return erreur("Envoi identifiant échoué : " + ec_i.message());
    }

    spdlog::info("[OBS] Étape 4/4 : attente de Identified...");
    auto reponse = co_await attendre_message();
    if (!reponse) co_return erreur(reponse.error());
    spdlog::info("[OBS] Réponse reçue (op={})", reponse->op);
    if (reponse->op != op::identified) {
      std::string texte =
          reponse->op == op::hello
              ? std::string("OBS a renvoyé un Hello — l'identification a été rejetée. Vérifiez le mot de passe "
                            "(Server Secret).")
              : "Réponse inattendue (op " + std::to_string(reponse->op) + "), attendu op 2 (Identified). Données : " +
                    extrait(json_strict::texte_json(reponse->d));
      spdlog::error("[OBS] Identification échouée : {}", texte);
      co_return erreur(texte);
    }
    spdlog::info("[OBS] Identifié avec succès ✓");
    ws_.control_callback();
    co_return Ou<void>{};
  }

  // One message of the handshake.
  asio::awaitable<Ou<ReponseObs>> attendre_message() {
    for (;;) {
      beast::flat_buffer tampon;
      auto [ec, n] = co_await ws_.async_read(tampon, en_tuple);
      if (ec) {
        if (auto c = cause_imposee()) co_return erreur(*c);
        if (ec == websocket::error::closed) {
          auto d = description_close(ws_.reason());
          spdlog::error("[OBS] Close frame reçu : {}", d);
          co_return erreur("OBS a fermé la connexion (" + d + ")");
        }
        if (fin_de_flux(ec)) {
          spdlog::error("[OBS] Flux fermé (None)");
          co_return erreur("Connexion fermée par OBS");
        }
        spdlog::error("[OBS] Erreur WebSocket : {}", ec.message());
        co_return erreur("Erreur WebSocket : " + ec.message());
      }
      if (!ws_.got_text()) {
        spdlog::warn("[OBS] Message binaire reçu : {} octets (inattendu)", n);
        continue;
      }
      std::string_view texte(static_cast<const char*>(tampon.data().data()), tampon.size());
      spdlog::info("[OBS] Message texte reçu : {} octets", texte.size());
      auto m = lire_trame(texte);
      if (!m) co_return erreur("Message OBS invalide : " + m.error() + " — texte : " + extrait(texte));
      co_return std::move(*m);
    }
  }

  asio::awaitable<void> servir() {
    std::weak_ptr<Session> faible = shared_from_this();
    file_ = std::make_shared<FileTrames>([faible, brin = t_->brin] {
      asio::dispatch(brin, [faible] {
        if (auto s = faible.lock()) static_cast<SessionWs&>(*s).pomper();
      });
    });
    {
      std::lock_guard l(e_->m_emetteur);
      if (t_->abandon) co_return;
      e_->emetteur_trames = file_;
    }
    {
      std::lock_guard l(e_->m_drapeau);
      if (t_->abandon) co_return;
      e_->drapeau_connecte = true;
    }
    phase_ = Phase::service;
    // A stop that came during the handshake closed the socket; one that came
    // in between is seen by the writer at once.
    pomper();

    co_await (lire() && annoncer() && balayer());

    phase_ = Phase::fin;
    fermeture_forcee_.cancel();
    fermer_brutalement();
    // The end of an established connection.
    if (!t_->abandon) {
      {
        std::lock_guard l(e_->m_drapeau);
        if (!t_->abandon) e_->drapeau_connecte = false;
      }
      {
        std::lock_guard l(e_->m_emetteur);
        if (!t_->abandon && e_->emetteur_trames == file_) e_->emetteur_trames.reset();
      }
      if (!t_->abandon) e_->abandonner_requetes();
    }
  }

  // "connecte" once the pause after Identified is over, if the connection still stands.
  asio::awaitable<void> annoncer() {
    if (!termine_) {
      annonce_.expires_after(e_->reglages.pause_identifie);
      co_await annonce_.async_wait(en_tuple);
    }
    if (termine_ || t_->arret || t_->abandon) co_return;
    app_.emettre("obs:connexion", etat_connexion("connecte"));
  }

  // The requests' time-outs, checked a few times per time-out period.
  asio::awaitable<void> balayer() {
    const auto pas = std::clamp(e_->reglages.delai_requete / 20, std::chrono::milliseconds(5),
                                std::chrono::milliseconds(250));
    while (!termine_) {
      balayage_.expires_after(pas);
      co_await balayage_.async_wait(en_tuple);
      if (termine_ || t_->abandon) break;
      e_->expirer_requetes(std::chrono::steady_clock::now());
    }
  }

  asio::awaitable<void> lire() {
    beast::flat_buffer tampon;
    for (;;) {
      auto [ec, n] = co_await ws_.async_read(tampon, en_tuple);
      if (ec) {
        if (t_->arret) {
          // Our own Close frame was answered, or the socket was closed for the stop.
        } else if (ec == websocket::error::closed) {
          spdlog::warn("[OBS] Close frame reçu : {}", description_close(ws_.reason()));
        } else if (fin_de_flux(ec)) {
          spdlog::info("[OBS] Connexion fermée par OBS");
        } else {
          spdlog::error("[OBS] Erreur WebSocket : {}", ec.message());
        }
        break;
      }
      if (ws_.got_text()) {
        traiter_message(std::string_view(static_cast<const char*>(tampon.data().data()), tampon.size()));
      }
      tampon.consume(tampon.size());
    }
    termine_ = true;
    annonce_.cancel();
    balayage_.cancel();
    file_->fermer();
  }

 public:
  // The writer (strand only): one frame at a time, then the next queued one;
  // the Close frame once stopped and drained.
  void pomper() {
    if (ecriture_en_cours_ || termine_ || close_envoye_ || !file_) return;
    const bool ouverte = file_->prendre(lot_);
    if (lot_.empty()) {
      if (!ouverte) return;
      if (t_->arret) {
        spdlog::info("[OBS] Déconnexion demandée");
        close_envoye_ = true;
        ecriture_en_cours_ = true;
        ws_.async_close(websocket::close_reason{}, [self = shared_from_this(), this](error_code) {
          ecriture_en_cours_ = false;
          fermer_brutalement();
        });
      }
      return;
    }
    ecriture_en_cours_ = true;
    ws_.async_write(asio::buffer(lot_.front()), [self = shared_from_this(), this](error_code ec, std::size_t) {
      ecriture_en_cours_ = false;
      lot_.pop_front();
      if (ec) {
        if (!termine_ && !t_->arret) spdlog::error("[OBS] Erreur envoi message : {}", ec.message());
        lot_.clear();
        fermer_brutalement();
        return;
      }
      pomper();
    });
  }

 private:
  void traiter_message(std::string_view texte) {
    // A reply to a waiting request goes to its waiter as it came, found by a
    // quick look at its id: reading it in full is the waiter's work, on its
    // own thread, so that this thread only moves frames.
    if (auto id = identifiant_reponse(texte)) {
      std::shared_ptr<EmplacementReponse> attente;
      {
        std::lock_guard l(e_->m_attente);
        auto it = e_->requetes_en_attente.find(std::string(*id));
        if (it != e_->requetes_en_attente.end()) {
          attente = std::move(it->second);
          e_->requetes_en_attente.erase(it);
        }
      }
      if (attente) {
        attente->completer(error_code{}, std::string(texte));
        return;
      }
    }
    auto m = lire_trame(texte);
    if (!m) return;
    if (m->op == op::request_response) {
      // No waiter (it timed out, or the id was never ours): dropped.
      auto r = lire_reponse_requete(m->d);
      if (r)
        spdlog::debug("[OBS] Réponse requête {} (id={}) : result={}", r->requestType, r->requestId,
                      r->requestStatus.result);
    } else if (m->op == op::event) {
      if (t_->abandon) return;
      traiter_evenement(app_, m->d, *e_);
    } else {
      spdlog::debug("[OBS] Message OBS op {} ignoré", m->op);
    }
  }

  std::shared_ptr<Etat> e_;
  std::shared_ptr<Tache> t_;
  coquille::Application& app_;
  AdresseWs adresse_;
  ChaineSecrete mdp_;
  std::unique_ptr<ssl::context> ctx_;
  Flux ws_;
  tcp::resolver resolveur_;
  asio::steady_timer garde_;
  asio::steady_timer fermeture_forcee_;
  asio::steady_timer annonce_;
  Phase phase_ = Phase::connexion;
  Expiration expiration_ = Expiration::aucune;
  asio::steady_timer balayage_;
  std::shared_ptr<FileTrames> file_;
  std::deque<std::string> lot_;  // frames taken from the queue, being written
  bool ecriture_en_cours_ = false;
  bool close_envoye_ = false;
  bool termine_ = false;  // the reader has ended (strand only)
};

using SessionSimple = SessionWs<websocket::stream<beast::tcp_stream>>;
using SessionTls = SessionWs<websocket::stream<ssl::stream<beast::tcp_stream>>>;

Ou<std::unique_ptr<ssl::context>> contexte_tls(const Reglages& r) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return erreur("magasin de certificats système illisible : " + ec.message());
  if (r.fichier_ca) {
    ctx->load_verify_file(r.fichier_ca->string(), ec);
    if (ec) return erreur("fichier d'autorité illisible (" + r.fichier_ca->string() + ") : " + ec.message());
  }
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

// --- The reconnection loop -------------------------------------------------------------

asio::awaitable<void> boucle_connexion_avec_reconnexion(std::shared_ptr<Etat> e, std::shared_ptr<Tache> t,
                                                        coquille::Application& app) {
  int delai = 1;
  for (;;) {
    if (t->abandon) co_return;
    if (t->arret) {
      spdlog::info("[OBS] Arrêt demandé — fin de la boucle de reconnexion");
      break;
    }
    std::optional<Cible> cible;
    {
      std::lock_guard l(e->m_cible);
      if (e->cible_connexion)
        cible.emplace(Cible{e->cible_connexion->adresse, e->cible_connexion->mot_de_passe.copie()});
    }
    if (!cible) {
      spdlog::error("[OBS] Config manquante — arrêt");
      break;
    }
    app.emettre("obs:connexion", etat_connexion("en-cours"));

    Ou<void> r;
    std::unique_ptr<ssl::context> ctx;
    if (cible->adresse.tls()) {
      auto c = contexte_tls(e->reglages);
      if (!c)
        r = erreur("Connexion TLS impossible : " + c.error());
      else
        ctx = std::move(*c);
    }
    if (r) {
      std::shared_ptr<Session> s;
      if (cible->adresse.tls())
        s = std::make_shared<SessionTls>(e, t, app, cible->adresse, std::move(cible->mot_de_passe), std::move(ctx));
      else
        s = std::make_shared<SessionSimple>(e, t, app, cible->adresse, std::move(cible->mot_de_passe), nullptr);
      t->active = s;
      if (t->arret) s->arreter();
      r = co_await s->executer();
      t->active.reset();
    }
    if (t->abandon) co_return;

    if (r) {
      if (t->arret) break;
      spdlog::info("[OBS] Connexion perdue — reconnexion dans {}s", delai);
    } else {
      spdlog::error("[OBS] Erreur connexion : {} — reconnexion dans {}s", r.error(), delai);
      if (!seulement_injoignable(r.error())) app.emettre("obs:connexion", etat_connexion("erreur", r.error()));
    }

    if (t->arret) break;
    t->reveil.expires_after(delai * e->reglages.unite_reconnexion);
    co_await t->reveil.async_wait(en_tuple);
    if (t->abandon) co_return;
    if (t->arret) break;
    delai = std::min(delai * 2, 30);
  }

  // The loop ends by itself.
  {
    std::lock_guard l(e->m_drapeau);
    if (t->abandon) co_return;
    e->drapeau_connecte = false;
  }
  {
    std::lock_guard l(e->m_emetteur);
    if (t->abandon) co_return;
    if (e->emetteur_trames) e->emetteur_trames->fermer();
    e->emetteur_trames.reset();
  }
  e->abandonner_requetes();
  app.emettre("obs:connexion", etat_connexion("deconnecte"));
}

void arreter_tache(const std::shared_ptr<Tache>& t) {
  t->arret = true;
  t->abandon = true;
  asio::post(t->brin, [t] {
    t->reveil.cancel();
    if (t->active) t->active->arreter();
  });
}

}  // namespace interne

// --- ObsClient -----------------------------------------------------------------------

std::string calculer_auth(const ChaineSecrete& mot_de_passe, std::string_view salt, std::string_view challenge) {
  std::string a;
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
  asio::executor_work_guard<asio::io_context::executor_type> garde{contexte.get_executor()};
  std::thread fil;

  Fil() {
    fil = std::thread([this] {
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
  std::lock_guard l(e_->m_drapeau);
  return e_->drapeau_connecte;
}

asio::awaitable<Ou<void>> ObsClient::connecter(std::string url, ChaineSecrete mot_de_passe,
                                              coquille::Application& app) {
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
  app.emettre("obs:connexion", etat_connexion("en-cours"));
  asio::co_spawn(t->brin, boucle_connexion_avec_reconnexion(e_, t, app), [t](std::exception_ptr ex) {
    if (ex) {
      try {
        std::rethrow_exception(ex);
      } catch (const std::exception& err) {
        spdlog::error("[OBS] Tâche de connexion terminée par une exception : {}", err.what());
      } catch (...) {
        spdlog::error("[OBS] Tâche de connexion terminée par une exception inconnue");
      }
    }
    t->fin.try_send(error_code{});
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
    asio::steady_timer borne(co_await asio::this_coro::executor, std::chrono::seconds(2));
    co_await (t->fin.async_receive(en_tuple) || borne.async_wait(en_tuple));
  }
  {
    std::lock_guard l(e_->m_emetteur);
    if (e_->emetteur_trames) e_->emetteur_trames->fermer();
    e_->emetteur_trames.reset();
  }
  {
    std::lock_guard l(e_->m_drapeau);
    e_->drapeau_connecte = false;
  }
  e_->abandonner_requetes();
}

asio::awaitable<Ou<json>> ObsClient::envoyer_requete(std::string type, json donnees) {
  auto r = co_await envoyer_requete_detaillee(std::move(type), std::move(donnees));
  if (!r) co_return erreur(std::move(r.error().texte));
  co_return std::move(*r);
}

namespace interne {

// The part of a request that runs on the connection thread: parking the slot,
// queueing the frame, waiting. Gives the reply frame as it came.
asio::awaitable<std::expected<std::string, ObsClient::Echec>> attendre_reponse(std::shared_ptr<ObsClient::Etat> e_,
                                                                                std::string id, std::string trame) {
  using Echec = ObsClient::Echec;
  using Retour = std::expected<std::string, Echec>;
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
    std::lock_guard l(e_->m_emetteur);
    if (!e_->emetteur_trames) {
      retirer();
      co_return Retour(std::unexpect, Echec{NON_CONNECTE, 0});
    }
    if (!e_->emetteur_trames->pousser(std::move(trame))) {
      retirer();
      co_return Retour(std::unexpect, Echec{CONNEXION_FERMEE, 0});
    }
  }

  // The connection completes the slot: with the reply, with the time-out, or
  // by closing it when the connection ends.
  auto [ec, texte] = co_await canal->attendre(en_tuple);
  if (ec == asio::error::timed_out)
    co_return Retour(std::unexpect,
                     Echec{"Timeout : OBS n'a pas répondu en " + en_secondes(e_->reglages.delai_requete) + "s", 0});
  if (ec) co_return Retour(std::unexpect, Echec{REQUETE_ANNULEE, 0});
  co_return std::move(texte);
}

}  // namespace interne

asio::awaitable<std::expected<json, ObsClient::Echec>> ObsClient::envoyer_requete_detaillee(std::string type,
                                                                                             json donnees) {
  using Retour = std::expected<json, Echec>;
  if (!est_connecte()) co_return Retour(std::unexpect, Echec{NON_CONNECTE, 0});

  const std::uint64_t numero = COMPTEUR_REQUETE.fetch_add(1, std::memory_order_seq_cst);
  std::string id = "kivo-" + std::to_string(numero);
  std::string trame = ecrire_requete(type, id, donnees);

  auto texte = co_await asio::co_spawn(e_->contexte, interne::attendre_reponse(e_, id, std::move(trame)),
                                       asio::use_awaitable);
  if (!texte) co_return Retour(std::unexpect, std::move(texte.error()));

  // A reply that cannot be read fails its request at once rather than
  // leaving it to time out.
  auto m = lire_trame(*texte);
  if (!m) co_return Retour(std::unexpect, Echec{"Réponse d'OBS illisible (" + type + ") : " + m.error(), 0});
  auto reponse = lire_reponse_requete(m->d);
  if (m->op != op::request_response || !reponse || reponse->requestId != id)
    co_return Retour(std::unexpect,
                     Echec{"Réponse d'OBS illisible (" + type + ") : " +
                               (!reponse ? reponse.error() : std::string("enveloppe inattendue")),
                           0});
  if (!reponse->requestStatus.result)
    co_return Retour(std::unexpect, Echec{"Requête " + reponse->requestType + " échouée : " +
                                              reponse->requestStatus.comment.value_or(std::string{}),
                                          reponse->requestStatus.code});
  co_return std::move(reponse->responseData);
}

std::shared_ptr<ObsClient::Abonnement> ObsClient::observer(std::vector<std::string> types_evenements) {
  auto a = std::make_shared<AbonnementImpl>(std::move(types_evenements), execution::runtime().get_executor());
  std::lock_guard l(e_->m_abonnes);
  e_->abonnes.push_back(a);
  return a;
}

}  // namespace kivo::ancien::obs
