#include "features/app/app.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "coquille/application.h"
#include "coquille/facilites/coffre.h"
#include "execution/runtime.h"
#include "features/securite/securite.h"
#include "features/twitch/coffre_twitch.h"

namespace kivo::features::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* FICHIER_CONFIG = "kivo-config.dat";

// The vault's pieces, on the blocking pool: what could not be removed, by name.
std::vector<std::string> effacer_coffre(const coquille::Dossiers& dossiers) {
  std::vector<std::string> restes;
  // The open vault goes first: a later save would write the tokens back.
  coquille::fermer_coffre_ouvert();
  std::error_code ec;
  if (fs::remove(dossiers.donnees_locales / twitch::FICHIER_SEL, ec))
    spdlog::info("[App] salt.txt supprimé (tokens Twitch invalidés)");
  if (ec) restes.push_back(std::string(twitch::FICHIER_SEL) + " (" + ec.message() + ")");
  ec.clear();
  if (fs::remove(dossiers.donnees / twitch::FICHIER_COFFRE, ec))
    spdlog::info("[App] twitch.hold supprimé (tokens OAuth effacés)");
  if (ec) restes.push_back(std::string(twitch::FICHIER_COFFRE) + " (" + ec.message() + ")");
  return restes;
}

// The settings and the media folder, on the blocking pool (a large media
// folder takes its time): the error of the step that failed, if one did.
std::optional<std::string> effacer_reglages_et_medias(coquille::Application& app) {
  const auto& dossiers = app.dossiers();
  // Emptied in memory first, so that no later save of this process brings
  // the old keys back.
  if (auto magasin = app.magasins().ouvert(FICHIER_CONFIG)) {
    magasin->vider();
    (void)magasin->sauvegarder();
    app.magasins().fermer(FICHIER_CONFIG);
    spdlog::info("[App] Cache mémoire de kivo-config.dat vidé");
  }

  std::error_code ec;
  if (fs::remove(dossiers.donnees / FICHIER_CONFIG, ec)) spdlog::info("[App] kivo-config.dat supprimé");
  if (ec) return "Impossible de supprimer kivo-config.dat : " + ec.message();

  const fs::path medias = dossiers.donnees / "medias";
  const auto nb = fs::remove_all(medias, ec);
  if (ec) return "Impossible de supprimer le dossier medias : " + ec.message();
  if (nb != 0 && nb != static_cast<std::uintmax_t>(-1)) spdlog::info("[App] Dossier medias/ supprimé");
  fs::create_directories(medias, ec);
  if (ec) return "Impossible de recréer le dossier medias : " + ec.message();
  return std::nullopt;
}

std::string joindre(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += (s.empty() ? "" : " ; ") + e;
  return s;
}

}  // namespace

asio::awaitable<Resultat> app_quitter(coquille::Application& app) {
  spdlog::info("[App] Fermeture demandée");
  app.quitter(0);
  co_return nullptr;
}

asio::awaitable<Resultat> app_redemarrer(coquille::Application& app) {
  spdlog::info("[App] Redémarrage demandé");
  app.redemarrer();
  co_return nullptr;  // not reached
}

asio::awaitable<Resultat> reinitialiser_toutes_donnees(coquille::Application& app) {
  spdlog::warn("[App] Réinitialisation complète demandée — suppression de toutes les données utilisateur");
  if (app.dossiers().donnees.empty())
    co_return erreur("Impossible de trouver app_data_dir : dossier de données inconnu");
  if (app.dossiers().donnees_locales.empty())
    co_return erreur("Impossible de trouver app_local_data_dir : dossier de données locales inconnu");

  // The vault and its key first: an incomplete reset then stops before the
  // settings and the media, and never leaves scenes pointing at deleted media.
  auto restes = co_await execution::en_bloquant([&app] { return effacer_coffre(app.dossiers()); });

  // Once the vault is gone its password is worthless; an entry left behind
  // would still open a vault written by someone else with it. A desktop
  // without any credential store holds no entry.
  std::string service(securite::SERVICE_COFFRE), compte(securite::COMPTE_COFFRE);
  auto suppression = co_await securite::supprimer_cle_coffre(std::move(service), std::move(compte));
  if (!suppression) {
    if (suppression.error().genre == securite::GenreEchecTrousseau::absent)
      spdlog::info("[App] Aucun trousseau de clés sur ce bureau : aucune clé du coffre à supprimer");
    else
      restes.push_back("la clé du coffre dans le trousseau (" + suppression.error().texte + ")");
  }

  if (!restes.empty()) {
    const std::string liste = joindre(restes);
    spdlog::warn("[App] Réinitialisation incomplète — restent : {}", liste);
    co_return erreur("Réinitialisation incomplète, impossible de supprimer : " + liste);
  }

  auto echec = co_await execution::en_bloquant([&app] { return effacer_reglages_et_medias(app); });
  if (echec) co_return erreur(*echec);
  spdlog::warn("[App] Réinitialisation complète terminée — l'app va redémarrer");
  co_return nullptr;
}

}  // namespace kivo::features::app
