/*
 * Turns a page's text into checked calls, and answers or events into text for the page. On the way
 * in, valider_envoi() tells a batch from a single call by its first bytes; size, JSON syntax and
 * shape are then checked in that order. On the way out, entree_lot() writes one entry per answer,
 * and reponse_lot() or message_reponses_tardives() joins the entries into a reply or an event.
 * Refusals come back as French texts, and the functions keep nothing from one call to the next.
 */
#include "coquille/pont.h"

#include "commun/json_strict.h"
#include "commun/json_strict_vite.h"
#include "commun/utf8.h"

namespace kivo::coquille::pont {

namespace {

const std::string REFUS = "Message du pont refusé : ";

Ou<void> taille_admise(std::string_view texte) {
  // Counts bytes, not characters; a text of exactly 16 MiB still passes. Callers run this before
  // the parser, so an oversized message costs no parsing.
  if (texte.size() > TAILLE_MAX_MESSAGE)
    return erreur(REFUS + "trop volumineux (" + std::to_string(texte.size()) + " octets, " +
                  std::to_string(TAILLE_MAX_MESSAGE / (1024 * 1024)) + " Mio au plus)");
  return {};
}

// One call's envelope, already parsed.
Ou<Message> lire_message(json& v) {
  if (!v.is_object()) return erreur(REFUS + "un objet {cmd, args} est attendu");

  auto cmd = v.find("cmd");
  if (cmd == v.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return erreur(REFUS + "« cmd » doit être un texte non vide");

  Message m;
  // Moved out of the tree to avoid a copy, so `v` must not be read for its command afterwards; the
  // refusal below takes the name from `m.cmd` for that reason.
  m.cmd = std::move(cmd->get_ref<std::string&>());
  auto args = v.find("args");
  if (args == v.end() || args->is_null()) {
    m.args = json::object();
  } else if (args->is_object()) {
    m.args = std::move(*args);
  } else {
    return erreur(REFUS + "« args » doit être un objet (commande « " + m.cmd + " »)");
  }
  return m;
}

// True when `v` holds containers more than `max` deep (itself counted).
bool trop_profond(const json& v, std::size_t max) {
  // Scalars add no depth. With max = 2, {"a":[1]} passes, while {"a":[[]]} reaches the inner list
  // with max = 0 and is too deep. The walk stops there, so the recursion is bounded by `max` as
  // well.
  if (!v.is_structured()) return false;
  if (max == 0) return true;
  for (const auto& e : v)
    if (trop_profond(e, max - 1)) return true;
  return false;
}

// A call of a batch, read as it would have been alone.
Ou<Message> lire_appel_du_lot(json& a) {
  if (trop_profond(a, PROFONDEUR_MAX_MESSAGE)) {
    // The refusal it would have had alone, word for word.
    auto seul = json_strict::analyser(a.dump(-1, ' ', false, json::error_handler_t::replace), PROFONDEUR_MAX_MESSAGE);
    // `seul` holds a value only if the parser accepts what trop_profond() rejected; the call is
    // refused all the same, with a fixed text.
    return erreur(REFUS + (seul ? std::string("JSON invalide : imbrication trop profonde") : seul.error()));
  }
  return lire_message(a);
}

Ou<Lot> lire_lot(json& v) {
  // `v` must be an object that has "lot": operator[] would add a null for a missing key and throw
  // on most other types. valider_envoi() ensures it, since only text starting with DEBUT_LOT gets
  // here.
  auto& appels = v["lot"];
  if (!appels.is_array() || appels.empty() || appels.size() > APPELS_MAX_LOT)
    return erreur(REFUS + "« lot » doit être une liste de 1 à " + std::to_string(APPELS_MAX_LOT) + " appels");
  auto page = v.find("page");
  if (page == v.end() || !page->is_string() || page->get_ref<const std::string&>().empty() ||
      page->get_ref<const std::string&>().size() > TAILLE_MAX_JETON_PAGE)
    return erreur(REFUS + "« page » doit être un texte de 1 à " + std::to_string(TAILLE_MAX_JETON_PAGE) +
                  " caractères");
  auto premier = v.find("premier");
  if (premier == v.end() || !premier->is_number_unsigned())
    return erreur(REFUS + "« premier » doit être un entier positif");
  Lot lot;
  lot.page = std::move(page->get_ref<std::string&>());
  lot.premier = premier->get<std::uint64_t>();
  lot.appels.reserve(appels.size());
  // A refused call keeps its place as an error instead of failing the batch, so positions still
  // match numbers: with premier = 5, a bad second call is the refusal of number 6.
  for (auto& a : appels) lot.appels.push_back(lire_appel_du_lot(a));
  return lot;
}

}  // namespace

Ou<Message> valider_message(std::string_view texte) {
  if (auto t = taille_admise(texte); !t) return erreur(t.error());
  auto v = json_strict::analyser(texte, PROFONDEUR_MAX_MESSAGE);
  // The prefix is added here because the parser's text lacks it; the refusals of taille_admise()
  // and lire_message() already carry it.
  if (!v) return erreur(REFUS + v.error());
  return lire_message(*v);
}

Ou<std::variant<Message, Lot>> valider_envoi(std::string_view texte) {
  // The match is exact: with a space after the brace, or "page" written first, the text is read as
  // a single call and needs a "cmd".
  if (!texte.starts_with(DEBUT_LOT)) {
    auto m = valider_message(texte);
    if (!m) return erreur(m.error());
    return std::move(*m);
  }
  if (auto t = taille_admise(texte); !t) return erreur(t.error());
  // A batch is two levels deeper than each of its calls; one more lets a
  // call just past the bound get its own refusal rather than the whole
  // batch's (deeper ones still refuse the batch).
  auto v = json_strict::analyser(texte, PROFONDEUR_MAX_MESSAGE + 3);
  // With the bound at 64 the parser allows 67 levels. A call 65 deep sits at 67 in the batch, so
  // it parses and lire_appel_du_lot() refuses it alone; one 66 deep makes 68 and the whole batch
  // is refused.
  if (!v) return erreur(REFUS + v.error());
  auto lot = lire_lot(*v);
  if (!lot) return erreur(lot.error());
  return std::move(*lot);
}

// For number 7, the value true gives [7,0,true] and an ordinary failure "non" gives [7,1,"non"]. A
// failure of another kind takes the value path, with 0, so that its kind survives.
std::string entree_lot(std::uint64_t numero, Resultat r) {
  const std::string debut = "[" + std::to_string(numero);
  auto refus = [&](const std::string& texte) { return debut + ",1," + json_strict::texte_json(json(texte)) + "]"; };
  std::optional<json> type;
  if (!r) {
    type = echec_type(r.error());
    if (!type) return refus(r.error().texte());
  }
  // `type` is read only when `r` failed, and it is set by then, as the untyped case has already
  // returned.
  auto e = encoder_reponse(r ? *r : *type);
  if (!e) return refus(e.error());
  return debut + ",0," + *e + "]";
}

namespace {
std::string liste(const std::vector<std::string>& entrees) {
  // Two brackets plus each entry and a comma: one byte more than needed unless the list is empty,
  // which gives "[]".
  std::size_t n = 2;
  for (const auto& e : entrees) n += e.size() + 1;
  std::string t;
  t.reserve(n);
  t += '[';
  for (std::size_t i = 0; i < entrees.size(); ++i) {
    if (i > 0) t += ',';
    t += entrees[i];
  }
  t += ']';
  return t;
}
}  // namespace

std::string reponse_lot(const std::vector<std::string>& entrees) {
  return std::string(MARQUE_REPONSE_TEXTE) + liste(entrees);
}

std::string message_reponses_tardives(std::string_view jeton, const std::vector<std::string>& entrees) {
  const auto enc = json_strict::texte_json;
  // Built by hand in the [nom, charge] shape of message_evenement(): the entries are already JSON
  // text, and passing them through json would quote them as strings.
  return "[" + enc(json(std::string(EVENEMENT_REPONSES))) + ",{\"page\":" + enc(json(std::string(jeton))) +
         ",\"reponses\":" + liste(entrees) + "}]";
}

std::string texte_commande_inconnue(std::string_view nom) { return "Commande inconnue : " + std::string(nom); }

std::string texte_page_etrangere() {
  return "Commandes réservées aux pages de l'application : cette page n'est pas servie par kivo://app";
}

Ou<std::string> encoder_reponse(const json& valeur) {
  if (auto pret = json_strict::texte_pret_de(valeur)) return std::string(*pret);
  try {
    // dump() throws on invalid UTF-8 by default, which the handler below turns into a refusal.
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
  // Encoded as JSON, so a quote or backslash in the label stays inside its string literal in the
  // script.
  const std::string label = json_strict::texte_json(json(std::string(label_fenetre)));
  // Spliced right after the label: the script stays two literals around it.
  const std::string langue =
      langue_cadre.empty() ? "" : ",\n    langueCadre: " + json_strict::texte_json(json(std::string(langue_cadre)));
  // recevoir() walks a copy of the set, so listeners may come or go during a delivery, and one
  // that throws does not stop the rest. The identity test on removal keeps a second call of an old
  // remover from dropping a newer set registered under the same name.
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
