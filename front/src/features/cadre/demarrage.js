// The dashboard's start-up: once the root view is mounted, every feature
// module of the list (modules.js) is started in the list's order without
// waiting for it, except along chains: a module with `apres` starts once the
// module it names has started. The teardown stops them in its own order; it
// also runs before the application quits or restarts, so that nothing
// pending is lost.
//
// A module is {nom, demarrer, arreter?, apres?, memeEnEchec?, attendreArret?, echec?}:
// - demarrer(): starts it; it may return (or resolve to) its stop function,
//   which the teardown calls (at once when it arrives after the teardown);
// - arreter(): the module's own stop, called by the teardown whether or not
//   the module started;
// - apres: the module whose start must have succeeded first (with
//   `memeEnEchec`, settled either way); chained modules start in list order;
// - attendreArret: the teardown waits for this module's stops before going on;
// - echec: the console line written when its start fails (else a generic one).
import { get } from "svelte/store";
import { modalBienvenueOuverte, onboardingCharge, onboardingVu } from "../accueil/onboarding.js";
import { attendreEcrituresReglages } from "../reglages/reglages.js";
import { MODULES, ORDRE_ARRET } from "./modules.js";

const estFonction = (f) => typeof f === "function";
const estPromesse = (v) => v !== null && typeof v === "object" && estFonction(v.then);

function verifierListe(modules, ordreArret) {
  const noms = new Set();
  for (const m of modules) {
    if (typeof m?.nom !== "string" || m.nom === "" || !estFonction(m.demarrer)) {
      throw new Error(`Module de démarrage invalide : ${JSON.stringify(m?.nom)}`);
    }
    if (noms.has(m.nom)) throw new Error(`Module de démarrage en double : ${m.nom}`);
    noms.add(m.nom);
  }
  for (const m of modules) {
    if (m.apres !== undefined && !noms.has(m.apres)) throw new Error(`Module « ${m.nom} » : « ${m.apres} » inconnu`);
  }
  for (const nom of ordreArret) {
    if (!noms.has(nom)) throw new Error(`Ordre d'arrêt : module « ${nom} » inconnu`);
  }
}

function appelerSansErreur(nom, f) {
  try {
    return f();
  } catch (e) {
    console.warn(`[App] Arrêt de « ${nom} » échoué :`, e);
    return undefined;
  }
}

/**
 * One dashboard's start-up and teardown over `modules`, stopped in
 * `ordreArret` (modules not named there are stopped after those, in list
 * order). `demarrer` runs the start-up; `arreter` runs the teardown once and
 * resolves when it is done; after it, `demarrer` may start everything again.
 */
export function creerDemarrage({
  modules = MODULES,
  ordreArret = ORDRE_ARRET,
  bienvenue = { charge: onboardingCharge, vu: onboardingVu, modal: modalBienvenueOuverte },
  attendreEcritures = attendreEcrituresReglages,
} = {}) {
  verifierListe(modules, ordreArret);
  const parNom = new Map(modules.map((m) => [m.nom, m]));
  const suivants = new Map(); // name -> the modules chained after it, in list order
  for (const m of modules) {
    if (m.apres === undefined) continue;
    if (!suivants.has(m.apres)) suivants.set(m.apres, []);
    suivants.get(m.apres).push(m);
  }
  const ordre = [...ordreArret, ...modules.map((m) => m.nom).filter((nom) => !ordreArret.includes(nom))];

  let course = null; // the running start-up: {arrets: Map(name -> stop), actif}
  let arretEnCours = null;

  // Keeps a stop function; one that arrives after its run's teardown (a
  // chain still in flight) is called at once.
  function garder(run, nom, arret) {
    if (!estFonction(arret)) return;
    if (!run.actif) {
      appelerSansErreur(nom, arret);
      return;
    }
    run.arrets.set(nom, arret);
  }

  function echec(m, e) {
    console.warn(m.echec ?? `[App] ${m.nom} a échoué :`, e);
  }

  // Starts one module without waiting for it; its chained modules follow
  // once it has settled, while its run is still going.
  function lancer(run, m) {
    let r;
    try {
      r = m.demarrer();
    } catch (e) {
      throw new Error(`${m.nom} : ${e?.message ?? e}`, { cause: e });
    }
    const apres = suivants.get(m.nom) ?? [];
    if (!estPromesse(r) && apres.length === 0) {
      garder(run, m.nom, r);
      return;
    }
    Promise.resolve(r).then(
      (arret) => {
        garder(run, m.nom, arret);
        lancerSuivants(run, apres, true);
      },
      (e) => {
        echec(m, e);
        lancerSuivants(run, apres, false);
      },
    );
  }

  function lancerSuivants(run, apres, reussi) {
    for (const m of apres) {
      if (!run.actif) return;
      if (!reussi && !m.memeEnEchec) continue;
      try {
        lancer(run, m);
      } catch (e) {
        echec(m, e);
      }
    }
  }

  // Welcome modal rule: opens the modal once the onboarding state is loaded
  // and says the welcome was not seen.
  function regleBienvenue(run) {
    const verifier = () => {
      if (get(bienvenue.charge) && !get(bienvenue.vu)) bienvenue.modal.set(true);
    };
    const a = bienvenue.charge.subscribe(verifier);
    const b = bienvenue.vu.subscribe(verifier);
    garder(run, "regleBienvenue", () => {
      a();
      b();
    });
  }

  function demarrer() {
    if (course?.actif) return;
    // A teardown still running (past the quit's bound) finishes first, so
    // that its stops never reach the new run's modules.
    if (arretEnCours) {
      arretEnCours.then(demarrer);
      return;
    }
    const run = { arrets: new Map(), actif: true };
    course = run;
    try {
      regleBienvenue(run);
      for (const m of modules) if (m.apres === undefined) lancer(run, m);
    } catch (e) {
      console.error("[App] Échec du démarrage de la vue racine :", e);
    }
  }

  async function attendreSansErreur(nom, r) {
    try {
      await r;
    } catch (e) {
      console.warn(`[App] Arrêt de « ${nom} » échoué :`, e);
    }
  }

  // A module's own stop, then the stop it handed over, if any.
  async function stopper(run, m) {
    const etapes = [];
    if (estFonction(m.arreter)) etapes.push(m.arreter);
    const remis = run.arrets.get(m.nom);
    if (remis) {
      run.arrets.delete(m.nom);
      etapes.push(remis);
    }
    for (const f of etapes) {
      const r = appelerSansErreur(m.nom, f);
      if (m.attendreArret) await attendreSansErreur(m.nom, r);
      else if (estPromesse(r)) r.then(undefined, (e) => console.warn(`[App] Arrêt de « ${m.nom} » échoué :`, e));
    }
  }

  async function demonter(run) {
    run.actif = false;
    for (const nom of ordre) await stopper(run, parNom.get(nom));
    for (const [nom, arret] of run.arrets) appelerSansErreur(nom, arret);
    run.arrets.clear();
    // Preference writes still in flight reach the disk before the process goes.
    await attendreSansErreur("attendreEcrituresReglages", appelerSansErreur("attendreEcrituresReglages", attendreEcritures));
  }

  /** Runs the teardown once; concurrent calls share it. */
  function arreter() {
    if (!course?.actif) return arretEnCours ?? Promise.resolve();
    arretEnCours = demonter(course).finally(() => {
      arretEnCours = null;
    });
    return arretEnCours;
  }

  return {
    /** The names of the modules the start-up starts directly, in order. */
    etapes: modules.filter((m) => m.apres === undefined).map((m) => m.nom),
    demarrer,
    arreter,
    get actif() {
      return course?.actif === true;
    },
  };
}

/** The dashboard page's one start-up. */
export const dashboard = creerDemarrage();
