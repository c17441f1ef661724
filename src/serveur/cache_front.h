#pragma once
// The embedded front end as the server sends it.
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commun/fichiers_embarques.h"
#include "serveur/chemins.h"

namespace kivo::serveur::reseau {

// The embedded front end, decompressed once per file: the bundle cannot change
// while the process runs, and decompressing on every request would cost more
// than serving it.
struct Ressource {
  Descripteur fd;       // a memory file, so that it goes out with sendfile like a file on disk
  std::string octets;   // only when no memory file could be made
  std::uint64_t taille = 0;
  std::string type;
  std::string etag;
};

class CacheFront {
 public:
  // The file the front end serves for `chemin` (index fallback included), or null.
  std::shared_ptr<const Ressource> obtenir(std::span<const embarque::Entree> table, std::string_view chemin);

 private:
  std::shared_mutex verrou_;
  std::unordered_map<std::string, std::shared_ptr<const Ressource>> par_requete_;
  std::unordered_map<std::string, std::shared_ptr<const Ressource>> par_entree_;
};

}  // namespace kivo::serveur::reseau
