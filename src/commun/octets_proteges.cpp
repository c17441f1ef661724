/*
 * Allocates, moves, compares and frees byte buffers in libsodium's guarded heap. Allocation goes
 * through the size constructor, which first makes sure the library is initialised. A move leaves
 * its source null with size 0, so one object alone frees each block.
 */
#include "commun/octets_proteges.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include <sodium.h>

namespace kivo {

bool sodium_pret() {
  // sodium_init returns 1 when already initialised, hence >= 0; the static keeps the first result,
  // even a failure.
  static const bool pret = sodium_init() >= 0;
  return pret;
}

OctetsProteges::OctetsProteges(std::size_t taille) {
  if (!sodium_pret()) throw std::runtime_error("libsodium indisponible");
  // sodium_malloc(0) is valid but gives nothing useful to point at.
  donnees_ = static_cast<unsigned char*>(sodium_malloc(std::max<std::size_t>(taille, 1)));
  if (donnees_ == nullptr) throw std::bad_alloc();
  taille_ = taille;
}

OctetsProteges::OctetsProteges(std::span<const unsigned char> octets) : OctetsProteges(octets.size()) {
  // An empty span may carry a null pointer, which memcpy must not receive even for 0 bytes.
  if (!octets.empty()) std::memcpy(donnees_, octets.data(), octets.size());
}

OctetsProteges::OctetsProteges(OctetsProteges&& autre) noexcept
    : donnees_(std::exchange(autre.donnees_, nullptr)), taille_(std::exchange(autre.taille_, 0)) {}

OctetsProteges& OctetsProteges::operator=(OctetsProteges&& autre) noexcept {
  // Without this test, self-assignment would free the very bytes it is meant to keep.
  if (this != &autre) {
    liberer();
    donnees_ = std::exchange(autre.donnees_, nullptr);
    taille_ = std::exchange(autre.taille_, 0);
  }
  return *this;
}

OctetsProteges::~OctetsProteges() { liberer(); }

void OctetsProteges::liberer() noexcept {
  // sodium_free wipes the whole allocation before unmapping it.
  if (donnees_ != nullptr) sodium_free(donnees_);
  donnees_ = nullptr;
  taille_ = 0;
}

bool operator==(const OctetsProteges& a, const OctetsProteges& b) noexcept {
  if (a.size() != b.size()) return false;
  // sodium_memcmp's duration does not reveal where the bytes differ.
  return a.size() == 0 || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kivo
