#pragma once
// The speedrun splitter's commands. This system offers no way to watch a
// game's memory, so there is no splitter: the commands decode their
// arguments, then answer that it is unavailable.
#include <cstdint>
#include <string>

#include "commun/resultat.h"

namespace kivo::features::speedrun {

inline constexpr const char* TEXTE_INDISPONIBLE =
    "Speedrun Splitter non disponible sur cette plateforme (scan mémoire Win32 requis)";

Resultat speedrun_est_actif();
Resultat speedrun_maj_settings(bool start, bool split, bool reset);
Resultat speedrun_demarrer(std::int32_t total_splits, bool start, bool split, bool reset);
Resultat speedrun_arreter();
Resultat speedrun_charger_asl(std::string chemin);

}  // namespace kivo::features::speedrun
