// Layout versions of the persisted scenes record and the steps that bring
// an older record up to date. Every step returns a new record (the input is
// never changed) with `schemaVersion` set to its target; a record without a
// `scenes` list only gets the new version.
import { creerObjectifsParDefaut, estTypeConnu } from "./scenes.js";

export const SCHEMA_VERSION_SCENES = 9;

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// Applies `f` to every scene of the record (scenes that are not records stay).
const parScene = (f) => (record) => {
  if (!Array.isArray(record.scenes)) return { ...record };
  return { ...record, scenes: record.scenes.map((s) => (estObjet(s) ? f(s) : s)) };
};

const avecWidgets = (s) => (Array.isArray(s.widgets) ? s.widgets : []);

// "https://host/a/b.png" -> "b.png"; a plain file name stays.
function nomDeFichier(chemin) {
  if (typeof chemin !== "string" || chemin === "") return chemin;
  if (!/^https?:\/\//.test(chemin)) return chemin;
  return chemin.slice(chemin.lastIndexOf("/") + 1);
}

// Goals step helper: applies `f(goal, etat)` to the goals of a scene whose
// `objectifs.goals` is a list; `etat` is a per-scene counter holder.
const parObjectifs = (f) =>
  parScene((s) => {
    if (!estObjet(s.objectifs) || !Array.isArray(s.objectifs.goals)) return s;
    const etat = { compteur: 0 };
    return { ...s, objectifs: { ...s.objectifs, goals: s.objectifs.goals.map((g) => (estObjet(g) ? f(g, etat) : g)) } };
  });

const TITRES_ANGLAIS = Object.freeze({
  follower: ["Follower Goal", "Followers"],
  sub: ["Sub Goal", "Abonnés"],
  gift_sub: ["Gift Sub Goal", "Subs Offerts"],
  bits: ["Bits Goal", "Bits"],
  viewer: ["Viewer Goal", "Viewers"],
  custom: ["Custom Goal", "Personnalisé"],
  donation: ["Donation Goal", "Dons"],
  charity: ["Charity Goal", "Caritatif"],
});
const FRANCAIS_PAR_ANGLAIS = new Map(Object.values(TITRES_ANGLAIS));

const position = (g) => (estObjet(g.position) ? g.position : null);

/** The steps by starting version. */
export const ETAPES_MIGRATION_SCENES = Object.freeze({
  0: (r) => ({ ...r }),
  1: parScene((s) => {
    const fond = estObjet(s.fond) && s.fond.cheminAbsolu ? { ...s.fond, cheminAbsolu: nomDeFichier(s.fond.cheminAbsolu) } : s.fond;
    const widgets = avecWidgets(s).map((w) =>
      estObjet(w) && w.type === "media" && estObjet(w.contenu) && w.contenu.cheminAbsolu
        ? { ...w, contenu: { ...w.contenu, cheminAbsolu: nomDeFichier(w.contenu.cheminAbsolu) } }
        : w,
    );
    return { ...s, fond, widgets };
  }),
  2: parScene((s) => {
    const ajouter = (t) => (estObjet(t) && !("perspective" in t) ? { ...t, perspective: 600 } : t);
    return {
      ...s,
      transformationsFond: ajouter(s.transformationsFond),
      widgets: avecWidgets(s).map((w) => (estObjet(w) ? { ...w, transformations: ajouter(w.transformations) } : w)),
    };
  }),
  3: (r) => ({ ...r }),
  4: parScene((s) => ({
    ...s,
    scanlinesFond: s.scanlinesFond ?? false,
    objectifs: s.objectifs ?? creerObjectifsParDefaut(),
  })),
  5: parScene((s) => ({ ...s, miseEnAvant: s.miseEnAvant ?? false })),
  6: parObjectifs((g, etat) => {
    const p = position(g);
    if (!p || !(p.x <= 5) || p.largeur !== 22) return g;
    const y = Math.max(78 - 9 * etat.compteur, 8);
    etat.compteur += 1;
    return { ...g, position: { ...p, x: 13, y } };
  }),
  7: parObjectifs((g) => {
    let r = g;
    const p = position(g);
    if (p && p.largeur === 22) r = { ...r, position: { ...p, largeur: 16, x: 10 } };
    if (FRANCAIS_PAR_ANGLAIS.has(g.titre)) r = { ...r, titre: FRANCAIS_PAR_ANGLAIS.get(g.titre) };
    return r;
  }),
  8: parObjectifs((g, etat) => {
    let r = g;
    const paire = Object.hasOwn(TITRES_ANGLAIS, g.type) ? TITRES_ANGLAIS[g.type] : null;
    if (paire && g.titre === paire[0]) r = { ...r, titre: paire[1] };
    const p = position(g);
    const ancienne =
      p && ((p.x === 2 && p.largeur === 22) || (p.x === 13 && p.largeur === 22) || (p.x === 10 && p.largeur === 16));
    if (ancienne) {
      const k = etat.compteur;
      r = { ...r, position: { x: 10 + 22 * (k % 3), y: 90 - 8 * Math.floor(k / 3), largeur: 16, hauteur: 6 } };
      etat.compteur += 1;
    }
    return r;
  }),
});

/**
 * Brings a persisted record up to the current version, logging each step.
 * A version with no step (negative, fractional) stops the migration there.
 */
export function migrerScenes(record) {
  if (!estObjet(record)) return record;
  let courant = record;
  let version = record.schemaVersion ?? 0;
  while (typeof version === "number" && version < SCHEMA_VERSION_SCENES) {
    const etape = Object.hasOwn(ETAPES_MIGRATION_SCENES, version) ? ETAPES_MIGRATION_SCENES[version] : null;
    if (!Number.isInteger(version) || !etape) {
      console.error(`[Migrations] Scènes : migration manquante v${version} → v${version + 1}, abandon`);
      break;
    }
    courant = { ...etape(courant), schemaVersion: version + 1 };
    console.info(`[Migrations] Scènes migrées v${version} → v${courant.schemaVersion}`);
    version = courant.schemaVersion;
  }
  if (typeof version !== "number") {
    console.error(`[Migrations] Scènes : migration manquante v${version} → v${Number(version) + 1}, abandon`);
  }
  return courant;
}

/**
 * Removes from every scene the widget entries that are empty or of a kind
 * this program does not draw; a scene with nothing to remove is kept as is.
 */
export function filtrerWidgetsConnus(record) {
  if (!estObjet(record) || !Array.isArray(record.scenes)) return record;
  return {
    ...record,
    scenes: record.scenes.map((s) => {
      if (!estObjet(s) || !Array.isArray(s.widgets)) return s;
      const gardes = s.widgets.filter((w) => estObjet(w) && Object.keys(w).length > 0 && estTypeConnu(w.type));
      return gardes.length === s.widgets.length ? s : { ...s, widgets: gardes };
    }),
  };
}
