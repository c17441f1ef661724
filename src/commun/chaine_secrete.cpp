#include "commun/chaine_secrete.h"

#include <span>

#include <sodium.h>

namespace kivo {

namespace {
OctetsProteges copier(std::string_view texte) {
  if (texte.empty()) return {};
  return OctetsProteges(std::span(reinterpret_cast<const unsigned char*>(texte.data()), texte.size()));
}
}  // namespace

ChaineSecrete::ChaineSecrete(std::string_view texte) : octets_(copier(texte)) {}

ChaineSecrete::ChaineSecrete(std::string&& texte) : ChaineSecrete(std::string_view(texte)) { effacer_chaine(texte); }

void ChaineSecrete::effacer() noexcept { octets_ = OctetsProteges(); }

bool operator==(const ChaineSecrete& a, const ChaineSecrete& b) noexcept {
  // Constant time for equal lengths, so a comparison leaks no prefix.
  return a.octets_ == b.octets_;
}

void effacer_chaine(std::string& s) noexcept {
  // The whole capacity: an earlier, longer value may still sit past size().
  s.resize(s.capacity());
  sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace kivo
