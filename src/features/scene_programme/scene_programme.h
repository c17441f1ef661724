#pragma once
// What the program's own OBS scene is made of, shared by the automatic
// set-up, the camera inputs and the widget captures: its names, the kinds
// Linux's OBS offers for them, reading scene item ids, and placing an item
// over a rectangle of the dashboard's 1920 x 1080 reference space.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/resultat.h"
#include "obs/client.h"

namespace kivo::features::scene_programme {

namespace asio = boost::asio;

inline constexpr const char* SCENE_PROGRAMME = "Velqorama";
inline constexpr const char* SOURCE_PROGRAMME = "KIVO";
inline constexpr const char* FENETRE_CAPTUREE = "KIVO Diffusion";
inline constexpr const char* KIND_NAVIGATEUR = "browser_source";

// OBS's window capture on Linux: the X11 one (XComposite), else PipeWire's,
// whose window only the user can pick (the desktop portal asks).
inline constexpr const char* KIND_CAPTURE_X11 = "xcomposite_input";
inline constexpr const char* KIND_CAPTURE_PIPEWIRE = "pipewire-window-capture-source";

struct Rectangle {
  double x = 0, y = 0, largeur = 0, hauteur = 0;
};

// A scene item id: a JSON integer within the signed 64-bit range, else 0.
std::int64_t lire_item_id(const json& v);

// The id of the first item of a `sceneItems` list named `nom` with a usable
// id; 0 when none.
std::int64_t chercher_item(const json& items, std::string_view nom);

// The transform that stretches an item over `r` (canvas pixels).
json transformation(const Rectangle& r);

// OBS's canvas size (baseWidth x baseHeight), 1920 x 1080 for what OBS does not give.
asio::awaitable<std::pair<double, double>> taille_canvas(obs::ObsClient& obs);

// A rectangle of the reference space in OBS canvas pixels. Never fails.
asio::awaitable<Rectangle> scaler_vers_canvas_obs(obs::ObsClient& obs, Rectangle r);

// OBS's input kinds; empty when OBS does not say.
asio::awaitable<std::vector<std::string>> kinds_disponibles(obs::ObsClient& obs);
bool offre(const std::vector<std::string>& kinds, std::string_view kind);

// The window-capture kind to create here, and its settings aimed at the
// window titled `titre` (empty: none yet).
struct CaptureFenetre {
  std::string kind;
  json reglages;
  bool choix_utilisateur = false;  // PipeWire: the user picks the window
};
CaptureFenetre capture_fenetre(const std::vector<std::string>& kinds, std::string_view titre);

// Our own capture of `FENETRE_CAPTUREE`, judged from the kind and settings
// of an input (GetInputSettings' inputSettings).
bool est_notre_capture(std::string_view kind, const json& reglages);

// Moves the first item named `nom` of the program scene over `r` (reference
// space, scaled to the canvas): true, or `introuvable` when the scene has
// no such item.
asio::awaitable<Resultat> deplacer_item(obs::ObsClient& obs, std::string nom, Rectangle r, std::string introuvable);

// Removes an input: first its items in the program scene, then the input.
// OBS 29 drops the items of a removed input only while their scene is
// shown, and keeps the input (and its name) as long as they remain; an
// input that lived only in those items is gone with them.
asio::awaitable<Ou<void>> retirer_entree(obs::ObsClient& obs, const std::string& nom);

// A timer wait of the calling task; blocks nothing else.
asio::awaitable<void> patienter(std::chrono::milliseconds d);

// Shortest decimal form of a number for log lines: 100 prints "100", 12.5 "12.5".
std::string nombre_court(double v);

}  // namespace kivo::features::scene_programme
