#pragma once
// The loopback broadcast server: the broadcast page and the front-end files,
// the media folder, the live state fanned out over /etat and the co-stream
// relay on /costream, for OBS browser sources and the preview window.
//
// One object, shared: created by the setup hook (touching nothing), started
// once, stopped by the exit hook. Pushes work in every state: they store and
// fan out to whoever is connected, and never wait.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "commun/resultat.h"
#include "commun/fichiers_embarques.h"
#include "serveur/canal.h"

namespace kivo::serveur {

namespace asio = boost::asio;

inline constexpr std::uint16_t PORT_PREFERE = 4321;
// Request bodies (POST /etat) and WebSocket messages.
inline constexpr std::size_t LIMITE_CORPS = 5 * 1024 * 1024;

// The slots of /etat, replayed in this order to a page that connects.
enum EmplacementEtat : std::size_t { EMPLACEMENT_SNAPSHOT = 0, EMPLACEMENT_OVERLAYS = 1, EMPLACEMENT_CHAT = 2 };

struct OptionsServeur {
  std::uint16_t port_prefere = PORT_PREFERE;
  // The front-end files; empty: the table embedded in the executable.
  std::span<const embarque::Entree> fichiers_front;
  std::chrono::milliseconds intervalle_ping{30000};
  // A WebSocket client from which nothing (not even a Pong) arrives for this
  // long is closed: it would otherwise hold its connection forever.
  std::chrono::milliseconds inactivite_max{75000};
  // How long `lsof` may take to name the holder of the preferred port.
  std::chrono::milliseconds delai_lsof{2000};
};

namespace reseau {
class Ecoute;
}

class ServeurDiffusion : public std::enable_shared_from_this<ServeurDiffusion> {
 public:
  static constexpr std::string_view NOM_SERVICE = "ServeurDiffusion";

  static std::shared_ptr<ServeurDiffusion> nouveau(std::optional<std::filesystem::path> dossier_front,
                                                   std::filesystem::path dossier_medias);
  static std::shared_ptr<ServeurDiffusion> nouveau(std::optional<std::filesystem::path> dossier_front,
                                                   std::filesystem::path dossier_medias, OptionsServeur options);
  ~ServeurDiffusion();
  ServeurDiffusion(const ServeurDiffusion&) = delete;
  ServeurDiffusion& operator=(const ServeurDiffusion&) = delete;

  // Creates the media folder, binds 127.0.0.1 (the preferred port, else a
  // free one) and starts serving. Always returns: the port or a French text.
  // A second call on a running server returns its port and does nothing.
  asio::awaitable<Ou<std::uint16_t>> demarrer();
  // Stops accepting and closes every connection; returns at once. Final.
  void arreter();

  std::optional<std::uint16_t> port() const;
  // "http://127.0.0.1:{p}/diffusion.html?role=diffusion&wsPort={p}", or the
  // relative "/diffusion.html?role=diffusion&wsPort=0" while not listening.
  std::string url_diffusion() const;
  std::optional<std::string> url_medias() const;

  // The pushes. `numero` is the push's arrival number (numero_arrivee());
  // 0 numbers it now. A push older than one of its kind already sent is
  // dropped, so a late one never replaces a newer state.
  void pousser_snapshot(json snapshot, std::uint64_t numero = 0);
  void pousser_overlays(json message, std::uint64_t numero = 0);  // {"__overlays": ...}
  void pousser_chat(json message, std::uint64_t numero = 0);      // {"__chat": ...}
  // Sent to the connected pages only, not stored.
  void pousser_input_viewer(json message, std::uint64_t numero = 0);  // {"__inputViewer": ...}
  // The gamepad reader's states, sent straight to the pages as
  // {"__inputViewer": {"etatManette": ...}} without the detour through the
  // dashboard. While one is held, the dashboard's input-viewer pushes carry
  // it instead of their own copy, which may be older; forgetting it (the
  // capture stopped) lets theirs through again. A push that would tell every
  // connected page only what it already holds (the dashboard echoing a
  // relayed press) is not sent: each press reaches a page once.
  void relayer_etat_manette(json etat);
  void oublier_etat_manette();
  // Where the gamepad reader runs best: the thread that writes to the first
  // /etat page, so that its relay goes out without waking another thread.
  static asio::io_context& contexte_relais();
  void envoyer_etat(json message);  // events such as {"__brask": ...}: never dropped

  json snapshot() const;
  json overlays() const;
  json chat() const;

  Canal& canal_etat() { return etat_; }
  Canal& canal_costream() { return costream_; }
  const std::filesystem::path& dossier_medias() const { return dossier_medias_; }
  const std::optional<std::filesystem::path>& dossier_front() const { return dossier_front_; }
  const OptionsServeur& options() const { return options_; }

 private:
  ServeurDiffusion(std::optional<std::filesystem::path> dossier_front, std::filesystem::path dossier_medias,
                   OptionsServeur options);

  const std::optional<std::filesystem::path> dossier_front_;
  const std::filesystem::path dossier_medias_;
  const OptionsServeur options_;
  Canal etat_;
  Canal costream_;
  std::mutex verrou_manette_;  // held from a substitution to its publication
  std::optional<json> etat_manette_;
  // The last input-viewer push sent, as the pages now hold it (the relayed
  // states written in), and the subscriptions made before it went out.
  std::optional<json> input_viewer_envoye_;
  std::uint64_t abonnements_avant_envoi_ = 0;

  std::atomic<bool> arrete_{false};
  std::atomic<bool> demarrage_{false};
  mutable std::mutex verrou_port_;
  std::optional<std::uint16_t> port_;
  std::mutex verrou_ecoute_;
  std::shared_ptr<reseau::Ecoute> ecoute_;
};

}  // namespace kivo::serveur
