#pragma once
// Reading Helix lists page by page: one page (its records, cursor and the
// list's extra fields), or a whole list following the cursor to its end.
// A cursor Twitch hands back twice is an error, never a loop; a spent budget
// is waited out and the same cursor asked again.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/application.h"
#include "features/twitch/appel_twitch.h"

namespace kivo::features::twitch {

// Helix's largest page.
inline constexpr int PAGE_MAX = 100;
// How many times a list read waits for a spent budget before giving up.
inline constexpr int REPRISES_BUDGET_MAX = 5;
// A list read stops past this many pages (a peer that never ends).
inline constexpr int PAGES_MAX = 2000;

struct Page {
  json donnees = json::array();     // "data", every element an object
  std::optional<std::string> curseur;  // "pagination.cursor", absent at the end
  json corps;                       // the whole answer, for "total" and the like
};

// `requete` without "first"/"after": they are added here.
asio::awaitable<Ou<Page>> lire_page(coquille::Application& app, std::string action, std::string jeton,
                                    RequeteHelix requete, int premier, std::optional<std::string> apres);
asio::awaitable<Ou<Page>> lire_page(std::string client_id, std::string action, std::string jeton,
                                    RequeteHelix requete, int premier, std::optional<std::string> apres);

// Every record of the list, in Twitch's order.
asio::awaitable<Ou<json>> lire_liste_complete(coquille::Application& app, std::string action, std::string jeton,
                                              RequeteHelix requete);

// Field names and their defaults.
using Champs = std::vector<std::pair<const char*, json>>;

// A record of the listed fields, each taking its default when missing or
// null; a field of another type than its default's is an error naming it.
Ou<json> extraire_champs(const json& source, Champs champs,
                         const std::string& objet);
// The same for every element of a list.
Ou<json> extraire_liste(const json& liste, Champs champs,
                        const std::string& objet);

// `first` of a command clamped to 1..PAGE_MAX (PAGE_MAX when absent).
int taille_page(std::optional<std::int64_t> first);

}  // namespace kivo::features::twitch
