#pragma once
// One connect's reconnection loop: sessions over the chat's secure WebSocket
// one after another, the waits between them (1, 2, 4, 8, 16, 30 s), the text
// kept for the next accepted login. Everything runs on the loop's strand.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/application.h"
#include "features/chat/avatars.h"
#include "features/chat/boite.h"
#include "features/chat/reglages.h"
#include "features/chat/reprise.h"
#include "features/chat/texte_irc.h"
#include "features/chat/tokens_coffre.h"

namespace kivo::features::chat {

// What the loop's mailbox carries: the commands and the frames of the
// session under way (those of an older session are recognised and dropped).
struct EntreeChat {
  enum class Type { message, deconnecter, texte, binaire, fermee, flux_fini, erreur_lecture };
  Type type = Type::message;
  std::uint64_t session = 0;
  std::string donnees;
};

class BoucleChat : public std::enable_shared_from_this<BoucleChat> {
 public:
  struct Liens {
    std::shared_ptr<std::atomic<bool>> connecte;
    std::shared_ptr<CacheAvatars> cache;
    std::shared_ptr<TacheAvatars> avatars;
  };

  static std::shared_ptr<BoucleChat> lancer(coquille::Application& app, TokensTwitch tokens, Liens liens,
                                            const ReglagesChat& reglages);
  BoucleChat(coquille::Application& app, TokensTwitch tokens, Liens liens, const ReglagesChat& reglages);

  // False once the loop has ended by itself.
  bool envoyer(std::string texte);
  void demander_deconnexion();
  // Aborts at the next wait (the socket is dropped) and waits for the end.
  asio::awaitable<void> arreter();

  // Loops running in the process right now, and the most seen at once.
  static std::size_t en_cours();
  static std::size_t pic();
  static void remettre_pic();

  struct Connexion;

 private:
  struct IssueSession {
    std::optional<Erreur> erreur;
    bool fin = false;  // Deconnecter arrived: the loop ends
  };

  asio::awaitable<void> executer();
  asio::awaitable<IssueSession> session();
  asio::awaitable<Ou<void>> ouvrir(std::shared_ptr<Connexion> c);
  asio::awaitable<Ou<void>> ecrire(Connexion& c, const std::string& trame);
  // A Close frame without code, its answer awaited briefly.
  asio::awaitable<void> fermer(std::shared_ptr<Connexion> c);
  // False when the loop must end (Deconnecter, or a stop).
  asio::awaitable<bool> attendre_reprise(std::chrono::seconds delai);
  // Sends what waited, oldest first; false when a write failed.
  asio::awaitable<bool> vider_file(Connexion& c);
  void couper_connexion();
  void noter_refuses();
  bool interrompu() const { return arret_.load(); }

  coquille::Application& app_;
  TokensTwitch tokens_;
  Liens liens_;
  ReglagesChat reglages_;
  Brin brin_;
  std::shared_ptr<Boite<EntreeChat>> boite_;
  SignalFin fin_;
  std::atomic<bool> arret_{false};

  // Strand only.
  FileEnvoi file_;
  std::uint64_t numero_session_ = 0;
  std::shared_ptr<Connexion> connexion_;
};

}  // namespace kivo::features::chat
