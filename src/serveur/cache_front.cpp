/*
 * Maps request paths to shared resources kept for the life of the cache. A repeated path is
 * answered under the shared lock alone; a new one goes through embarque::servir with no lock held,
 * then is filed under the path of the entry found, so several request paths can share one
 * resource.
 */
#include "serveur/cache_front.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace kivo::serveur::reseau {

namespace {

// An entity tag for bytes that cannot change while the process runs.
std::string etiquette(std::string_view octets) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : octets) h = (h ^ c) * 1099511628211ull;
  char texte[40];
  std::snprintf(texte, sizeof texte, "\"%zx-%016llx\"", octets.size(), static_cast<unsigned long long>(h));
  return texte;
}

Descripteur fichier_memoire(std::string_view octets) {
  Descripteur fd(::memfd_create("kivo-front", MFD_CLOEXEC));
  if (!fd) return {};
  std::size_t ecrit = 0;
  while (ecrit < octets.size()) {
    const auto n = ::write(fd.get(), octets.data() + ecrit, octets.size() - ecrit);
    // An interrupted write is simply tried again; any other failure returns an empty descriptor,
    // which makes obtenir keep the bytes in `octets`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    ecrit += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace

std::shared_ptr<const Ressource> CacheFront::obtenir(std::span<const embarque::Entree> table, std::string_view chemin) {
  const std::string cle(chemin);
  {
    std::shared_lock l(verrou_);
    if (auto it = par_requete_.find(cle); it != par_requete_.end()) return it->second;
  }
  auto f = embarque::servir(table, chemin);
  if (!f) return nullptr;
  std::unique_lock l(verrou_);
  auto& entree = par_entree_[f->chemin];
  if (!entree) {
    // Built under the exclusive lock: of two threads that miss together, the second finds the
    // entry filled and drops its own copy.
    auto r = std::make_shared<Ressource>();
    r->etag = etiquette(f->octets);
    r->taille = f->octets.size();
    r->fd = fichier_memoire(f->octets);
    // Moving the bytes comes last, since the tag, the size and the memory file are all made from
    // them.
    if (!r->fd) r->octets = std::move(f->octets);
    r->type = std::move(f->type_mime);
    entree = std::move(r);
  }
  // Page routes of the front end all fall back to index.html: bound the keys.
  if (par_requete_.size() >= 1024) par_requete_.clear();
  // Clearing par_requete_ leaves par_entree_ and this reference intact: a forgotten path costs
  // another servir call, not another resource.
  par_requete_[cle] = entree;
  return entree;
}

}  // namespace kivo::serveur::reseau
