#pragma once
// Atomic file replacement: a reader (or a crash) sees the old content or the
// new one, never a half-written file.
#include <filesystem>
#include <string_view>

#include "commun/resultat.h"

namespace kivo::fichiers {

// Writes `contenu` to a fresh temporary file next to `cible` (same folder, so
// the rename stays on one file system), fsyncs it, renames it over `cible`
// and fsyncs the folder. On failure the temporary file is removed and the
// previous `cible` is left untouched. The error names the file and the cause.
Ou<void> ecrire_atomiquement(const std::filesystem::path& cible, std::string_view contenu,
                             std::filesystem::perms droits = std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);

}  // namespace kivo::fichiers

namespace kivo {
using fichiers::ecrire_atomiquement;
}
