#include "features/app/app.h"

#include <exception>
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

// The file part of the full reset, on the blocking pool (a large media
// folder takes its time). Returns the fatal error of a step, or the list of
// what could not be removed among the salt and the vault.
struct BilanFichiers {
  std::optional<std::string> echec;
  std::vector<std::string> restes;
};

BilanFichiers effacer_fichiers(coquille::Application& app) {
  BilanFichiers b;
  const auto& dossiers = app.dossiers();
  if (dossiers.donnees.empty()) {
    b.echec = "Impossible de trouver app_data_dir : dossier de données inconnu";
    return b;
  }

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
  if (ec) {
    b.echec = "Impossible de supprimer kivo-config.dat : " + ec.message();
    return b;
  }

  const fs::path medias = dossiers.donnees / "medias";
  const auto nb = fs::remove_all(medias, ec);
  if (ec) {
    b.echec = "Impossible de supprimer le dossier medias : " + ec.message();
    return b;
  }
  if (nb != 0 && nb != static_cast<std::uintmax_t>(-1)) spdlog::info("[App] Dossier medias/ supprimé");
  fs::create_directories(medias, ec);
  if (ec) {
    b.echec = "Impossible de recréer le dossier medias : " + ec.message();
    return b;
  }

  if (dossiers.donnees_locales.empty()) {
    b.echec = "Impossible de trouver app_local_data_dir : dossier de données locales inconnu";
    return b;
  }

  // The open vault goes first: a later save would write the tokens back.
  coquille::fermer_coffre_ouvert();
  if (fs::remove(dossiers.donnees_locales / twitch::FICHIER_SEL, ec))
    spdlog::info("[App] salt.txt supprimé (tokens Twitch invalidés)");
  if (ec) b.restes.push_back(std::string(twitch::FICHIER_SEL) + " (" + ec.message() + ")");
  ec.clear();
  if (fs::remove(dossiers.donnees / twitch::FICHIER_COFFRE, ec))
    spdlog::info("[App] twitch.hold supprimé (tokens OAuth effacés)");
  if (ec) b.restes.push_back(std::string(twitch::FICHIER_COFFRE) + " (" + ec.message() + ")");
  return b;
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
  auto bilan = co_await execution::en_bloquant([&app] { return effacer_fichiers(app); });
  if (bilan.echec) co_return erreur(*bilan.echec);

  // Once the vault is gone its password is worthless; an entry left behind
  // would still open a vault written by someone else with it.
  std::string cause_cle;
  try {
    std::string service(securite::SERVICE_COFFRE), compte(securite::COMPTE_COFFRE);
    auto suppression = co_await securite::supprimer_cle_coffre(std::move(service), std::move(compte));
    if (!suppression) cause_cle = suppression.error();
  } catch (const std::exception& e) {
    cause_cle = std::string("Keyring : thread échoué : ") + e.what();
  }
  if (!cause_cle.empty())
    bilan.restes.push_back("la clé du coffre dans le trousseau (" + cause_cle + ")");

  if (!bilan.restes.empty()) {
    const std::string restes = joindre(bilan.restes);
    spdlog::warn("[App] Réinitialisation incomplète — restent : {}", restes);
    co_return erreur("Réinitialisation incomplète, impossible de supprimer : " + restes);
  }
  spdlog::warn("[App] Réinitialisation complète terminée — l'app va redémarrer");
  co_return nullptr;
}

}  // namespace kivo::features::app
