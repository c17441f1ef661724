/*
 * Answers every speedrun command with a constant: the state query succeeds with false, the other
 * four ignore their arguments and return TEXTE_INDISPONIBLE as an error.
 */
#include "features/speedrun/speedrun.h"

namespace kivo::features::speedrun {

Resultat speedrun_est_actif() { return json(false); }
Resultat speedrun_maj_settings(bool, bool, bool) { return erreur(TEXTE_INDISPONIBLE); }
Resultat speedrun_demarrer(std::int32_t, bool, bool, bool) { return erreur(TEXTE_INDISPONIBLE); }
Resultat speedrun_arreter() { return erreur(TEXTE_INDISPONIBLE); }
Resultat speedrun_charger_asl(std::string) { return erreur(TEXTE_INDISPONIBLE); }

}  // namespace kivo::features::speedrun
