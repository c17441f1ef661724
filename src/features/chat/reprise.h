#pragma once
// The reconnection loop's memory: the wait before the next attempt, and the
// chat text that could not go out yet.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace kivo::features::chat {

// 1, 2, 4, 8, 16, then 30 s for good: never reset while the loop runs.
class DelaiReconnexion {
 public:
  std::chrono::seconds actuel() const { return std::chrono::seconds(secondes_); }
  void doubler() { secondes_ = secondes_ * 2 > 30 ? 30 : secondes_ * 2; }

 private:
  int secondes_ = 1;
};

// Text waiting for the next accepted login, oldest first. Past 100 the
// newest are refused (and counted) so that what is kept stays in order.
class FileEnvoi {
 public:
  static constexpr std::size_t CAPACITE = 100;

  // False when the text was refused (the file is full).
  bool ajouter(std::string texte);
  // Puts a text whose write failed back at the front.
  void remettre_devant(std::string texte);
  bool vide() const { return textes_.empty(); }
  std::size_t taille() const { return textes_.size(); }
  std::string retirer();
  // Texts refused since the last call.
  std::size_t prendre_refuses();

 private:
  std::deque<std::string> textes_;
  std::size_t refuses_ = 0;
};

}  // namespace kivo::features::chat
