#pragma once
// The vault password in the desktop's credential store (freedesktop Secret
// Service over D-Bus). The password is created on first use and read again
// on every later call; nothing is cached between calls.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commun/chaine_secrete.h"
#include "commun/resultat.h"

namespace kivo::features::securite {

namespace asio = boost::asio;

// The entry that holds the vault password.
inline constexpr std::string_view SERVICE_COFFRE = "Velqo";
inline constexpr std::string_view COMPTE_COFFRE = "twitch-vault-key";

// Standard Base64 with "=" padding.
std::string base64_encode(std::span<const unsigned char> octets);

// Why the store did not delete an entry: the full reset counts an absent
// store as holding nothing, and any other failure as an entry left behind.
enum class GenreEchecTrousseau {
  absent,  // no session bus, or no Secret Service on it (none can be started)
  refus,   // the store is there but refused, failed or did not answer in time
};
struct EchecTrousseau {
  GenreEchecTrousseau genre = GenreEchecTrousseau::refus;
  std::string texte;
};
using SuppressionCle = std::expected<void, EchecTrousseau>;

// Blocking halves: they talk to D-Bus and must run on the blocking pool.
// Get-or-create: a missing entry gets 32 random bytes in Base64; a locked or
// unreachable store is an error and never gets a new value.
Ou<ChaineSecrete> obtenir_cle_coffre_bloquant(const std::string& service, const std::string& compte);
// Deleting an entry that does not exist succeeds.
SuppressionCle supprimer_cle_coffre_bloquant(const std::string& service, const std::string& compte);

// The same on the blocking pool, awaited from a runtime coroutine.
asio::awaitable<Ou<ChaineSecrete>> obtenir_cle_coffre(std::string service, std::string compte);
asio::awaitable<SuppressionCle> supprimer_cle_coffre(std::string service, std::string compte);

}  // namespace kivo::features::securite
