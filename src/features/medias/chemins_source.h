#pragma once
// The checks a local file must pass before it is copied into the media
// folder, and the copy itself.
//
// The file is opened once, right after its path is resolved, and everything
// after that (type, size, the bytes copied) goes through that descriptor: a
// file swapped behind our back after the check is never the one copied, and
// a pipe or a device is never read.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "commun/resultat.h"
#include "serveur/chemins.h"

namespace kivo::features::medias {

// One member of the family of checks.
struct ReglesSource {
  std::span<const std::string_view> extensions;  // lower case, in the order of the messages
  std::string_view message_extension;            // "{}" (extension), "{}" (the list)
  std::uint64_t plafond = 0;                     // bytes; exactly the cap passes
  std::string_view message_taille;               // "{}" (MiB), "{}" (cap in MiB)
};

extern const ReglesSource REGLES_MEDIA;  // images and videos, 500 MiB
extern const ReglesSource REGLES_AUDIO;  // sounds, 200 MiB

using serveur::Descripteur;

struct SourceOuverte {
  Descripteur fichier;
  std::filesystem::path canonique;
  std::uint64_t taille = 0;
  std::uint64_t plafond = 0;
};

// The whole check: the text rules, the resolved path, then the opened file.
Ou<SourceOuverte> ouvrir_source(std::string_view chemin, const ReglesSource& regles);

// The check alone: the canonical path or the French refusal.
Ou<std::filesystem::path> valider_chemin_media_source(std::string_view chemin);
Ou<std::filesystem::path> valider_chemin_audio_source(std::string_view chemin);

// The extension of a path's last component as the checks read it: the text
// after its last full stop; none when it has no full stop or only a leading one.
std::string extension_de(const std::filesystem::path& chemin);

// A fresh copy name: 32 hexadecimal digits, then "." and `extension` when it
// is not empty.
std::string nom_copie(std::string_view extension);

// Copies the opened source into `dossier`/`nom`, a file that must not exist
// yet (never overwritten, never through a link). On failure nothing is left
// behind; the error is the system's text.
Ou<std::uint64_t> copier_vers(SourceOuverte& source, const std::filesystem::path& dossier, const std::string& nom);

// Invalid UTF-8 replaced by U+FFFD.
std::string texte_chemin(const std::filesystem::path& chemin);

}  // namespace kivo::features::medias
