/*
 * Copies a chosen sound file into the media folder and returns its new and original names. The
 * coroutine takes the folder from the server and hands the blocking copy to en_bloquant, so file
 * work does not hold up the event loop.
 */
#include "features/lecteur_musique/import_audio.h"

#include <spdlog/spdlog.h>

#include "execution/runtime.h"
#include "features/medias/chemins_source.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::lecteur_musique {

json vers_json(const ResultatImportAudio& r) {
  json j = json::object();
  j["nom_unique"] = r.nom_unique;
  j["nom_original"] = r.nom_original;
  return j;
}

Ou<ResultatImportAudio> importer_audio_dans(const std::filesystem::path& dossier_medias,
                                            const std::string& chemin_source) {
  auto source = medias::ouvrir_source(chemin_source, medias::REGLES_AUDIO);
  if (!source) return std::unexpected(source.error());
  ResultatImportAudio r;
  // Both the shown name and the copy's extension come from the canonical path, so for a link they
  // describe the resolved file, not the path typed.
  r.nom_original = medias::texte_chemin(source->canonique.filename());
  r.nom_unique = medias::nom_copie(medias::extension_de(source->canonique));
  if (auto c = medias::copier_vers(*source, dossier_medias, r.nom_unique); !c)
    return erreur("Impossible de copier le fichier audio : " + c.error());
  spdlog::info("[LecteurMusique] Importé '{}' → '{}'", r.nom_original, r.nom_unique);
  return r;
}

asio::awaitable<Resultat> lecteur_musique_importer(serveur::ServeurDiffusion& serveur, std::string chemin_source) {
  const std::filesystem::path dossier = serveur.dossier_medias();
  // The references stay valid because both objects live in the coroutine's frame, which lasts
  // through the awaited call.
  auto travail = [&dossier, &chemin_source] { return importer_audio_dans(dossier, chemin_source); };
  auto r = co_await execution::en_bloquant(std::move(travail));
  if (!r) co_return erreur(r.error());
  co_return vers_json(*r);
}

}  // namespace kivo::features::lecteur_musique
