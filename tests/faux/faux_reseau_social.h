#pragma once
// A fake community service on 127.0.0.1: its HTTP API and its WebSocket on
// one port (HTTPS and WSS with a throw-away certificate, or plain for the
// end-to-end suites). Several users, tokens that can be revoked, friends,
// requests, presence, and co-stream rooms whose signalling it relays between
// the room's two members over their sockets. The acting user always comes
// from the token (the bearer header or the socket's "token" query), never
// from a body. Controls bend any route (status, body, raw bytes, delays),
// push messages to a user's sockets or close them, and every request and
// every frame received is logged with its sender.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "faux/serveur_http.h"

namespace kivo::faux {

// What a bent route answers instead of its own reply.
struct ReglageRoute {
  int statut = 200;
  std::string corps;
  std::vector<std::pair<std::string, std::string>> entetes;
  std::optional<std::string> brut;              // these bytes, then the connection closes
  std::chrono::milliseconds attente{0};         // before the head
  std::chrono::milliseconds attente_corps{0};   // between the head and the body
  bool normal = false;                          // the route's own reply, after the delays
};

// Requests are logged as the other fakes log them.
using RequeteReseau = RequeteRecue;

class FauxReseauSocial {
 public:
  // Binds 127.0.0.1 on a free port (or `port`); throws std::runtime_error when
  // it cannot. With TLS the certificate holds `noms` and 127.0.0.1.
  explicit FauxReseauSocial(bool tls = true, std::uint16_t port = 0, const std::vector<std::string>& noms = {"localhost"});
  ~FauxReseauSocial();
  FauxReseauSocial(const FauxReseauSocial&) = delete;
  FauxReseauSocial& operator=(const FauxReseauSocial&) = delete;

  std::string base() const;  // "https://127.0.0.1:<port>"
  std::uint16_t port() const;
  // The certificate's PEM file (TLS only).
  std::filesystem::path fichier_ca() const;

  // A user and a fresh token for them: {id, token}.
  std::pair<std::string, std::string> creer_utilisateur(const std::string& nom, const std::string& mot_de_passe);
  std::string jeton_pour(const std::string& id);  // one more token
  void revoquer(const std::string& id);           // every token of that user (open sockets close with 4001)
  // Makes two users friends at once (no request); the friendship's id, or
  // nothing for an unknown user or a user and themselves.
  std::optional<std::int64_t> rendre_amis(const std::string& a, const std::string& b);
  // Marks a user as present (as if a client of theirs were connected) or gone; friends hear it.
  void presence(const std::string& id, bool en_ligne);

  // "*" as `chemin` bends every route of the method ("*" method: any).
  void regler(std::string methode, std::string chemin, ReglageRoute r);
  void oublier_reglages();

  // The user's open sockets.
  void pousser(const std::string& id, std::string texte);  // one text frame, as given
  void fermer(const std::string& id, std::uint16_t code);
  void couper(const std::string& id);  // the TCP connection, without a close frame
  int sockets(const std::string& id) const;

  std::vector<RequeteReseau> requetes() const;
  // Every frame received from sockets, in order, as {userId, texte}.
  std::vector<std::pair<std::string, std::string>> trames() const;
  std::vector<std::string> secrets() const;  // every token issued
  std::optional<std::string> avatar(const std::string& id) const;  // the stored picture's bytes
  // Users (no passwords), friendships, requests, and rooms with their offer,
  // answer, state and every candidate received with its sender.
  nlohmann::json etat() const;

 private:
  struct Etat;
  std::shared_ptr<Etat> etat_;
};

}  // namespace kivo::faux
