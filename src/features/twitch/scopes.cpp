/*
 * Builds the permission text for sign-in and compares a token's grant with the same SCOPES table,
 * so a scope added there changes both.
 */
#include "features/twitch/scopes.h"

#include <algorithm>

namespace kivo::features::twitch {

std::string scopes_demandes() {
  std::string s;
  for (auto scope : SCOPES) {
    // The space goes before each scope but the first, so none trails.
    if (!s.empty()) s += ' ';
    s += scope;
  }
  return s;
}

std::vector<std::string> scopes_manquants(const std::vector<std::string>& accordes) {
  std::vector<std::string> manquants;
  for (auto scope : SCOPES)
    if (std::ranges::find(accordes, scope) == accordes.end()) manquants.emplace_back(scope);
  return manquants;
}

boost::asio::awaitable<Resultat> twitch_scopes_manquants(std::vector<std::string> scopes_token) {
  co_return json(scopes_manquants(scopes_token));
}

}  // namespace kivo::features::twitch
