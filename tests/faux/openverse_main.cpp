// The fake Openverse as a program, for the end-to-end suites and benches.
// Serves a catalogue of 36 plain-colour images (three pages of twelve),
// prints one JSON line {"points_acces", "ca", "controle", "base"} and serves
// until killed. Controls, over plain HTTP on 127.0.0.1 ("controle"):
// POST /vignettes (body: aucune, erreur_500, silence) sets how thumbnails
// answer; GET /journal lists every request's method, path and query;
// GET /couleur?n=<k> gives image k's colour as [r, g, b]; GET /vignettes/<k>.png
// serves thumbnail k over plain HTTP (a page that does not trust the test
// certificate can load it straight).
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "commun/json_strict.h"
#include "faux/faux_openverse.h"

using kivo::faux::FauxOpenverse;
using kivo::faux::ReponseFaux;
using kivo::faux::RequeteRecue;
using nlohmann::json;

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    FauxOpenverse openverse;
    openverse.servir_catalogue(36);
    kivo::faux::ServeurHttpFaux controle;
    controle.route("POST", "/vignettes", [&](const RequeteRecue& r) {
      using P = FauxOpenverse::PanneVignettes;
      static const std::pair<const char*, P> MODES[] = {
          {"aucune", P::aucune}, {"erreur_500", P::erreur_500}, {"silence", P::silence}};
      for (const auto& [nom, mode] : MODES)
        if (r.corps == nom) {
          openverse.panne_vignettes(mode);
          return ReponseFaux::json("true");
        }
      return ReponseFaux::texte("mode inconnu", 400);
    });
    controle.route("GET", "/journal", [&](const RequeteRecue&) {
      json l = json::array();
      for (const auto& r : openverse.serveur().requetes())
        l.push_back({{"methode", r.methode}, {"chemin", r.chemin}, {"requete", r.requete}});
      return ReponseFaux::json(l.dump());
    });
    controle.route("GET", "/couleur", [&](const RequeteRecue& r) {
      if (!r.requete.starts_with("n=")) return ReponseFaux::texte("n attendu", 400);
      try {
        return ReponseFaux::json(json(FauxOpenverse::couleur(std::stoul(r.requete.substr(2)))).dump());
      } catch (const std::exception&) {
        return ReponseFaux::texte("n invalide", 400);
      }
    });
    for (std::size_t n = 0; n < 36; ++n) {
      ReponseFaux vignette;
      vignette.entetes.emplace_back("Content-Type", "image/png");
      vignette.corps = kivo::faux::png_uni(160, 90, FauxOpenverse::couleur(n));
      controle.route("GET", "/vignettes/" + std::to_string(n) + ".png", [vignette](const RequeteRecue&) { return vignette; });
    }
    json annonce = {{"points_acces", openverse.fichier_points_acces().string()},
                    {"ca", openverse.certificat().fichier.string()},
                    {"controle", controle.url("")},
                    {"base", openverse.base()}};
    std::cout << annonce.dump() << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "faux-openverse : %s\n", e.what());
    return 1;
  }
}
