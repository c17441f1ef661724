#pragma once
// The application handle (what the command table calls "A"): what commands and
// hooks may ask of the window shell. Every method may be called from any
// thread (the coroutines from the runtime); the shell marshals GTK work onto
// the main loop itself.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/facilites/magasin.h"

namespace kivo::coquille {

// The desktop's standard per-user folders joined with the application identifier.
struct Dossiers {
  std::filesystem::path donnees;          // app_data_dir    ($XDG_DATA_HOME/<id>)
  std::filesystem::path donnees_locales;  // app_local_data_dir (same base as data on Linux)
  std::filesystem::path configuration;    // $XDG_CONFIG_HOME/<id>
  std::filesystem::path cache;            // $XDG_CACHE_HOME/<id>
  std::filesystem::path journaux;         // $XDG_STATE_HOME/<id>/logs ... (log folder)
};

// A window to open at run time (the broadcast preview, for instance).
struct NouvelleFenetre {
  std::string label;
  std::string url;  // an outside address (http://127.0.0.1:...) or a kivo:// page
  std::string titre;
  int largeur = 800;
  int hauteur = 600;
  std::optional<int> largeur_min, hauteur_min;
  bool redimensionnable = true;
};

class Application {
 public:
  static constexpr std::string_view NOM_SERVICE = "Application";

  virtual ~Application() = default;

  virtual const Dossiers& dossiers() const = 0;

  // The settings stores the pages have opened (the full reset empties them).
  virtual Magasins& magasins() = 0;

  // Sends an event to every page of every window: window.__KIVO__.recevoir(nom, charge).
  virtual void emettre(std::string_view nom, const json& charge) = 0;

  // Windows by label. The main loop owns them: creating, closing and
  // focusing answer once it has done the work, so that fenetre_existe()
  // tells the truth as soon as they have answered.
  virtual bool fenetre_existe(std::string_view label) = 0;
  virtual boost::asio::awaitable<Ou<void>> creer_fenetre(NouvelleFenetre f) = 0;
  // A window that does not exist is not an error.
  virtual boost::asio::awaitable<Ou<void>> fermer_fenetre(std::string label) = 0;
  virtual boost::asio::awaitable<Ou<void>> focaliser_fenetre(std::string label) = 0;
  // Runs a script in the window's page; false when the window does not exist.
  virtual bool evaluer_script(std::string_view label, std::string script) = 0;

  // Exit with the exit hook (as when the last window closes).
  virtual void quitter(int code = 0) = 0;
  // Starts a new copy of the executable with the same arguments, then ends at once (no exit hook).
  [[noreturn]] virtual void redemarrer() = 0;
};

}  // namespace kivo::coquille
