// The fake community service as a program, for the end-to-end suites.
// Plain HTTP and WebSocket on 127.0.0.1 (--tls: HTTPS and WSS with a
// throw-away certificate). Prints one JSON line {"base", "ca", "controle"}
// and serves until killed. Controls, over plain HTTP ("controle"), bodies in
// JSON: POST /utilisateur {username, password} -> {id, token}; /amis {a, b}
// (two user ids made friends at once) -> {friendshipId}; /revoquer {id};
// /presence {id, enLigne}; /regler {methode, chemin, statut, corps,
// attenteMs, brut}; /oublier; /pousser {id, texte}; /fermer {id, code};
// /couper {id}. GET /journal (method and target of every request), /trames
// (frames received, {id, texte}, id being the sender's user), /secrets
// (every token issued), /etat (users, friendships, requests, rooms), /avatar?id=
// (the stored picture in Base64), /sockets?id=.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "commun/encodage.h"
#include "faux/faux_reseau_social.h"
#include "faux/serveur_http.h"

using kivo::faux::FauxReseauSocial;
using kivo::faux::ReglageRoute;
using kivo::faux::ReponseFaux;
using kivo::faux::RequeteRecue;
using nlohmann::json;

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  bool tls = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--tls") == 0) tls = true;
  try {
    FauxReseauSocial service(tls);
    kivo::faux::ServeurHttpFaux controle;
    auto corps = [](const RequeteRecue& r) { return json::parse(r.corps, nullptr, false); };
    auto ok = [] { return ReponseFaux::json("true"); };
    auto id_de = [](const RequeteRecue& r) {
      const auto p = r.requete.find("id=");
      return p == std::string::npos ? std::string() : kivo::encodage::url_decoder(r.requete.substr(p + 3));
    };
    controle.route("POST", "/utilisateur", [&](const RequeteRecue& r) {
      auto c = corps(r);
      auto [id, jeton] = service.creer_utilisateur(c.value("username", ""), c.value("password", ""));
      return ReponseFaux::json(json{{"id", id}, {"token", jeton}}.dump());
    });
    controle.route("POST", "/amis", [&](const RequeteRecue& r) {
      auto c = corps(r);
      const auto id = service.rendre_amis(c.value("a", ""), c.value("b", ""));
      if (!id) return ReponseFaux::json(R"({"error":"utilisateurs inconnus"})", 400);
      return ReponseFaux::json(json{{"friendshipId", *id}}.dump());
    });
    controle.route("POST", "/revoquer", [&](const RequeteRecue& r) { service.revoquer(corps(r).value("id", "")); return ok(); });
    controle.route("POST", "/presence", [&](const RequeteRecue& r) {
      auto c = corps(r);
      service.presence(c.value("id", ""), c.value("enLigne", true));
      return ok();
    });
    controle.route("POST", "/regler", [&](const RequeteRecue& r) {
      auto c = corps(r);
      ReglageRoute reg;
      reg.statut = c.value("statut", 200);
      reg.corps = c.value("corps", "");
      reg.normal = c.value("normal", false);
      reg.attente = std::chrono::milliseconds(c.value("attenteMs", 0));
      if (c.contains("brut")) reg.brut = c.value("brut", "");
      service.regler(c.value("methode", "*"), c.value("chemin", "*"), reg);
      return ok();
    });
    controle.route("POST", "/oublier", [&](const RequeteRecue&) { service.oublier_reglages(); return ok(); });
    controle.route("POST", "/pousser", [&](const RequeteRecue& r) {
      auto c = corps(r);
      service.pousser(c.value("id", ""), c.value("texte", ""));
      return ok();
    });
    controle.route("POST", "/fermer", [&](const RequeteRecue& r) {
      auto c = corps(r);
      service.fermer(c.value("id", ""), static_cast<std::uint16_t>(c.value("code", 1000)));
      return ok();
    });
    controle.route("POST", "/couper", [&](const RequeteRecue& r) { service.couper(corps(r).value("id", "")); return ok(); });
    controle.route("GET", "/journal", [&](const RequeteRecue&) {
      json l = json::array();
      for (const auto& q : service.requetes()) l.push_back({{"methode", q.methode}, {"cible", q.cible}});
      return ReponseFaux::json(l.dump());
    });
    controle.route("GET", "/trames", [&](const RequeteRecue&) {
      json l = json::array();
      for (const auto& [id, t] : service.trames()) l.push_back({{"id", id}, {"texte", t}});
      return ReponseFaux::json(l.dump());
    });
    controle.route("GET", "/secrets", [&](const RequeteRecue&) { return ReponseFaux::json(json(service.secrets()).dump()); });
    controle.route("GET", "/etat", [&](const RequeteRecue&) { return ReponseFaux::json(service.etat().dump()); });
    controle.route("GET", "/avatar", [&](const RequeteRecue& r) {
      auto a = service.avatar(id_de(r));
      return ReponseFaux::json(a ? json(kivo::encodage::base64_encoder(*a)).dump() : "null");
    });
    controle.route("GET", "/sockets", [&](const RequeteRecue& r) { return ReponseFaux::json(std::to_string(service.sockets(id_de(r)))); });
    json annonce = {{"base", service.base()}, {"ca", service.fichier_ca().string()}, {"controle", controle.url("")}};
    std::cout << annonce.dump() << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "faux-reseau-social : %s\n", e.what());
    return 1;
  }
}
