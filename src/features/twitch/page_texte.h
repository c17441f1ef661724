#pragma once
// A page of a long Helix list (followers, subscriptions) turned straight
// into the command's reply text: read once with the fast tree, each record
// checked and cut down to its listed fields, then written back out. Tens of
// thousands of records go through here per refresh: no nlohmann tree is
// built for them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "features/twitch/appel_twitch.h"
#include "features/twitch/pagination.h"

namespace kivo::features::twitch {

// What the reply holds: the answer's integer fields (0 when missing or not
// an integer), the records' fields with their defaults (see
// extraire_champs), and the name of the records in error texts.
struct FormePage {
  std::vector<const char*> entiers;  // "total", ...
  Champs champs;
  std::string objet;  // "ReponseFollowers"
};

// {"cursor": text or null, <entiers>..., "data": [records]}, the cursor first
// so that it can be read off the text's head; and the cursor.
struct PageTexte {
  std::string texte;
  std::optional<std::string> curseur;
  // Where the cursor's value ends in `texte`.
  std::size_t fin_curseur = 0;
};

// The reply's key, right after "cursor", for the cursor the next page will
// give when it is already known (read ahead): the loader then asks the page
// after next while the next one is still on its way.
inline constexpr std::string_view CLE_CURSEUR_DE_LA_SUIVANTE = "curseurDeLaSuivante";
void annoncer_curseur_de_la_suivante(PageTexte& page, std::string_view curseur);

// The body of a Helix answer; errors read as lire_page's.
Ou<PageTexte> page_en_texte(std::string_view corps, const FormePage& forme, const std::string& action);

// lire_page, answering the reply text.
asio::awaitable<Ou<PageTexte>> lire_page_texte(std::string client_id, std::string action, std::string jeton,
                                               RequeteHelix requete, int premier, std::optional<std::string> apres,
                                               FormePage forme);
// The body of the same page, blocking (from the blocking pool); nullopt,
// with nothing sent, while the token's budget is spent (see
// appeler_helix_texte_sans_attente).
std::optional<Ou<std::string>> lire_corps_page_sans_attente(std::string client_id, const std::string& action,
                                                            const std::string& jeton, RequeteHelix requete,
                                                            int premier, const std::optional<std::string>& apres);

// The cursor page_en_texte would find in this body, read without building
// the reply (nullopt for the last page and for a body it would refuse).
std::optional<std::string> curseur_de_page(std::string_view corps);

}  // namespace kivo::features::twitch
