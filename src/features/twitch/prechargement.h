#pragma once
// Lists the page reads one page per call (followers, subscriptions): pages
// are asked for ahead of the loader, one after the other as each cursor
// comes back, up to a few pages ahead, each already turned into its reply
// text. The loader's call then finds its page read (or under way) instead of
// starting a request, and Twitch is read at its own pace rather than at the
// pace of the calls. A loader that stops leaves at most that many pages
// behind. A page ahead serves once, is kept a short while, and only if
// Twitch accepted it: a failure is asked again by the loader's own call,
// with the same cursor. Every request still goes through the token's rate
// budget, and reading ahead leaves the budget's last points to the loader.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/application.h"
#include "features/twitch/appel_twitch.h"

namespace kivo::features::twitch {

struct FormePage;  // page_texte.h
struct PageTexte;

// How long a page read ahead waits for its call.
inline constexpr std::chrono::seconds DUREE_PAGE_AVANCE{15};
// How many pages of one list are read ahead of its loader, and of all lists.
inline constexpr std::size_t PAGES_AVANCE_PAR_LISTE = 6;
inline constexpr std::size_t PAGES_AVANCE_MAX = 32;
// Reading ahead stops while the token's budget holds this many points or fewer.
inline constexpr long MARGE_BUDGET_AVANCE = 20;

// lire_page_texte, served from the page read ahead for this token, list and
// cursor when there is one; then keeps the pages after it read ahead.
asio::awaitable<Ou<PageTexte>> lire_page_suivie(coquille::Application& app, std::string action, std::string jeton,
                                                RequeteHelix requete, int premier, std::optional<std::string> apres,
                                                FormePage forme);

// For the call's own thread (the main loop): the page read ahead for this
// token, list and cursor when it is already in and Twitch accepted it,
// taken (it serves once) with the reading going on after it. Nullopt
// otherwise, with nothing taken: the call then goes through
// lire_page_suivie, which waits for a page under way or asks Twitch again.
// Never blocks.
std::optional<PageTexte> page_suivie_prete(const std::string& jeton, const RequeteHelix& requete, int premier,
                                           const std::optional<std::string>& apres);

// Sign-out: drops this token's pages ahead and reads none for it again.
void oublier_pages_avance(const std::string& jeton);
// Tests: forgets every page ahead.
void oublier_pages_avance();

}  // namespace kivo::features::twitch
