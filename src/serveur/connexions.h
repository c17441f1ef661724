/*
 * Keeps one closing callback per open connection under a mutex, and refuses newcomers once the
 * stop has begun.
 */
#pragma once
// The registry of the server's open connections.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace kivo::serveur::reseau {

// Open connections, so that the stop can close them all.
class Connexions {
 public:
  std::optional<std::uint64_t> ajouter(std::function<void()> fermer) {
    std::lock_guard l(verrou_);
    if (ferme_) return std::nullopt;
    const auto id = prochain_++;
    ouvertes_.emplace(id, std::move(fermer));
    return id;
  }
  void retirer(std::uint64_t id) {
    // Declared before the lock, so destroyed after its release: whatever the callback captured is
    // freed outside the mutex.
    std::function<void()> f;
    std::lock_guard l(verrou_);
    if (auto it = ouvertes_.find(id); it != ouvertes_.end()) {
      f = std::move(it->second);
      ouvertes_.erase(it);
    }
  }
  void tout_fermer() {
    std::unordered_map<std::uint64_t, std::function<void()>> a_fermer;
    {
      std::lock_guard l(verrou_);
      ferme_ = true;
      // Taken out under the lock but called after it, so a callback that ends in retirer cannot
      // deadlock; it finds no entry and does nothing.
      a_fermer.swap(ouvertes_);
    }
    for (auto& [id, fermer] : a_fermer) fermer();
  }

 private:
  std::mutex verrou_;
  bool ferme_ = false;
  std::uint64_t prochain_ = 1;
  std::unordered_map<std::uint64_t, std::function<void()>> ouvertes_;
};

}  // namespace kivo::serveur::reseau
