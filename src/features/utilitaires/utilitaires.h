#pragma once
// Opening a web address in the desktop's default browser.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"

namespace kivo::features::utilitaires {

namespace asio = boost::asio;

// Only an absolute http or https address with a host passes: anything else
// (another scheme, a relative address, a text starting with "-", spaces or
// control characters) is refused with a short French cause.
Ou<void> verifier_url_web(std::string_view url);

// Starts `xdg-open <url>` without a shell and without waiting for it.
asio::awaitable<Resultat> ouvrir_url(std::string url);

}  // namespace kivo::features::utilitaires
