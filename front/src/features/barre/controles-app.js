// The top bar's application controls: refresh the broadcast, quit, restart.
// Quitting and restarting ask a native yes/no question first, and run the
// dashboard's teardown before the command so that pending saves are flushed
// (for a few seconds at most: a stop that never settles must not keep the
// application from quitting); if the command fails the dashboard starts its
// modules again.
import { dialog, invoke, texteErreur } from "../../lib/coquille.js";
import { traduire } from "../../i18n/index.js";
import { notifierErreur } from "../notifications/notifications.js";

export const ACTIONS_APP = Object.freeze({
  refresh: Object.freeze({ commande: "diffusion_rafraichir", confirmation: null, arretDashboard: false }),
  stop: Object.freeze({ commande: "app_quitter", confirmation: "controlesApp.confirmerArreter", arretDashboard: true }),
  restart: Object.freeze({ commande: "app_redemarrer", confirmation: "controlesApp.confirmerRedemarrer", arretDashboard: true }),
});

export const DELAI_REPOS_MS = 400;
/** How long quitting or restarting waits for the dashboard's teardown. */
export const DELAI_MAX_ARRET_MS = 3000;

// The command names as literals, so the front end's list of invoked
// commands (checked against the process's table) sees them.
const COMMANDES = {
  diffusion_rafraichir: () => invoke("diffusion_rafraichir"),
  app_quitter: () => invoke("app_quitter"),
  app_redemarrer: () => invoke("app_redemarrer"),
};

/**
 * Runs one control. `marquer(true|false)` shows the running state; the
 * dashboard gives its own teardown and restart.
 * @returns {Promise<boolean>} whether the command was invoked
 */
export async function executerActionApp(action, { dashboard, marquer = () => {}, attendre = attendreMs } = {}) {
  const def = ACTIONS_APP[action];
  if (!def) return false;
  if (def.confirmation) {
    let oui = false;
    try {
      oui = await dialog.ask(traduire(def.confirmation), {
        titre: traduire("controlesApp.confirmation"),
        genre: "avertissement",
      });
    } catch (e) {
      console.error(`[ControlesApp] Erreur ${action} :`, e);
      notifierErreur(texteErreur(e));
      return false;
    }
    if (oui !== true) return false;
  }
  marquer(true);
  let arrete = false;
  try {
    if (def.arretDashboard && dashboard) {
      await arreterAuPlus(dashboard, action);
      arrete = true;
    }
    await COMMANDES[def.commande]();
  } catch (e) {
    console.error(`[ControlesApp] Erreur ${action} :`, e);
    notifierErreur(texteErreur(e));
    // Still running: bring the dashboard's modules back.
    if (arrete) dashboard.demarrer();
  } finally {
    await attendre(DELAI_REPOS_MS);
    marquer(false);
  }
  return true;
}

// The teardown, or its bound when it takes longer (logged); a teardown that
// fails still fails the action.
async function arreterAuPlus(dashboard, action) {
  let minuteur;
  const borne = new Promise((ok) => {
    minuteur = setTimeout(() => {
      console.warn(`[ControlesApp] Arrêt du dashboard inachevé après ${DELAI_MAX_ARRET_MS} ms : ${action} continue`);
      ok();
    }, DELAI_MAX_ARRET_MS);
  });
  try {
    await Promise.race([Promise.resolve(dashboard.arreter()), borne]);
  } finally {
    clearTimeout(minuteur);
  }
}

function attendreMs(ms) {
  return new Promise((r) => setTimeout(r, ms));
}
