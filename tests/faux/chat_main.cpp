// The fake Twitch chat as a program, for the end-to-end suites.
//
//   faux-chat [--avec=POINTS_ACCES.json] [--ca-avec=CA.pem]...
//
// --avec keeps every entry of another fake's endpoints file (faux-twitch's)
// and replaces only "twitch_chat"; each --ca-avec adds that PEM file to the
// CA bundle, so that one --points-acces and one --ca-test serve both fakes.
// Prints one JSON line {"points_acces", "ca", "chat", "controle"} and serves
// until killed. Start the dashboard with --points-acces=<points_acces>
// --ca-test=<ca>.
//
// Control, plain HTTP on 127.0.0.1 at "controle" (bodies are raw text):
//   POST /envoyer          one text frame to every open connection, as given
//                          (IRC lines end in "\r\n"; several lines, a split
//                          line, "\n" alone, bad UTF-8: whatever the body holds)
//   POST /envoyer-binaire  the same as a binary frame
//   POST /couper           drops every connection abruptly (no Close frame)
//   POST /fermer           sends a Close frame on every connection
//   POST /silence          "1": answer nothing from now on, "0": answer again
//   POST /jeton            only PASS "oauth:<body>" is accepted (empty: any token)
//   POST /refus            the NOTICE text of a refused login
//   POST /refus-avec-cap   "1": the refusal shares the CAP ACK's frame
//   POST /couper-apres     each connection drops after <body> PRIVMSG (empty: never)
//   POST /script           JSON list played after each accepted login:
//                          [{"type": "texte"|"binaire"|"couper"|"fermer"|"pause",
//                            "donnees": "...", "ms": 100}]
//   GET  /tentatives       every connection: {"trames": [...], "login_accepte", "finie", "debut_ms"}
//   GET  /privmsgs         the text of every PRIVMSG received, in order
//
// A test pushing a chat line, for instance:
//   POST /envoyer  "@badges=;color=#1E90FF;display-name=Viewer;id=abc;tmi-sent-ts=1700000000000;
//                   user-id=42 :viewer!viewer@viewer.tmi.twitch.tv PRIVMSG #streamer_test :Salut 👋\r\n"
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "faux/faux_chat.h"
#include "faux/serveur_http.h"

using kivo::faux::ActionChat;
using kivo::faux::FauxChat;
using kivo::faux::ReponseFaux;
using kivo::faux::RequeteRecue;
using nlohmann::json;

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    std::optional<std::filesystem::path> base;
    std::vector<std::filesystem::path> autres_ca;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a.starts_with("--avec=")) base = a.substr(7);
      if (a.starts_with("--ca-avec=")) autres_ca.emplace_back(a.substr(10));
    }
    FauxChat chat(base, autres_ca);
    kivo::faux::ServeurHttpFaux controle;
    auto ok = [] { return ReponseFaux::json("true"); };
    controle.route("POST", "/envoyer", [&](const RequeteRecue& r) { chat.jouer({ActionChat::texte(r.corps)}); return ok(); });
    controle.route("POST", "/envoyer-binaire", [&](const RequeteRecue& r) { chat.jouer({ActionChat::binaire(r.corps)}); return ok(); });
    controle.route("POST", "/couper", [&](const RequeteRecue&) { chat.jouer({ActionChat::couper()}); return ok(); });
    controle.route("POST", "/fermer", [&](const RequeteRecue&) { chat.jouer({ActionChat::fermer()}); return ok(); });
    controle.route("POST", "/silence", [&](const RequeteRecue& r) { chat.silence(r.corps == "1"); return ok(); });
    controle.route("POST", "/jeton", [&](const RequeteRecue& r) {
      chat.jeton_attendu(r.corps.empty() ? std::nullopt : std::optional<std::string>(r.corps));
      return ok();
    });
    controle.route("POST", "/refus", [&](const RequeteRecue& r) { chat.notice_refus(r.corps); return ok(); });
    controle.route("POST", "/refus-avec-cap", [&](const RequeteRecue& r) { chat.refus_avec_cap(r.corps == "1"); return ok(); });
    controle.route("POST", "/couper-apres", [&](const RequeteRecue& r) {
      if (r.corps.empty()) {
        chat.couper_apres_privmsg(std::nullopt);
        return ok();
      }
      try {
        chat.couper_apres_privmsg(std::stoul(r.corps));
      } catch (const std::exception&) {
        return ReponseFaux::texte("nombre attendu", 400);
      }
      return ok();
    });
    controle.route("POST", "/script", [&](const RequeteRecue& r) {
      auto l = json::parse(r.corps, nullptr, false);
      if (!l.is_array()) return ReponseFaux::texte("liste attendue", 400);
      std::vector<ActionChat> actions;
      for (const auto& a : l) {
        if (!a.is_object()) return ReponseFaux::texte("objet attendu", 400);
        const std::string type = a.value("type", "");
        const std::string donnees = a.value("donnees", "");
        if (type == "texte") actions.push_back(ActionChat::texte(donnees));
        else if (type == "binaire") actions.push_back(ActionChat::binaire(donnees));
        else if (type == "couper") actions.push_back(ActionChat::couper());
        else if (type == "fermer") actions.push_back(ActionChat::fermer());
        else if (type == "pause") actions.push_back(ActionChat::pause(std::chrono::milliseconds(a.value("ms", 0))));
        else return ReponseFaux::texte("type inconnu : " + type, 400);
      }
      chat.script_apres_login(std::move(actions));
      return ok();
    });
    controle.route("GET", "/tentatives", [&](const RequeteRecue&) {
      json l = json::array();
      for (const auto& t : chat.tentatives())
        l.push_back({{"trames", t.trames},
                     {"login_accepte", t.login_accepte},
                     {"finie", t.finie},
                     {"debut_ms", std::chrono::duration_cast<std::chrono::milliseconds>(t.debut.time_since_epoch()).count()}});
      return ReponseFaux::json(l.dump());
    });
    controle.route("GET", "/privmsgs", [&](const RequeteRecue&) { return ReponseFaux::json(json(chat.privmsgs()).dump()); });
    json annonce = {{"points_acces", chat.fichier_points_acces().string()},
                    {"ca", chat.fichier_ca().string()},
                    {"chat", chat.url()},
                    {"controle", controle.url("")}};
    std::cout << annonce.dump() << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "faux-chat : %s\n", e.what());
    return 1;
  }
}
