#pragma once
// A fake obs-websocket 5 server on 127.0.0.1 for tests: a scripted handshake
// (Hello with or without authentication, a silent server, odd answers to
// Identify), replies chosen per request (any delay, any order, none at all,
// OBS failures), events, garbage frames and closes with codes. Optionally over
// TLS. Runs on its own thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace boost::asio {
class io_context;
}

namespace kivo::faux {

using json = nlohmann::json;

struct ReponseObsFaux {
  json donnees = nullptr;  // responseData (left out when null)
  bool succes = true;
  std::uint32_t code = 100;
  std::optional<std::string> commentaire;
  std::chrono::milliseconds attente{0};  // before answering (other replies may overtake it)
  bool sans_reponse = false;             // never answer
  std::optional<std::string> brut;       // this text frame instead of a reply

  static ReponseObsFaux ok(json donnees = nullptr);
  static ReponseObsFaux echec(std::uint32_t code, std::string commentaire);
};

// Called for every request with its type and requestData (null when absent).
using GestionnaireObs = std::function<ReponseObsFaux(const std::string& type, const json& donnees)>;

struct ScenarioPoignee {
  std::optional<std::string> mot_de_passe;  // authentication required when set
  std::string challenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";
  std::string salt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
  bool muet = false;                                  // accept the WebSocket, never speak
  std::optional<std::string> hello_brut;              // this text instead of the Hello
  bool hello_binaire = false;                         // a binary frame before the Hello
  std::optional<std::string> reponse_identify_brute;  // this text instead of Identified
  std::optional<std::pair<std::uint16_t, std::string>> fermer_apres_identify;  // a Close frame instead
};

struct OptionsTls {
  std::string certificat_pem;  // the server's chain
  std::string cle_pem;
};

class ServeurObsFaux {
 public:
  // Listens on 127.0.0.1 (a free port unless `port` is given); throws
  // std::runtime_error when it cannot.
  explicit ServeurObsFaux(ScenarioPoignee scenario = {}, std::optional<OptionsTls> tls = std::nullopt,
                          std::uint16_t port = 0);
  ~ServeurObsFaux();
  ServeurObsFaux(const ServeurObsFaux&) = delete;
  ServeurObsFaux& operator=(const ServeurObsFaux&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "ws://127.0.0.1:<port>" (or wss://)

  void scenario(ScenarioPoignee s);
  // Replaces the request handler. The default one answers GetVersion and
  // refuses anything else with code 204, as OBS does for unknown requests.
  void gestionnaire(GestionnaireObs g);

  // To every identified client.
  void evenement(const std::string& type, json donnees = nullptr);
  void envoyer_brut(std::string texte, bool binaire = false);
  void ping();
  void fermer(std::uint16_t code, std::string raison);  // Close frame to every client
  void couper();                                         // drops every connection, no Close frame

  // Stops listening (connections refused) and starts again on the same port.
  void suspendre_ecoute();
  void reprendre_ecoute();

  std::vector<json> requetes() const;     // every Request frame received, whole
  std::vector<json> identifies() const;   // every Identify frame received
  std::vector<std::string> textes_recus() const;  // every text frame received
  int connexions() const;                 // WebSocket connections accepted so far
  int identifiees() const;                // connections that got Identified
  int fermetures_recues() const;          // Close frames received from the client
  // Polls `condition` until it holds or `delai` has passed.
  static bool attendre(const std::function<bool()>& condition,
                       std::chrono::milliseconds delai = std::chrono::milliseconds(3000));

  struct Etat;

 private:
  std::unique_ptr<boost::asio::io_context> io_;
  std::shared_ptr<Etat> etat_;
};

}  // namespace kivo::faux
