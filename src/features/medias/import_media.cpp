#include "features/medias/import_media.h"

#include <spdlog/spdlog.h>

#include "execution/runtime.h"
#include "features/medias/chemins_source.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::medias {

Ou<std::string> importer_media_dans(const std::filesystem::path& dossier_medias, const std::string& chemin_source) {
  auto source = ouvrir_source(chemin_source, REGLES_MEDIA);
  if (!source) return std::unexpected(source.error());
  const auto nom_source = source->canonique.filename();
  if (nom_source.empty()) return erreur("Chemin source invalide");
  // Case kept: MOVIE.MP4 becomes <digits>.MP4.
  std::string nom = nom_copie(extension_de(source->canonique));
  if (auto c = copier_vers(*source, dossier_medias, nom); !c)
    return erreur("Impossible de copier le média : " + c.error());
  spdlog::info("[Médias] Importé '{}' → '{}'", texte_chemin(nom_source), nom);
  return nom;
}

asio::awaitable<Resultat> importer_media(serveur::ServeurDiffusion& serveur, std::string chemin_source) {
  const std::filesystem::path dossier = serveur.dossier_medias();
  auto travail = [&dossier, &chemin_source] { return importer_media_dans(dossier, chemin_source); };
  auto r = co_await execution::en_bloquant(std::move(travail));
  if (!r) co_return erreur(r.error());
  co_return json(std::move(*r));
}

}  // namespace kivo::features::medias
