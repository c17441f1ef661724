#pragma once
// The command tests' application handle, keeping each event's payload too,
// with a wait for the chat's connection states.
#include <chrono>
#include <condition_variable>
#include <string>
#include <utility>
#include <vector>

#include "features_app/application_factice.h"

namespace kivo::tests {

class ApplicationChat : public ApplicationFactice {
 public:
  using ApplicationFactice::ApplicationFactice;

  void emettre(std::string_view nom, const json& charge) override {
    {
      std::lock_guard l(m_);
      recus_.emplace_back(std::string(nom), charge);
    }
    cv_.notify_all();
  }

  std::vector<std::pair<std::string, json>> recus() const {
    std::lock_guard l(m_);
    return recus_;
  }
  // The "etat" of every "chat:connexion", in order.
  std::vector<std::string> etats() const {
    std::vector<std::string> e;
    for (const auto& [nom, charge] : recus())
      if (nom == "chat:connexion") e.push_back(charge.value("etat", ""));
    return e;
  }
  std::vector<json> charges(std::string_view nom) const {
    std::vector<json> c;
    for (const auto& [n, charge] : recus())
      if (n == nom) c.push_back(charge);
    return c;
  }
  // Polls the condition (it may watch a fake too) and wakes early on events.
  bool attendre(std::chrono::milliseconds limite, const std::function<bool()>& condition) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= fin) return false;
      std::unique_lock l(m_);
      cv_.wait_for(l, std::chrono::milliseconds(10));
    }
    return true;
  }
  // Waits until `n` events of that connection state have come.
  bool attendre_etat(const std::string& etat, std::size_t n = 1,
                     std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    return attendre(limite, [&] {
      std::size_t k = 0;
      for (const auto& e : etats()) k += e == etat ? 1 : 0;
      return k >= n;
    });
  }
  void oublier() {
    std::lock_guard l(m_);
    recus_.clear();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> recus_;
};

}  // namespace kivo::tests
