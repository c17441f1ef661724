#pragma once
// The one wiped-secret buffer: keys, vault records and the passwords held by
// ChaineSecrete all live in it.
#include <cstddef>
#include <span>

namespace kivo {

// libsodium initialised (once); false when it cannot be.
bool sodium_pret();

// Bytes in guarded memory: guard pages around them, never swapped when the
// system allows it, wiped before they are released. Move-only.
class OctetsProteges {
 public:
  OctetsProteges() = default;
  explicit OctetsProteges(std::size_t taille);
  explicit OctetsProteges(std::span<const unsigned char> octets);
  OctetsProteges(const OctetsProteges&) = delete;
  OctetsProteges& operator=(const OctetsProteges&) = delete;
  OctetsProteges(OctetsProteges&& autre) noexcept;
  OctetsProteges& operator=(OctetsProteges&& autre) noexcept;
  ~OctetsProteges();

  unsigned char* data() noexcept { return donnees_; }
  const unsigned char* data() const noexcept { return donnees_; }
  std::size_t size() const noexcept { return taille_; }
  std::span<const unsigned char> octets() const noexcept { return {donnees_, taille_}; }
  OctetsProteges copie() const { return OctetsProteges(octets()); }

 private:
  void liberer() noexcept;
  unsigned char* donnees_ = nullptr;
  std::size_t taille_ = 0;
};

bool operator==(const OctetsProteges& a, const OctetsProteges& b) noexcept;

}  // namespace kivo
