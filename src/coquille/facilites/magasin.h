#pragma once
// The settings-store facility: JSON key-value files in the data folder, one
// shared in-memory copy per file, explicit saves written atomically.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commun/resultat.h"

namespace kivo::coquille {

class Magasin {
 public:
  explicit Magasin(std::filesystem::path fichier);

  // Reads the file. A missing file is an empty store; an unreadable or
  // malformed one is an error (the in-memory copy stays empty and is marked
  // unread, so a save never overwrites a file that could not be read).
  Ou<void> charger();

  std::optional<json> lire(const std::string& cle) const;
  void ecrire(const std::string& cle, json valeur);
  bool contient(const std::string& cle) const;
  bool supprimer(const std::string& cle);
  void vider();
  std::vector<std::string> cles() const;
  json contenu() const;  // the whole object
  std::size_t taille() const;

  // Writes the whole content atomically.
  Ou<void> sauvegarder();

  const std::filesystem::path& fichier() const { return fichier_; }

 private:
  std::filesystem::path fichier_;
  mutable std::mutex verrou_;
  // Held across a save's snapshot and write, so two saves reach the disk in
  // the order they read the content (an older copy never lands last).
  std::mutex verrou_sauvegarde_;
  json contenu_ = json::object();
  bool lisible_ = true;
};

// Open stores of the process, by file name relative to the data folder.
class Magasins {
 public:
  explicit Magasins(std::filesystem::path dossier_donnees);

  // Opens (loading it on first open) or returns the store already open.
  Ou<std::shared_ptr<Magasin>> ouvrir(const std::string& nom);
  // The store if the page has opened it in this process.
  std::shared_ptr<Magasin> ouvert(const std::string& nom) const;
  // Forgets an open store (its content is not saved).
  void fermer(const std::string& nom);

 private:
  std::filesystem::path dossier_;
  mutable std::mutex verrou_;
  std::map<std::string, std::shared_ptr<Magasin>> ouverts_;
};

}  // namespace kivo::coquille
