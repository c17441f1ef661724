#pragma once
// The page <-> process bridge, the parts that need no display: validation of
// a page's message, encoding of replies and events, and the script every page
// gets at document start.
//
// A page calls window.webkit.messageHandlers.kivo.postMessage({cmd, args});
// WebKit hands back a Promise. It resolves with the JSON value of the answer;
// a refusal rejects it with an Error whose `message` is the French text
// (WebKit's reply API gives no way to reject with a bare string, so
// front/src/lib/coquille.js takes `e.message`).
//
// A message posted as JSON text (what front/src/lib/coquille.js sends) is
// answered in kind: the answer's JSON text behind MARQUE_REPONSE_TEXTE, which
// the page parses. WebKit copies a string across far faster than it builds
// and copies an object (a trivial command's round trip: about half the time).
// A message posted as an object still gets the value itself. A string
// answer (a thumbnail's data: URL) goes as the string itself either way:
// neither side spends a JSON pass on tens of kilobytes of Base64.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commun/resultat.h"

namespace kivo::coquille::pont {

// Names starting with this are the shell's facilities ("coquille:magasin.lire").
inline constexpr std::string_view PREFIXE_FACILITE = "coquille:";
// The script message handler's name.
inline constexpr const char* NOM_GESTIONNAIRE = "kivo";
// Limits of one message, serialized: bigger or deeper ones are refused
// before anything reads them.
inline constexpr std::size_t TAILLE_MAX_MESSAGE = 16 * 1024 * 1024;
inline constexpr std::size_t PROFONDEUR_MAX_MESSAGE = 64;

struct Message {
  std::string cmd;
  json args;  // always an object
};

// One call from a page, as the shell hands it to the command handler.
// `repondre` is called exactly once (never for app_redemarrer), from
// whichever thread finished the command.
struct Appel {
  std::string nom;
  json args;
  std::string fenetre;
  std::function<void(Resultat)> repondre;
  std::uint64_t numero = 0;  // arrival order; 0: the dispatcher numbers it
};

// Several calls in one message: the bridge module sends the calls a page
// makes within one task together, as
//   {"lot": [{cmd, args}, ...], "page": jeton, "premier": n}
// Call i of the batch is number n + i of that page (`jeton` names the page
// load, so that a reloaded page never takes another's answers). The message's
// own reply carries the answers ready when the shell has dispatched the whole
// batch; the others reach the page later as one EVENEMENT_REPONSES event per
// main-loop turn. Each answer is an entry [numero, 0, valeur] or
// [numero, 1, "refus"]; a failure of a kind is a valeur under CLE_ECHEC_TYPE,
// as for a single call.
// A batch is recognised by its first bytes, as the bridge module writes it,
// so that a single call is read exactly as before.
inline constexpr std::string_view DEBUT_LOT = "{\"lot\":";
inline constexpr std::size_t APPELS_MAX_LOT = 1024;
inline constexpr std::size_t TAILLE_MAX_JETON_PAGE = 64;
inline constexpr std::string_view EVENEMENT_REPONSES = "coquille:reponses";

struct Lot {
  std::string page;
  std::uint64_t premier = 0;
  // Each call as valider_message would have read it alone (same refusals).
  std::vector<Ou<Message>> appels;
};

// A message posted as JSON text: one call, or a batch (starting with DEBUT_LOT).
Ou<std::variant<Message, Lot>> valider_envoi(std::string_view texte);

// One answer of a batch as JSON text (see Lot). Never fails: a value that
// cannot be encoded becomes a refusal with the encoder's text.
std::string entree_lot(std::uint64_t numero, Resultat r);
// The reply to a batch message: marked JSON text of its ready entries.
std::string reponse_lot(const std::vector<std::string>& entrees);
// The event carrying the answers that came later for page `jeton`.
std::string message_reponses_tardives(std::string_view jeton, const std::vector<std::string>& entrees);

// The refusal of a name the command handler does not know.
std::string texte_commande_inconnue(std::string_view nom);

// `texte` is the message as JSON text. A missing or null `args` is {}.
Ou<Message> valider_message(std::string_view texte);

// The refusal for a page that is not one of ours (another origin, the
// preview window's loopback page).
std::string texte_page_etrangere();

// A reply's JSON text; an unencodable value (invalid UTF-8) gives the
// encoder's text.
Ou<std::string> encoder_reponse(const json& valeur);

// The first character of an answer sent as JSON text: a page's own fakes
// answer with bare values, a string among them, and must not be parsed.
inline constexpr std::string_view MARQUE_REPONSE_TEXTE = "\x1e";

// True for a string answer that can reach the page as it is: well-formed
// UTF-8, no NUL (WebKit takes a C string), and no leading text mark, which
// would make the page parse it. Anything else goes as JSON text.
bool chaine_directe(const json& valeur);

// WebKit can reject a call with a message only. A failure of a kind the page
// may branch on (any but `ordinaire`) therefore goes back as a value holding
// its text and its kind under this key; front/src/lib/coquille.js turns it
// into the call's rejection. Plain failures are rejected with their text.
inline constexpr const char* CLE_ECHEC_TYPE = "$echecKivo";
std::optional<json> echec_type(const Erreur& e);

// An event for a page, as one JSON text [nom, charge] (invalid UTF-8
// replaced, never an error). It reaches the page as a string argument of one
// fixed function (Fenetre::recevoir), never as script text: nothing in it can
// run, and WebKit compiles that function once instead of one new script per
// event.
std::string message_evenement(std::string_view nom, const json& charge);

// What the page runs with that text as `message`.
inline constexpr std::string_view CORPS_RECEPTION =
    "const [nom, charge] = JSON.parse(message); window.__KIVO__ && window.__KIVO__.recevoir(nom, charge);";

// The document-start script: window.__KIVO__ = {recevoir, ecouter, fenetre}.
// With `rendu_logiciel` (WebKit paints on the CPU) it also marks the page's
// root element data-rendu="logiciel", for styles that spare costly effects.
// A `langue_cadre` becomes __KIVO__.langueCadre: the language the page last
// showed, whose prerendered frame it paints before its modules load.
std::string script_utilisateur(std::string_view label_fenetre, bool rendu_logiciel = false,
                               std::string_view langue_cadre = {});

}  // namespace kivo::coquille::pont
