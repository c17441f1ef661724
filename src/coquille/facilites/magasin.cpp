/*
 * Keeps JSON settings files as in-memory objects shared by name: Magasins hands out one Magasin
 * per open name, loaded on first open, and edits stay in memory until sauvegarder. A failed load
 * leaves a store empty and marked unread, which blocks its saves. Each store has two locks, taken
 * in the order verrou_sauvegarde_ then verrou_; the second is released before the disk write, so
 * reads and edits go on meanwhile.
 */
#include "coquille/facilites/magasin.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <spdlog/spdlog.h>

#include "commun/fichier_atomique.h"
#include "commun/json_strict.h"

namespace kivo::coquille {

namespace fs = std::filesystem;

namespace {

// Scene data nests deeper than a bridge message; the bound only stops a
// hostile or corrupt file from exhausting memory.
constexpr std::size_t PROFONDEUR_MAX_FICHIER = 512;

// True for an empty string too, as nothing is found in it.
bool blanc(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

Magasin::Magasin(fs::path fichier) : fichier_(std::move(fichier)) {}

Ou<void> Magasin::charger() {
  const std::string nom = fichier_.string();
  // Takes verrou_ itself, so it must not be called with that lock held: the mutex is not
  // recursive.
  auto echec = [&](std::string cause) -> Ou<void> {
    std::lock_guard l(verrou_);
    contenu_ = json::object();
    lisible_ = false;
    return erreur("Magasin « " + nom + " » illisible : " + cause);
  };

  std::error_code ec;
  const auto etat = fs::status(fichier_, ec);
  // A missing file may also be reported through ec; it is let through here and handled as an empty
  // store just below.
  if (ec && ec != std::errc::no_such_file_or_directory) return echec(ec.message());
  if (!fs::exists(etat)) {
    std::lock_guard l(verrou_);
    contenu_ = json::object();
    lisible_ = true;
    return {};
  }
  if (!fs::is_regular_file(etat)) return echec("ce n'est pas un fichier");

  std::ifstream f(fichier_, std::ios::binary);
  if (!f) return echec(std::strerror(errno));
  std::string texte{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  if (f.bad()) return echec("erreur de lecture");

  // Parsed into a local without the lock, then swapped in at once, so other threads see the old
  // content or the new, never a mixture.
  json valeur = json::object();
  // An empty file holds no setting: nothing to lose by treating it as empty.
  if (!blanc(texte)) {
    auto v = json_strict::analyser(texte, PROFONDEUR_MAX_FICHIER);
    if (!v) return echec(v.error());
    if (!v->is_object()) return echec("un objet JSON est attendu");
    valeur = std::move(*v);
  }
  std::lock_guard l(verrou_);
  contenu_ = std::move(valeur);
  lisible_ = true;
  return {};
}

std::optional<json> Magasin::lire(const std::string& cle) const {
  std::lock_guard l(verrou_);
  auto it = contenu_.find(cle);
  if (it == contenu_.end()) return std::nullopt;
  return *it;
}

void Magasin::ecrire(const std::string& cle, json valeur) {
  std::lock_guard l(verrou_);
  contenu_[cle] = std::move(valeur);
}

bool Magasin::contient(const std::string& cle) const {
  std::lock_guard l(verrou_);
  return contenu_.contains(cle);
}

bool Magasin::supprimer(const std::string& cle) {
  std::lock_guard l(verrou_);
  return contenu_.erase(cle) > 0;
}

void Magasin::vider() {
  std::lock_guard l(verrou_);
  // lisible_ is left alone: emptying a store whose file could not be read does not make it
  // savable.
  contenu_ = json::object();
}

std::vector<std::string> Magasin::cles() const {
  std::lock_guard l(verrou_);
  std::vector<std::string> v;
  v.reserve(contenu_.size());
  for (const auto& [k, _] : contenu_.items()) v.push_back(k);
  return v;
}

json Magasin::contenu() const {
  std::lock_guard l(verrou_);
  return contenu_;
}

std::size_t Magasin::taille() const {
  std::lock_guard l(verrou_);
  return contenu_.size();
}

Ou<void> Magasin::sauvegarder() {
  std::lock_guard s(verrou_sauvegarde_);
  std::string texte;
  {
    // Only the copy to text needs the content lock.
    std::lock_guard l(verrou_);
    if (!lisible_)
      return erreur("Magasin « " + fichier_.string() +
                    " » non sauvegardé : le fichier existant n'a pas pu être lu, il n'est pas remplacé");
    try {
      texte = contenu_.dump(2);
    } catch (const json::exception& e) {
      // Invalid UTF-8 in a key or a value: refuse rather than write a file
      // that cannot be read back.
      return erreur("Magasin « " + fichier_.string() + " » non sauvegardé : contenu invalide (" + e.what() + ")");
    }
  }
  std::error_code ec;
  if (fichier_.has_parent_path()) fs::create_directories(fichier_.parent_path(), ec);
  if (ec)
    return erreur("Magasin « " + fichier_.string() + " » non sauvegardé : dossier impossible à créer (" +
                  ec.message() + ")");
  return ecrire_atomiquement(fichier_, texte);
}

// ---------------------------------------------------------------------------

Magasins::Magasins(fs::path dossier_donnees) : dossier_(std::move(dossier_donnees)) {}

namespace {

Ou<void> nom_valide(const std::string& nom) {
  if (nom.empty()) return erreur("Nom de magasin vide");
  // Keeps dossier_ / nom directly inside the folder. ".." is refused at any position, so "a..b"
  // fails too, and a null character would cut the path short in system calls.
  if (nom.find('/') != std::string::npos || nom.find('\\') != std::string::npos ||
      nom.find('\0') != std::string::npos || nom == "." || nom.find("..") != std::string::npos)
    return erreur("Nom de magasin « " + nom + " » invalide : un simple nom de fichier est attendu");
  return {};
}

}  // namespace

Ou<std::shared_ptr<Magasin>> Magasins::ouvrir(const std::string& nom) {
  if (auto v = nom_valide(nom); !v) return erreur(v.error());
  // Held through the load, so two simultaneous first opens of a name share one Magasin instead of
  // each loading its own; opens of other names wait as well.
  std::lock_guard l(verrou_);
  if (auto it = ouverts_.find(nom); it != ouverts_.end()) return it->second;
  auto m = std::make_shared<Magasin>(dossier_ / nom);
  // A store whose file cannot be read is not kept: the next call tries again
  // and reports the same error, and nothing can overwrite the file meanwhile.
  if (auto c = m->charger(); !c) {
    spdlog::warn("[Coquille] {}", c.error());
    return erreur(c.error());
  }
  ouverts_.emplace(nom, m);
  return m;
}

std::shared_ptr<Magasin> Magasins::ouvert(const std::string& nom) const {
  std::lock_guard l(verrou_);
  auto it = ouverts_.find(nom);
  // Never loads: null means the name is not open, even if its file exists.
  return it == ouverts_.end() ? nullptr : it->second;
}

void Magasins::fermer(const std::string& nom) {
  std::lock_guard l(verrou_);
  // Holders of the shared_ptr keep a working store, but the next ouvrir loads a separate one from
  // disk.
  ouverts_.erase(nom);
}

}  // namespace kivo::coquille
