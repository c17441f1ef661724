#pragma once
// Frozen copy, for bench_obs_requetes only: the OBS client and the JSON reader
// it used, as they stood on main at a3b5d05 (when the request path's targets
// were set), renamed into kivo::ancien. Never linked into the product.
// The single obs-websocket 5 client of the process. Every feature that talks
// to OBS Studio holds a shared handle to it and calls envoyer_requete; the
// connection task (one per connecter) performs the handshake, writes the
// queued requests, hands replies to their waiters and OBS events to the front
// end, and reconnects with a growing delay until deconnecter.
#include <atomic>
#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/chaine_secrete.h"
#include "commun/resultat.h"
#include "messages.h"

namespace kivo::coquille {
class Application;
}

namespace kivo::ancien::obs {

namespace asio = boost::asio;

// Timings, replaceable so that tests need not wait for real.
struct Reglages {
  std::chrono::milliseconds delai_requete{10000};   // a request's reply
  std::chrono::milliseconds pause_identifie{300};   // Identified -> "connecte"
  std::chrono::milliseconds unite_reconnexion{1000};  // waits are 1, 2, 4, 8, 16, 30 of these
  std::chrono::milliseconds delai_connexion{10000};  // TCP (and TLS) connect
  std::chrono::milliseconds delai_poignee{10000};    // WebSocket upgrade to Identified
  std::chrono::milliseconds delai_inactivite{30000};  // no data at all for this long: the link is dead
  std::chrono::milliseconds delai_confirmation{10000};  // a started or stopped output confirmed by OBS
  std::optional<std::filesystem::path> fichier_ca;  // an extra trusted CA for wss:// (tests)
};

// The request counter of the process: the first request is "kivo-1".
extern std::atomic<std::uint64_t> COMPTEUR_REQUETE;

// Texts the commands and the front end rely on.
inline constexpr const char* NON_CONNECTE = "Non connecté à OBS";
inline constexpr const char* CONNEXION_FERMEE = "Connexion OBS fermée";
inline constexpr const char* REQUETE_ANNULEE = "Requête annulée (connexion fermée)";

// The authentication answer of obs-websocket 5:
// base64(sha256(base64(sha256(password + salt)) + challenge)), 44 characters.
std::string calculer_auth(const ChaineSecrete& mot_de_passe, std::string_view salt, std::string_view challenge);

class ObsClient {
 public:
  struct Etat;  // the client's slots, shared with its connection task

  // A feature's view of OBS events (for instance to learn how a StartStream
  // ended), in OBS's order. Subscribe before sending the request it follows.
  class Abonnement {
   public:
    virtual ~Abonnement() = default;
    // The next event of the subscribed types, or none after `delai`.
    virtual asio::awaitable<std::optional<DonneesEvenement>> suivant(std::chrono::milliseconds delai) = 0;
  };

  static std::shared_ptr<ObsClient> nouveau();
  static std::shared_ptr<ObsClient> nouveau(Reglages reglages);
  ~ObsClient();
  ObsClient(const ObsClient&) = delete;
  ObsClient& operator=(const ObsClient&) = delete;

  // A connection has been identified by OBS and is running.
  bool est_connecte() const;

  // Stops any earlier connection, then starts the connection task for `url`.
  // Succeeds as soon as the task runs; OBS's answer comes as "obs:connexion"
  // events. The only error is "URL invalide : {}". `app` must outlive the
  // connection (the exit hook disconnects first).
  asio::awaitable<Ou<void>> connecter(std::string url, ChaineSecrete mot_de_passe, coquille::Application& app);

  // Stops the connection task; waiting requests fail with REQUETE_ANNULEE.
  // Emits no event. Never fails.
  asio::awaitable<void> deconnecter();

  // Sends one request and waits for its reply. Returns the reply's
  // responseData (null when OBS sent none), or the error text: NON_CONNECTE,
  // CONNEXION_FERMEE, REQUETE_ANNULEE, "Timeout : OBS n'a pas répondu en {}s",
  // or "Requête {} échouée : {}" when OBS reports a failure (the code is
  // available through envoyer_requete_detaillee).
  asio::awaitable<Ou<json>> envoyer_requete(std::string type, json donnees = nullptr);

  struct Echec {
    std::string texte;
    std::uint32_t code = 0;  // OBS's status code when OBS answered, 0 otherwise
  };
  asio::awaitable<std::expected<json, Echec>> envoyer_requete_detaillee(std::string type, json donnees = nullptr);

  std::shared_ptr<Abonnement> observer(std::vector<std::string> types_evenements);

  const Reglages& reglages() const;

 private:
  explicit ObsClient(Reglages reglages);
  std::shared_ptr<Etat> e_;
  // The connection's own thread: the socket, its reader and writer, and the
  // request path from queueing a frame to the reply run there, so that a
  // round trip costs no hand-over between the runtime's workers.
  struct Fil;
  std::unique_ptr<Fil> fil_;
};

// Status codes of obs-websocket 5 the features branch on.
namespace code {
inline constexpr std::uint32_t requete_inconnue = 204;  // UnknownRequestType: this OBS lacks it
inline constexpr std::uint32_t sortie_active = 500;     // OutputRunning
inline constexpr std::uint32_t sortie_inactive = 501;   // OutputNotRunning
inline constexpr std::uint32_t sortie_en_pause = 502;   // OutputPaused
inline constexpr std::uint32_t sortie_pas_en_pause = 503;  // OutputNotPaused
}  // namespace code

}  // namespace kivo::ancien::obs
