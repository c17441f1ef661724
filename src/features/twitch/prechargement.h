#pragma once
// Lists the page reads one page per call (followers, subscriptions): as soon
// as a page comes back with a cursor, the page after it is asked for, so
// the loader's next call finds its request under way or done instead of
// starting one. Only one page ahead, and only from a call the loader made:
// a loader that stops leaves at most that one request behind. A page ahead
// serves once, is kept a short while, and only if Twitch accepted it: a
// failure is asked again by the loader's own call, with the same cursor.
// Every request still goes through the token's rate budget.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/application.h"
#include "features/twitch/appel_twitch.h"

namespace kivo::features::twitch {

struct Page;  // pagination.h

// How long a page read ahead waits for its call, and how many are kept.
inline constexpr std::chrono::seconds DUREE_PAGE_AVANCE{15};
inline constexpr std::size_t PAGES_AVANCE_MAX = 16;

// lire_page, served from the page read ahead for this token, list and
// cursor when there is one; then reads the next page ahead.
asio::awaitable<Ou<Page>> lire_page_suivie(coquille::Application& app, std::string action, std::string jeton,
                                           RequeteHelix requete, int premier, std::optional<std::string> apres);

// Sign-out: drops this token's pages ahead and reads none for it again.
void oublier_pages_avance(const std::string& jeton);
// Tests: forgets every page ahead.
void oublier_pages_avance();

}  // namespace kivo::features::twitch
