// The dashboard's start-up code (every feature module of modules.js) is
// loaded after the frame's first paint rather than before it. Starts and
// stops asked for before it arrives wait for it, in the order they were asked.
let chargement = null;

/** Loads the start-up once; resolves to the dashboard's start-up object. */
export function chargerDemarrage() {
  chargement ??= import("./demarrage.js").then((m) => m.dashboard);
  return chargement;
}

const signalerEchec = (e) => console.error("[App] Chargement du démarrage échoué :", e);

/** Same calls as the start-up object, each run once it is loaded. */
export const dashboardDiffere = Object.freeze({
  demarrer: () => chargerDemarrage().then((d) => d.demarrer(), signalerEchec),
  arreter: () => chargerDemarrage().then((d) => d.arreter(), signalerEchec),
});
