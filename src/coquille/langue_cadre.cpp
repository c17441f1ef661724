#include "coquille/langue_cadre.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kivo::coquille {

namespace {

// The front end's languages, and the one it shows while none is saved
// (front/src/i18n/index.js, LANGUES and LANGUE_INITIALE).
constexpr std::array<std::string_view, 2> LANGUES{"fr", "en"};
constexpr std::string_view LANGUE_INITIALE = "en";

}  // namespace

std::optional<std::string> langue_enregistree(Magasins& magasins) {
  auto magasin = magasins.ouvrir(MAGASIN_LANGUE);
  if (!magasin) return std::nullopt;  // already logged by the store
  const auto valeur = (*magasin)->lire(CLE_LANGUE);
  if (!valeur) {
    // A store that exists without the key: the page has run and, no language
    // being saved, showed its initial one. No file at all is a first start.
    std::error_code ec;
    if (std::filesystem::exists((*magasin)->fichier(), ec)) return std::string(LANGUE_INITIALE);
    return std::nullopt;
  }
  if (!valeur->is_string()) return std::nullopt;
  const auto& code = valeur->get_ref<const std::string&>();
  if (std::ranges::find(LANGUES, code) == LANGUES.end()) return std::nullopt;
  return code;
}

}  // namespace kivo::coquille
