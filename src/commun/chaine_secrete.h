#pragma once
// A password or token held in memory: wiped when replaced or destroyed, and
// never printed by accident (no stream or fmt output, no implicit conversion).
#include <cstddef>
#include <string>
#include <string_view>

namespace kivo {

class ChaineSecrete {
 public:
  ChaineSecrete() = default;
  explicit ChaineSecrete(std::string_view texte);
  explicit ChaineSecrete(const char* texte) : ChaineSecrete(std::string_view(texte)) {}
  // Takes the text over and wipes the caller's copy.
  explicit ChaineSecrete(std::string&& texte);
  ChaineSecrete(const ChaineSecrete&) = delete;
  ChaineSecrete& operator=(const ChaineSecrete&) = delete;
  ChaineSecrete(ChaineSecrete&& autre) noexcept;
  ChaineSecrete& operator=(ChaineSecrete&& autre) noexcept;
  ~ChaineSecrete();

  // The secret itself, for the one call that needs it.
  std::string_view vue() const noexcept { return {donnees_, taille_}; }
  bool vide() const noexcept { return taille_ == 0; }
  std::size_t taille() const noexcept { return taille_; }
  // An explicit copy (for a second holder).
  ChaineSecrete copie() const { return ChaineSecrete(vue()); }
  // Wipes and empties.
  void effacer() noexcept;

  friend bool operator==(const ChaineSecrete& a, const ChaineSecrete& b) noexcept;

 private:
  // The bytes live in a buffer of our own: std::string's small-buffer moves
  // would leave unwiped copies behind.
  char* donnees_ = nullptr;
  std::size_t taille_ = 0;
};

// Wipes a std::string's bytes (the whole capacity) before it is released.
void effacer_chaine(std::string& s) noexcept;

}  // namespace kivo
