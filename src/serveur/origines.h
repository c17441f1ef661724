#pragma once
// Who may talk to the broadcast server: the origins that get cross-origin
// replies and may open the live-state WebSockets, and the Host names a request
// must carry (so that a DNS-rebinding site cannot reach the server by name).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::serveur {

// The origin under which the window shell serves the application's own pages.
inline constexpr std::string_view ORIGINE_COQUILLE = "kivo://app";

// In this order: the server itself on 127.0.0.1 and localhost, the front-end
// development server (port 1420) on both, the window shell's pages.
std::vector<std::string> origines_autorisees(std::uint16_t port);

bool origine_autorisee(const std::vector<std::string>& origines, std::string_view origine);

// "127.0.0.1:<port>" or "localhost:<port>" (names compared without case).
bool hote_autorise(std::string_view hote, std::uint16_t port);

}  // namespace kivo::serveur
