// The stream planning: dated events and the user's game library, kept in
// the settings store ("planning-evenements", "planning-jeux-personnalises"),
// the operations the card calls, the waiting screen's programme and the
// Twitch game search.
import { derived, get, writable } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { mettreAJourConfigEcranAttente } from "../ecran_attente/ecran-attente.js";
import { creerReglageSuivi, fusionnerParId } from "../reglages/reglage-suivi.js";
import { appelHelixAvecRefresh } from "../twitch/twitch.js";
import { cleDate, comparerDateDebut, dureeMinutes, minutesDe, texteMinutes } from "./calendrier.js";

export const CLE_EVENEMENTS = "planning-evenements";
export const CLE_JEUX = "planning-jeux-personnalises";

// Category ids, emoji, colour and option label (labels French in both languages).
export const CATEGORIES_PLANNING = Object.freeze([
  { id: "stream", emoji: "🎮", couleur: "#22d3ee", label: "🎮 Stream" },
  { id: "event", emoji: "🎉", couleur: "#a78bfa", label: "🎉 Événement spécial" },
  { id: "collab", emoji: "👥", couleur: "#34d399", label: "👥 Collaboration" },
  { id: "pause", emoji: "☕", couleur: "#fbbf24", label: "☕ Pause" },
  { id: "autre", emoji: "📌", couleur: "#94a3b8", label: "📌 Autre" },
].map(Object.freeze));
export const EMOJIS_CATEGORIE = Object.freeze(Object.fromEntries(CATEGORIES_PLANNING.map((c) => [c.id, c.emoji])));
export const COULEURS_CATEGORIE = Object.freeze(Object.fromEntries(CATEGORIES_PLANNING.map((c) => [c.id, c.couleur])));
export const COULEUR_DEFAUT = "#22d3ee";

/** The colour of a category; an unknown one takes the stream cyan. */
export const couleurCategorie = (c) => (Object.hasOwn(COULEURS_CATEGORIE, c) ? COULEURS_CATEGORIE[c] : COULEUR_DEFAUT);
/** The emoji of a category, or "" for an unknown one (the card shows none). */
export const emojiCategorie = (c) => (Object.hasOwn(EMOJIS_CATEGORIE, c) ? EMOJIS_CATEGORIE[c] : "");
/** The emoji as the programme and the broadcast box show it: 🎮 for an unknown category. */
export const emojiOuManette = (c) => emojiCategorie(c) || "🎮";

const jeu = (id, titre) => Object.freeze({ id, titre, image: "", categorie: "stream" });
export const JEUX_PAR_DEFAUT = Object.freeze([
  jeu("metal-gear-solid", "Metal Gear Solid"),
  jeu("dead-space", "Dead Space"),
  jeu("the-last-of-us", "The Last of Us"),
  jeu("zelda-totk", "Zelda: TotK"),
  jeu("minecraft", "Minecraft"),
  jeu("valorant", "Valorant"),
]);

export const DUREE_JEU_MIN = 120;
export const DUREE_MIN_DEPLACEMENT = 30;
export const NOMBRE_PROGRAMME = 10;

export const evenementsStore = writable([]);
export const jeuxPersonnalisesStore = writable([]);
export const tousJeuxStore = derived(jeuxPersonnalisesStore, (j) => [...JEUX_PAR_DEFAUT, ...j]);
/** A day asked for by the mini calendar (a date key), or null. */
export const dateSelectionneeStore = writable(null);

// --- Records read from the store ------------------------------------------------

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const texte = (v) => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");

/** An event with every field as text, in the stored order of fields. */
export function evenementSur(e) {
  return {
    id: texte(e.id),
    titre: texte(e.titre),
    date: texte(e.date),
    heureDebut: texte(e.heureDebut),
    heureFin: texte(e.heureFin),
    description: texte(e.description),
    image: texte(e.image),
    categorie: texte(e.categorie),
    type: "stream",
  };
}

function jeuSur(j) {
  const r = { id: texte(j.id), titre: texte(j.titre), image: texte(j.image), categorie: texte(j.categorie) || "stream" };
  if (texte(j.twitchId) !== "") r.twitchId = texte(j.twitchId);
  if (texte(j.rawgId) !== "") r.rawgId = texte(j.rawgId);
  return r;
}

// A stored list: records only, texts as text; a missing or repeated id
// gets a fresh one, so every record can be edited and saved by its id.
function listeSure(stocke, sur, prefixe) {
  if (!Array.isArray(stocke)) return [];
  const vus = new Set();
  const liste = [];
  for (const brut of stocke) {
    if (!estObjet(brut)) continue;
    const r = sur(brut);
    if (r.id === "" || vus.has(r.id)) r.id = idUnique(prefixe, Date.now(), vus);
    vus.add(r.id);
    liste.push(r);
  }
  return liste;
}

/** "{prefixe}{ms}", or "{prefixe}{ms}-2", "-3"... when that id is taken. */
export function idUnique(prefixe, maintenant, pris) {
  const base = `${prefixe}${maintenant}`;
  const occupe = (id) => (pris instanceof Set ? pris.has(id) : pris.some((r) => r?.id === id));
  if (!occupe(base)) return base;
  for (let n = 2; ; n++) if (!occupe(`${base}-${n}`)) return `${base}-${n}`;
}

// --- Persistence ---------------------------------------------------------------------

const persistanceEvenements = creerReglageSuivi({
  cle: CLE_EVENEMENTS,
  delai: 0,
  lire: (v) => listeSure(v, evenementSur, "evt-"),
  courant: () => get(evenementsStore),
  appliquer: (liste) => evenementsStore.set(liste),
  fusionner: fusionnerParId,
  surErreurChargement: (e) => console.warn("[Planning] Chargement config échoué :", e),
  surErreurSauvegarde: (e) => console.warn("[Planning] Sauvegarde événements échouée :", e),
  surCharge: (_, present) => {
    if (present) rafraichirProgramme();
  },
});

const persistanceJeux = creerReglageSuivi({
  cle: CLE_JEUX,
  delai: 0,
  lire: (v) => listeSure(v, jeuSur, "custom-"),
  courant: () => get(jeuxPersonnalisesStore),
  appliquer: (liste) => jeuxPersonnalisesStore.set(liste),
  fusionner: fusionnerParId,
  surErreurChargement: (e) => console.warn("[Planning] Chargement config échoué :", e),
  surErreurSauvegarde: (e) => console.warn("[Planning] Sauvegarde jeux échouée :", e),
});

/** Reads both keys once (dashboard start-up); never rejects. */
export async function chargerPlanning() {
  await Promise.all([persistanceEvenements.charger(), persistanceJeux.charger()]);
}

/** Writes what is pending now (teardown). */
export async function viderSauvegardesPlanning() {
  await Promise.all([persistanceEvenements.vider(), persistanceJeux.vider()]);
}

// --- Waiting-screen programme ---------------------------------------------------------

/** Today's and later events, by date then start, at most ten, as {heure, label}. */
export function programmeEcranAttente(evenements, maintenant = new Date()) {
  const aujourdhui = cleDate(maintenant);
  return (Array.isArray(evenements) ? evenements : [])
    .filter((e) => typeof e?.date === "string" && e.date >= aujourdhui)
    .sort(comparerDateDebut)
    .slice(0, NOMBRE_PROGRAMME)
    .map((e) => ({ heure: e.heureDebut, label: `${emojiOuManette(e.categorie)} ${e.titre}` }));
}

export function rafraichirProgramme() {
  try {
    Promise.resolve(mettreAJourConfigEcranAttente({ programme: programmeEcranAttente(get(evenementsStore)) })).catch((e) =>
      console.warn("[Planning] Sync programme écran d'attente échouée :", e),
    );
  } catch (e) {
    console.warn("[Planning] Sync programme écran d'attente échouée :", e);
  }
}

// --- Operations -----------------------------------------------------------------------

function changerEvenements(liste, ...ids) {
  evenementsStore.set(liste);
  persistanceEvenements.noter(...ids);
  rafraichirProgramme();
}

/** Replaces the event of the same id, or appends it (with its own id, else a new unique one). */
export function enregistrerEvenement(evenement) {
  const liste = get(evenementsStore);
  const e = evenementSur(estObjet(evenement) ? evenement : {});
  const i = e.id === "" ? -1 : liste.findIndex((x) => x.id === e.id);
  if (i >= 0) {
    const copie = [...liste];
    copie[i] = e;
    changerEvenements(copie, e.id);
    return e;
  }
  if (e.id === "") e.id = idUnique("evt-", Date.now(), liste);
  changerEvenements([...liste, e], e.id);
  return e;
}

export function supprimerEvenement(id) {
  const liste = get(evenementsStore);
  if (!liste.some((e) => e.id === id)) return;
  changerEvenements(
    liste.filter((e) => e.id !== id),
    id,
  );
}

/** Moves an event to `date` at `heure`, keeping its length (at least 30 minutes). */
export function deplacerEvenement(id, date, heure) {
  const liste = get(evenementsStore);
  const i = liste.findIndex((e) => e.id === id);
  if (i < 0) return;
  const e = liste[i];
  const duree = dureeMinutes(e);
  const longueur = Number.isNaN(duree) ? DUREE_MIN_DEPLACEMENT : Math.max(DUREE_MIN_DEPLACEMENT, duree);
  const debut = minutesDe(heure);
  const d = Number.isNaN(debut) ? minutesDe(e.heureDebut) : debut;
  const copie = [...liste];
  copie[i] = { ...e, date, heureDebut: texteMinutes(d), heureFin: texteMinutes(d + longueur) };
  changerEvenements(copie, id);
}

/** A new two-hour event for a game at `date` and `heure` (20:00 when it does not parse). */
export function programmerJeu(j, date, heure) {
  const debut = Number.isNaN(minutesDe(heure)) ? minutesDe("20:00") : minutesDe(heure);
  const titre = texte(j?.titre);
  return enregistrerEvenement({
    id: idUnique("evt-", Date.now(), get(evenementsStore)),
    titre,
    date,
    heureDebut: texteMinutes(debut),
    heureFin: texteMinutes(debut + DUREE_JEU_MIN),
    description: `Stream de ${titre}`,
    image: texte(j?.image),
    categorie: texte(j?.categorie) || "stream",
    type: "stream",
  });
}

/** Adds a game to the user's library; false when it is already there (same id, Twitch id or RAWG id). */
export function ajouterJeuPersonnalise(j) {
  if (!estObjet(j)) return false;
  const nouveau = jeuSur(j);
  const memes = (a, b) => a !== undefined && a !== "" && a === b;
  const liste = get(jeuxPersonnalisesStore);
  const deja = liste.some(
    (x) => x.id === nouveau.id || memes(nouveau.twitchId, x.twitchId) || memes(nouveau.rawgId, x.rawgId),
  );
  if (deja) return false;
  if (nouveau.id === "") nouveau.id = idUnique("custom-", Date.now(), liste);
  jeuxPersonnalisesStore.set([...liste, nouveau]);
  persistanceJeux.noter(nouveau.id);
  return true;
}

// --- Twitch game search ------------------------------------------------------------------

// The category search, through the Twitch account's wrapper: it adds the
// user's token and refreshes it once when Twitch refuses it.
export const appelerRechercheTwitch = (query) =>
  appelHelixAvecRefresh((accessToken) => invoke("twitch_search_categories", { accessToken, query }));

/** Twitch categories matching `texte`, as library games; empty for under two characters or on failure. */
export async function rechercherJeuxTwitch(texteRecherche, nombre = 12, appeler = appelerRechercheTwitch) {
  const q = typeof texteRecherche === "string" ? texteRecherche.trim() : "";
  if (q.length < 2) return [];
  try {
    const reponse = await appeler(q);
    const liste = Array.isArray(reponse) ? reponse : [];
    return liste
      .filter(estObjet)
      .slice(0, Math.max(0, Math.floor(Number(nombre) || 0)))
      .map((c) => ({
        id: `twitch-${texte(c.id)}`,
        twitchId: texte(c.id),
        titre: texte(c.name),
        image: texte(c.box_art_url).replace("{width}", "144").replace("{height}", "192"),
        categorie: "stream",
      }));
  } catch (e) {
    console.warn("[JeuxService] Recherche Twitch échouée :", texteErreur(e));
    return [];
  }
}

// For the tests: a page that has loaded nothing.
export function _reinitialiserPourTests() {
  persistanceEvenements._reinitialiser();
  persistanceJeux._reinitialiser();
  evenementsStore.set([]);
  jeuxPersonnalisesStore.set([]);
  dateSelectionneeStore.set(null);
}
