// The fake Twitch as a program, for the end-to-end suites. Prints one JSON
// line {"points_acces", "ca", "controle"} and serves until killed. Controls,
// over plain HTTP on 127.0.0.1 ("controle"): POST /approuver, /expirer-codes,
// /expirer-tokens, /revoquer, /panne (body: aucune, erreur_500,
// trop_de_requetes, dechets, enorme, silence), /scopes (body: JSON list);
// /followers (body: how many), /taille-page (body: records per page at most),
// /retirer-follower (body: user id), /page-en-echec (body: {"chemin",
// "index"}, index -1 to clear), /curseur-repete (body: {"chemin", "oui"}),
// /fenetre-budget (body: {"limite", "secondes"}: the rate bucket refilled),
// /en-direct (body: viewer count, or "non");
// GET /chaine (the channel record), /identifiants (the client id and the
// last access token), /journal (every request's method, path and query),
// /secrets (every token and code issued), /moderateurs, /vips,
// /bannis (the lists as the fake holds them).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "commun/json_strict.h"
#include "faux/faux_twitch.h"

using kivo::faux::FauxTwitch;
using kivo::faux::PanneTwitch;
using kivo::faux::ReponseFaux;
using kivo::faux::RequeteRecue;
using nlohmann::json;

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    FauxTwitch twitch;
    kivo::faux::ServeurHttpFaux controle;
    auto ok = [] { return ReponseFaux::json("true"); };
    controle.route("POST", "/approuver", [&](const RequeteRecue&) { twitch.approuver(); return ok(); });
    controle.route("POST", "/expirer-codes", [&](const RequeteRecue&) { twitch.expirer_codes(); return ok(); });
    controle.route("POST", "/expirer-tokens", [&](const RequeteRecue&) { twitch.expirer_tokens(); return ok(); });
    controle.route("POST", "/revoquer", [&](const RequeteRecue&) { twitch.revoquer_tokens(); return ok(); });
    controle.route("POST", "/panne", [&](const RequeteRecue& r) {
      static const std::pair<const char*, PanneTwitch> MODES[] = {
          {"aucune", PanneTwitch::aucune}, {"erreur_500", PanneTwitch::erreur_500},
          {"trop_de_requetes", PanneTwitch::trop_de_requetes}, {"dechets", PanneTwitch::dechets},
          {"enorme", PanneTwitch::enorme}, {"silence", PanneTwitch::silence}};
      for (const auto& [nom, mode] : MODES)
        if (r.corps == nom) {
          twitch.panne(mode);
          return ReponseFaux::json("true");
        }
      return ReponseFaux::texte("mode inconnu", 400);
    });
    controle.route("POST", "/scopes", [&](const RequeteRecue& r) {
      auto l = json::parse(r.corps, nullptr, false);
      if (!l.is_array()) return ReponseFaux::texte("liste attendue", 400);
      twitch.accorder_scopes(l.get<std::vector<std::string>>());
      return ReponseFaux::json("true");
    });
    auto nombre = [](const RequeteRecue& r) { return std::atoi(r.corps.c_str()); };
    controle.route("POST", "/followers", [&](const RequeteRecue& r) { twitch.followers(nombre(r)); return ok(); });
    controle.route("POST", "/taille-page", [&](const RequeteRecue& r) { twitch.taille_page_max(nombre(r)); return ok(); });
    controle.route("POST", "/retirer-follower", [&](const RequeteRecue& r) { twitch.retirer_follower(r.corps); return ok(); });
    controle.route("POST", "/page-en-echec", [&](const RequeteRecue& r) {
      auto j = json::parse(r.corps, nullptr, false);
      if (!j.is_object()) return ReponseFaux::texte("objet attendu", 400);
      twitch.page_en_echec(j.value("chemin", ""), j.value("index", -1));
      return ok();
    });
    controle.route("POST", "/curseur-repete", [&](const RequeteRecue& r) {
      auto j = json::parse(r.corps, nullptr, false);
      if (!j.is_object()) return ReponseFaux::texte("objet attendu", 400);
      twitch.curseur_repete(j.value("chemin", ""), j.value("oui", true));
      return ok();
    });
    controle.route("POST", "/fenetre-budget", [&](const RequeteRecue& r) {
      auto j = json::parse(r.corps, nullptr, false);
      if (!j.is_object()) return ReponseFaux::texte("objet attendu", 400);
      twitch.fenetre_budget(j.value("limite", 800L), j.value("secondes", 60));
      return ok();
    });
    controle.route("POST", "/en-direct", [&](const RequeteRecue& r) {
      if (r.corps == "non") twitch.en_direct(false);
      else twitch.en_direct(true, nombre(r));
      return ok();
    });
    controle.route("GET", "/moderateurs", [&](const RequeteRecue&) { return ReponseFaux::json(twitch.moderateurs().dump()); });
    controle.route("GET", "/vips", [&](const RequeteRecue&) { return ReponseFaux::json(twitch.vips().dump()); });
    controle.route("GET", "/bannis", [&](const RequeteRecue&) { return ReponseFaux::json(twitch.bannis().dump()); });
    controle.route("GET", "/chaine", [&](const RequeteRecue&) { return ReponseFaux::json(twitch.chaine().dump()); });
    controle.route("GET", "/identifiants", [&](const RequeteRecue&) {
      return ReponseFaux::json(json{{"client_id", FauxTwitch::CLIENT_ID}, {"access_token", twitch.dernier_access()}}.dump());
    });
    controle.route("GET", "/secrets", [&](const RequeteRecue&) { return ReponseFaux::json(json(twitch.secrets()).dump()); });
    controle.route("GET", "/journal", [&](const RequeteRecue&) {
      json l = json::array();
      // Each request's arrival (ms on the fake's clock) and connection: a client's timeline per page.
      for (const auto& r : twitch.requetes()) {
        const auto ms = std::chrono::duration<double, std::milli>(r.recue_a.time_since_epoch()).count();
        l.push_back({{"methode", r.methode}, {"chemin", r.chemin}, {"requete", r.requete}, {"recue_ms", ms}, {"connexion", r.connexion}});
      }
      return ReponseFaux::json(l.dump());
    });
    json annonce = {{"points_acces", twitch.fichier_points_acces().string()},
                    {"ca", twitch.fichier_ca().string()},
                    {"controle", controle.url("")}};
    std::cout << annonce.dump() << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "faux-twitch : %s\n", e.what());
    return 1;
  }
}
