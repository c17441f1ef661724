/*
 * Gathers the acceptor and settings fixed when listening starts, together with the registry, cache
 * and WebSocket threads that change as connections come and go. The server is held weakly, so a
 * context does not keep it alive and users must lock the pointer first. The options are a copy,
 * readable even after the server is gone.
 */
#pragma once
// What every connection of one listening server shares.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "serveur/cache_front.h"
#include "serveur/connexions.h"
#include "serveur/fils_ws.h"
#include "serveur/http_commun.h"
#include "serveur/origines.h"
#include "serveur/reseau.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::serveur::reseau {

struct Ecoute::Contexte {
  Contexte(const std::shared_ptr<ServeurDiffusion>& s, tcp::acceptor a, std::uint16_t p,
           std::optional<std::filesystem::path> disque)
      : serveur(s),
        accepteur(std::move(a)),
        port(p),
        origines(origines_autorisees(p)),
        front_disque(std::move(disque)),
        medias(s->dossier_medias()),
        table(s->options().fichiers_front.empty() ? embarque::table() : s->options().fichiers_front),
        options(s->options()) {}

  std::weak_ptr<ServeurDiffusion> serveur;
  tcp::acceptor accepteur;
  const std::uint16_t port;
  const std::vector<std::string> origines;
  const std::optional<std::filesystem::path> front_disque;
  const std::filesystem::path medias;
  // A view that does not keep its entries alive. Files given in the options replace the embedded
  // table entirely; they are not merged.
  const std::span<const embarque::Entree> table;
  const OptionsServeur options;
  std::atomic<bool> arrete{false};
  Connexions connexions;
  CacheFront cache;
  FilsWs fils;
};

using Contexte = Ecoute::Contexte;

}  // namespace kivo::serveur::reseau
