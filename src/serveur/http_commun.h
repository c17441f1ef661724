#pragma once
// What the broadcast server's serving files share: Beast's names, the
// coroutine completion token, the HTTP limits.
#include <chrono>
#include <cstddef>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace kivo::serveur::reseau {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

inline constexpr auto en_tuple = asio::as_tuple(asio::use_awaitable);
inline constexpr auto DELAI_HTTP = 30s;
inline constexpr std::size_t LIMITE_ENTETES = 16 * 1024;

using Requete = http::request<http::string_body>;

inline std::string_view vue(beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace kivo::serveur::reseau
