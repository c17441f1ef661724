#include "coquille/pont.h"

#include "commun/json_strict.h"
#include "commun/json_strict_vite.h"
#include "commun/utf8.h"

namespace kivo::coquille::pont {

namespace {
const std::string REFUS = "Message du pont refusé : ";
}

Ou<Message> valider_message(std::string_view texte) {
  if (texte.size() > TAILLE_MAX_MESSAGE)
    return erreur(REFUS + "trop volumineux (" + std::to_string(texte.size()) + " octets, " +
                  std::to_string(TAILLE_MAX_MESSAGE / (1024 * 1024)) + " Mio au plus)");
  auto v = json_strict::analyser(texte, PROFONDEUR_MAX_MESSAGE);
  if (!v) return erreur(REFUS + v.error());
  if (!v->is_object()) return erreur(REFUS + "un objet {cmd, args} est attendu");

  auto cmd = v->find("cmd");
  if (cmd == v->end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return erreur(REFUS + "« cmd » doit être un texte non vide");

  Message m;
  m.cmd = cmd->get<std::string>();
  auto args = v->find("args");
  if (args == v->end() || args->is_null()) {
    m.args = json::object();
  } else if (args->is_object()) {
    m.args = std::move(*args);
  } else {
    return erreur(REFUS + "« args » doit être un objet (commande « " + m.cmd + " »)");
  }
  return m;
}

std::string texte_commande_inconnue(std::string_view nom) { return "Commande inconnue : " + std::string(nom); }

std::string texte_page_etrangere() {
  return "Commandes réservées aux pages de l'application : cette page n'est pas servie par kivo://app";
}

Ou<std::string> encoder_reponse(const json& valeur) {
  if (auto pret = json_strict::texte_pret_de(valeur)) return std::string(*pret);
  try {
    return valeur.dump();
  } catch (const json::exception& e) {
    return erreur(std::string("Résultat impossible à encoder en JSON : ") + e.what());
  }
}

bool chaine_directe(const json& valeur) {
  if (!valeur.is_string()) return false;
  const auto& s = valeur.get_ref<const std::string&>();
  return !s.starts_with(MARQUE_REPONSE_TEXTE) && s.find('\0') == std::string::npos && texte::est_utf8(s);
}

std::optional<json> echec_type(const Erreur& e) {
  if (e.genre == Genre::ordinaire) return std::nullopt;
  return json{{CLE_ECHEC_TYPE, {{"texte", e.texte()}, {"genre", nom_genre(e.genre)}}}};
}

std::string message_evenement(std::string_view nom, const json& charge) {
  const auto enc = json_strict::texte_json;
  return "[" + enc(json(std::string(nom))) + "," + enc(charge) + "]";
}

std::string script_utilisateur(std::string_view label_fenetre, bool rendu_logiciel, std::string_view langue_cadre) {
  const std::string label = json_strict::texte_json(json(std::string(label_fenetre)));
  // Spliced right after the label: the script stays two literals around it.
  const std::string langue =
      langue_cadre.empty() ? "" : ",\n    langueCadre: " + json_strict::texte_json(json(std::string(langue_cadre)));
  return R"JS((() => {
  "use strict";
  const ecouteurs = new Map();
  const kivo = {
    fenetre: )JS" + label + langue + R"JS(,
    recevoir(nom, charge) {
      const ensemble = ecouteurs.get(nom);
      if (!ensemble) return;
      for (const rappel of [...ensemble]) {
        try {
          rappel(charge, nom);
        } catch (e) {
          console.error("[Coquille] Écouteur de « " + nom + " » en erreur :", e);
        }
      }
    },
    ecouter(nom, cb) {
      if (typeof cb !== "function") throw new TypeError("Écouteur invalide : une fonction est attendue");
      let ensemble = ecouteurs.get(nom);
      if (!ensemble) {
        ensemble = new Set();
        ecouteurs.set(nom, ensemble);
      }
      // Each registration is its own, even for the same function twice.
      const rappel = (charge, n) => cb(charge, n);
      ensemble.add(rappel);
      return () => {
        ensemble.delete(rappel);
        if (ensemble.size === 0 && ecouteurs.get(nom) === ensemble) ecouteurs.delete(nom);
      };
    },
  };
  window.__KIVO__ = Object.freeze(kivo);
})();
)JS" + (rendu_logiciel ? "document.documentElement?.setAttribute(\"data-rendu\", \"logiciel\");\n" : "");
}

}  // namespace kivo::coquille::pont
