/*
 * Gives the page the vault's password and, when its snapshot is unusable, closes the open vault
 * and removes the file.
 */
#include "features/twitch/coffre_twitch.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <spdlog/spdlog.h>

#include "coquille/application.h"
#include "coquille/facilites/coffre.h"
#include "features/securite/securite.h"

namespace kivo::features::twitch {

asio::awaitable<Resultat> twitch_obtenir_cle_coffre() {
  std::string service(securite::SERVICE_COFFRE), compte(securite::COMPTE_COFFRE);
  auto cle = co_await securite::obtenir_cle_coffre(std::move(service), std::move(compte));
  if (!cle) co_return erreur(cle.error());
  co_return std::string(cle->vue());
}

asio::awaitable<Resultat> twitch_reinitialiser_stronghold(coquille::Application& app) {
  const auto& dossier = app.dossiers().donnees;
  // An empty folder would turn the path into a bare file name, and the deletion would act on the
  // current directory.
  if (dossier.empty()) co_return erreur("Impossible de trouver app_data_dir : dossier de données inconnu");
  coquille::fermer_coffre_ouvert();
  std::error_code ec;
  // A file that is already gone is no error: remove returns false with ec clear, so the reset
  // still answers null and just logs nothing.
  const bool supprime = std::filesystem::remove(dossier / FICHIER_COFFRE, ec);
  if (ec) co_return erreur("Impossible de supprimer twitch.hold : " + ec.message());
  if (supprime) spdlog::warn("[Twitch] twitch.hold illisible supprimé, le coffre sera recréé");
  co_return nullptr;
}

}  // namespace kivo::features::twitch
