#pragma once
// The long-lived shared objects (the OBS client, the broadcast server, the
// shell's handle...), found by their type. Services are registered by the
// setup hook and stay registered until the process ends: a command that runs
// while the process closes still finds them. Each service guards its own
// state; this registry only holds the handles.
//
// A type registered here names itself for the messages that report it missing:
//   static constexpr std::string_view NOM_SERVICE = "ObsClient";
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

namespace kivo {

template <class T>
concept TypeService = requires {
  { T::NOM_SERVICE } -> std::convertible_to<std::string_view>;
};

class Services {
 public:
  // The type is always named (enregistrer<obs::ObsClient>(client)): a derived
  // type deduced here would be registered under a type nobody looks up.
  template <TypeService T>
  void enregistrer(std::type_identity_t<std::shared_ptr<T>> service) {
    std::lock_guard l(m_);
    objets_[typeid(T)] = std::move(service);
  }

  // An object that outlives every call (the shell itself): not owned.
  template <TypeService T>
  void enregistrer_sans_posseder(std::type_identity_t<T>& service) {
    enregistrer<T>(std::shared_ptr<T>(&service, [](T*) {}));
  }

  // Null when nothing of that type is registered.
  template <TypeService T>
  std::shared_ptr<T> obtenir() const {
    std::lock_guard l(m_);
    auto it = objets_.find(typeid(T));
    return it == objets_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objets_;
};

}  // namespace kivo
