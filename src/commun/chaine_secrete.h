#pragma once
// A password or token held in memory: wiped when replaced or destroyed, and
// never printed by accident (no stream or fmt output, no implicit conversion).
#include <cstddef>
#include <string>
#include <string_view>

#include "commun/octets_proteges.h"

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
  ChaineSecrete(ChaineSecrete&& autre) noexcept = default;
  ChaineSecrete& operator=(ChaineSecrete&& autre) noexcept = default;

  // The secret itself, for the one call that needs it.
  std::string_view vue() const noexcept {
    return {reinterpret_cast<const char*>(octets_.data()), octets_.size()};
  }
  bool vide() const noexcept { return octets_.size() == 0; }
  std::size_t taille() const noexcept { return octets_.size(); }
  // An explicit copy (for a second holder).
  ChaineSecrete copie() const { return ChaineSecrete(vue()); }
  // Wipes and empties.
  void effacer() noexcept;

  friend bool operator==(const ChaineSecrete& a, const ChaineSecrete& b) noexcept;

 private:
  // The bytes live in a buffer of our own: std::string's small-buffer moves
  // would leave unwiped copies behind.
  OctetsProteges octets_;
};

// Wipes a std::string's bytes (the whole capacity) before it is released.
void effacer_chaine(std::string& s) noexcept;

}  // namespace kivo
