#pragma once
// The language the dashboard last showed, read from its settings store when
// the shell starts: handed to the page before any of its scripts runs, it
// lets the page paint its prerendered frame in that language at once.
#include <optional>
#include <string>

#include "coquille/facilites/magasin.h"

namespace kivo::coquille {

// The store and key the front end saves the language under.
inline constexpr const char* MAGASIN_LANGUE = "kivo-config.dat";
inline constexpr const char* CLE_LANGUE = "ui-langue";

// The saved language when it is one the page has a frame for; the page's
// initial language for a store without the key (what it showed, none being
// saved); nothing for no store file (first start), an unreadable one or any
// other value. The store is opened through `magasins`, so the page's own
// open later finds it loaded.
std::optional<std::string> langue_enregistree(Magasins& magasins);

}  // namespace kivo::coquille
