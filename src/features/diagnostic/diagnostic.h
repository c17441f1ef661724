#pragma once
// The diagnostics commands: facts the Diagnostic card cannot gather by
// itself. None changes any state; failures are reported inside the result
// (`ok`, `erreur`, empty lists, null names) rather than by rejecting the call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "obs/client.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::diagnostic {

namespace asio = boost::asio;

// At most this much of a probed body is read: a larger one gives an empty
// body (the answer itself still counts), never a process holding it all.
inline constexpr std::size_t TAILLE_MAX_CORPS = 4 * 1024 * 1024;

asio::awaitable<Resultat> diagnostic_test_http(std::string url);
asio::awaitable<Resultat> diagnostic_test_http_body(std::string url);
asio::awaitable<Resultat> diagnostic_kind_source(obs::ObsClient& obs, std::string nom_source);
asio::awaitable<Resultat> diagnostic_infos_systeme();
asio::awaitable<Resultat> diagnostic_netstat_port(std::uint16_t port);
asio::awaitable<Resultat> diagnostic_url_diffusion(serveur::ServeurDiffusion& serveur);
asio::awaitable<Resultat> diagnostic_port_serveur(serveur::ServeurDiffusion& serveur);

// The pieces, for the tests.
// `lsof -ti :<port>` output: one id per line, in order, lines that do not
// parse skipped.
std::vector<std::uint32_t> lire_pids(std::string_view sortie_lsof);
// Blocking (outside programs, bounded in time).
std::vector<std::uint32_t> trouver_pids_sur_port(std::uint16_t port);
std::optional<std::string> nom_processus(std::uint32_t pid);
// Invalid UTF-8 replaced by U+FFFD.
std::string utf8_valide(std::string_view octets);
// The body as text, decoded by the charset its Content-Type declares (UTF-8
// when it declares none or one iconv does not know); what cannot be decoded
// becomes U+FFFD.
std::string texte_corps(std::string_view octets, std::optional<std::string> type_contenu);
// The GetInputList reply's kind for `nom`, or null.
json kind_dans_liste(const json& reponse, std::string_view nom);

}  // namespace kivo::features::diagnostic
