#pragma once
// The shared state every command may need, registered once at start-up.
// Each service object guards its own fields; this record only holds handles.
#include <atomic>
#include <memory>

namespace kivo {

namespace coquille { class Application; }
namespace obs { class ObsClient; }
namespace serveur { class ServeurDiffusion; }
namespace chat { class ChatManager; }

struct EtatApplication {
  coquille::Application* application = nullptr;                    // A
  std::shared_ptr<obs::ObsClient> obs;                             // O, created before the shell
  std::shared_ptr<chat::ChatManager> chat;                         // C, created before the shell
  std::atomic<std::shared_ptr<serveur::ServeurDiffusion>> serveur;  // S, registered by the setup hook
};

}  // namespace kivo
