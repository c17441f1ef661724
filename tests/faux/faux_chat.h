#pragma once
// A fake Twitch chat: IRC over a secure WebSocket on 127.0.0.1 (Beast, test
// certificate). It answers CAP/PASS/NICK/JOIN as Twitch does (001..376,
// GLOBALUSERSTATE, JOIN, ROOMSTATE), or refuses the login with one of
// Twitch's NOTICEs (optionally in the same frame as the CAP ACK), keeps each
// attempt's frames and times, and plays what a test pushes: text and binary
// frames (several or split lines, LF-only, bad UTF-8), a Close, an abrupt
// drop, silence.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "faux/certificat_test.h"

namespace kivo::faux {

struct TentativeChat {
  std::chrono::steady_clock::time_point debut;
  std::vector<std::string> trames;  // text frames received, in order
  bool login_accepte = false;
  bool finie = false;
};

struct ActionChat {
  enum class Type { texte, binaire, couper, fermer, pause };
  Type type = Type::texte;
  std::string donnees;
  std::chrono::milliseconds duree{0};  // pause

  static ActionChat texte(std::string t) { return {Type::texte, std::move(t), {}}; }
  static ActionChat binaire(std::string t) { return {Type::binaire, std::move(t), {}}; }
  static ActionChat couper() { return {Type::couper, {}, {}}; }
  static ActionChat fermer() { return {Type::fermer, {}, {}}; }
  static ActionChat pause(std::chrono::milliseconds d) { return {Type::pause, {}, d}; }
};

class FauxChat {
 public:
  // `base_points_acces`: an endpoints file (faux-twitch's) whose entries are
  // kept, the chat's replaced; `autres_ca`: PEM files added to the CA bundle.
  explicit FauxChat(std::optional<std::filesystem::path> base_points_acces = std::nullopt,
                    std::vector<std::filesystem::path> autres_ca = {});
  ~FauxChat();

  const std::filesystem::path& fichier_points_acces() const;
  const std::filesystem::path& fichier_ca() const;
  std::string url() const;  // wss://127.0.0.1:<port>
  // In-process tests: puts the endpoints and the CA in force.
  void appliquer() const;

  // Login: accepted when the PASS is "oauth:<jeton attendu>" (any token while
  // none is set), else refused with `notice_refus`.
  void jeton_attendu(std::optional<std::string> jeton);
  void notice_refus(std::string notice);  // "Login authentication failed" by default
  void refus_avec_cap(bool avec);         // the refusal rides in the CAP ACK's frame
  void silence(bool s);                   // never answers anything
  // Each connection drops abruptly once it has received this many PRIVMSG.
  void couper_apres_privmsg(std::optional<std::size_t> n);
  // Played on every connection once its login is accepted.
  void script_apres_login(std::vector<ActionChat> actions);
  // Played now on every open connection.
  void jouer(std::vector<ActionChat> actions);

  std::vector<TentativeChat> tentatives() const;
  std::size_t nombre_tentatives() const;
  // The text of every PRIVMSG received, all attempts, in order.
  std::vector<std::string> privmsgs() const;
  // Waits up to `limite` for a condition on the fake's records.
  bool attendre_tentatives(std::size_t n, std::chrono::milliseconds limite) const;
  bool attendre_privmsgs(std::size_t n, std::chrono::milliseconds limite) const;
  bool attendre_login(std::size_t n, std::chrono::milliseconds limite) const;

  static constexpr const char* CHAINE = "streamer_test";

 private:
  struct Etat;
  std::shared_ptr<Etat> etat_;
  CertificatTest certificat_;
  std::filesystem::path fichier_;
  std::filesystem::path fichier_ca_;
};

}  // namespace kivo::faux
