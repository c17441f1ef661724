#include "commun/chaine_secrete.h"

#include <cstring>
#include <new>
#include <utility>

#include <sodium.h>

namespace kivo {

namespace {
char* copier(std::string_view texte) {
  if (texte.empty()) return nullptr;
  char* p = new char[texte.size()];
  std::memcpy(p, texte.data(), texte.size());
  return p;
}
}  // namespace

ChaineSecrete::ChaineSecrete(std::string_view texte) : donnees_(copier(texte)), taille_(texte.size()) {}

ChaineSecrete::ChaineSecrete(std::string&& texte) : ChaineSecrete(std::string_view(texte)) { effacer_chaine(texte); }

ChaineSecrete::ChaineSecrete(ChaineSecrete&& autre) noexcept
    : donnees_(std::exchange(autre.donnees_, nullptr)), taille_(std::exchange(autre.taille_, 0)) {}

ChaineSecrete& ChaineSecrete::operator=(ChaineSecrete&& autre) noexcept {
  if (this != &autre) {
    effacer();
    donnees_ = std::exchange(autre.donnees_, nullptr);
    taille_ = std::exchange(autre.taille_, 0);
  }
  return *this;
}

ChaineSecrete::~ChaineSecrete() { effacer(); }

void ChaineSecrete::effacer() noexcept {
  if (donnees_ != nullptr) {
    sodium_memzero(donnees_, taille_);
    delete[] donnees_;
  }
  donnees_ = nullptr;
  taille_ = 0;
}

bool operator==(const ChaineSecrete& a, const ChaineSecrete& b) noexcept {
  // Constant time for equal lengths, so a comparison leaks no prefix.
  if (a.taille_ != b.taille_) return false;
  if (a.taille_ == 0) return true;
  return sodium_memcmp(a.donnees_, b.donnees_, a.taille_) == 0;
}

void effacer_chaine(std::string& s) noexcept {
  // The whole capacity: an earlier, longer value may still sit past size().
  s.resize(s.capacity());
  sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace kivo
