// The Twitch community: followers, subscriptions, moderators, VIPs and bans
// read from Helix, the unfollows found between two complete follower lists,
// the totals the goals show, the polling, and the moderation changes (shown
// only once Twitch accepted them).
import { get, writable } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { notifierAttention, notifierErreur, notifierSucces } from "../notifications/notifications.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";
import { appelHelixAvecRefresh, chargerStreamInfo, chargerTokens, TEXTE_RATE_LIMITE, twitchConnecte } from "../twitch/twitch.js";

export const CLE_CONFIG = "communaute-config";
export const CLE_HISTORIQUE = "communaute-historique-unfollows";
export const POLLING_MS = 2 * 60 * 1000;
export const HISTORIQUE_MAX = 500;
// Twitch refills a spent budget within a minute.
export const ATTENTE_BUDGET_MS = 61 * 1000;
export const REPRISES_BUDGET_MAX = 5;

export const followers = writable([]);
export const abonnements = writable([]);
export const moderateurs = writable([]);
export const vips = writable([]);
export const bannis = writable([]);
export const unfollows = writable([]);
export const totalFollowers = writable(0);
export const totalSubscriptions = writable(0);
export const totalSubsOfferts = writable(0);
export const totalBits = writable(0);
// Which totals were read from Twitch in this run (the goals show the manual value otherwise).
export const totauxConnus = writable({ followers: false, abonnes: false, bits: false });
export const communauteChargement = writable(false);
// The last read's failure, as a text (empty when it went well).
export const communauteErreur = writable("");

const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

/** Thrown when the reads of a poll must stop (sign-out, teardown). */
export class LectureAnnulee extends Error {}

// A page may come as the shell's JSON text, its cursor first: the cursor is
// read off the head and the next page asked before this one is parsed, so
// the parse runs while the next call is out. When the shell has the next
// page read already, the head also gives the cursor that page will hand back
// (CLE_SUIVANTE): the page after next is asked too, and two calls stay out,
// each still one page.
const TETE_CURSEUR = '{"cursor":';
const CLE_SUIVANTE = "curseurDeLaSuivante";
const TETE_SUIVANTE = `,"${CLE_SUIVANTE}":"`;

// The text of a plain JSON string starting at `i` (its opening quote), and
// where it ends; undefined when it holds an escape (JSON.parse reads it).
function texteSimple(texte, i) {
  if (texte[i] !== '"') return undefined;
  const fin = texte.indexOf('"', i + 1);
  if (fin < 0 || texte.lastIndexOf("\\", fin) > i) return undefined;
  return { valeur: texte.slice(i + 1, fin), fin: fin + 1 };
}

/**
 * The head of a page's text: {curseur, suivante}, the cursor a text or null
 * for the last page, `suivante` the next page's own cursor when the shell
 * gave it (else null); undefined when the head does not tell the cursor
 * plainly (the text is then parsed first).
 */
export function teteDePage(texte) {
  if (!texte.startsWith(TETE_CURSEUR)) return undefined;
  const i = TETE_CURSEUR.length;
  if (texte.startsWith("null,", i)) return { curseur: null, suivante: null };
  const c = texteSimple(texte, i);
  if (!c) return undefined;
  let suivante = null;
  let fin = c.fin;
  if (texte.startsWith(TETE_SUIVANTE, fin)) {
    const s = texteSimple(texte, fin + TETE_SUIVANTE.length - 1);
    if (!s) return undefined;
    suivante = s.valeur || null;
    fin = s.fin;
  }
  if (texte[fin] !== ",") return undefined;
  return { curseur: c.valeur || null, suivante };
}

function pageLue(page) {
  if (typeof page === "string") {
    try {
      page = JSON.parse(page);
    } catch {
      throw "Réponse Twitch invalide : JSON illisible";
    }
  }
  if (!page || !Array.isArray(page.data)) throw "Réponse Twitch invalide : liste attendue";
  return page;
}

const curseurDe = (page) => (typeof page.cursor === "string" && page.cursor !== "" ? page.cursor : null);
const suivanteDe = (page) => (typeof page[CLE_SUIVANTE] === "string" && page[CLE_SUIVANTE] !== "" ? page[CLE_SUIVANTE] : null);

/**
 * Reads a list page after page with `lirePage(after)` → {total, data, cursor}
 * or that page as JSON text, cursor first. A cursor handed back twice is an
 * error; "rate_limite" waits and asks the same cursor again. `continuer()`
 * false stops between pages.
 * @returns {Promise<{liste: any[], total: number, complete: boolean}>}
 *   complete false when Twitch gave a total but no records (missing scope)
 */
export async function lireListePaginee(
  lirePage,
  { attendre = dormir, attenteMs = ATTENTE_BUDGET_MS, continuer = () => true } = {},
) {
  const liste = [];
  const vus = new Set();
  let apres = null;
  let total = 0;
  let reprises = 0;
  // The calls already out, in page order: [{apres, reponse}], the first
  // being the page at `apres`.
  let enVol = [];
  const demander = (curseur) => {
    const reponse = lirePage(curseur);
    // Awaited in its turn; heard now, so that a refusal coming in meanwhile
    // (or after a failure of an earlier page) is not reported unhandled.
    reponse?.catch?.(() => {});
    enVol.push({ apres: curseur, reponse });
  };
  for (;;) {
    if (!continuer()) throw new LectureAnnulee("lecture annulée");
    if (enVol.length === 0) demander(apres);
    let page;
    try {
      page = await enVol[0].reponse;
      enVol.shift();
    } catch (e) {
      // The calls after a failed page are dropped: it is asked again alone.
      enVol = [];
      if (texteErreur(e) !== "rate_limite" || reprises >= REPRISES_BUDGET_MAX) throw e;
      reprises += 1;
      await attendre(attenteMs);
      continue;
    }
    let tete = typeof page === "string" ? teteDePage(page) : undefined;
    if (tete === undefined) {
      page = pageLue(page);
      tete = { curseur: curseurDe(page), suivante: suivanteDe(page) };
    }
    const { curseur, suivante } = tete;
    if (curseur !== null) {
      if (vus.has(curseur)) throw "Pagination Twitch invalide : curseur répété";
      vus.add(curseur);
      apres = curseur;
      // A call already out for another page than this one's next is of no use.
      if (enVol.length && enVol[0].apres !== curseur) enVol = [];
      if (typeof page === "string" && continuer()) {
        if (enVol.length === 0) demander(curseur);
        // Checked again against the next page's own cursor when it comes.
        if (enVol.length === 1 && suivante !== null && suivante !== curseur && !vus.has(suivante)) demander(suivante);
        // The calls leave at once, or with the other calls of this turn by
        // a promise queued before this one: the parse comes after them.
        await null;
      }
    } else {
      enVol = [];
    }
    page = pageLue(page);
    if (Number.isInteger(page.total)) total = page.total;
    for (const e of page.data) liste.push(e);
    if (curseur === null) break;
  }
  return { liste, total, complete: !(liste.length === 0 && total > 0) };
}

// Follower lists run to tens of thousands: every pass over one goes by
// slices, the page getting its turn (timers, drawing) between two.
export const TRANCHE = 5000;

// One turn of the event loop, for timers and drawing to run: a message to
// ourselves rather than setTimeout(0), which the browser holds back 4 ms
// once timers nest (every slice after the fifth would wait that long).
let canal = null;
const tours = [];
function cederParDefaut() {
  if (typeof MessageChannel !== "function") return dormir(0);
  if (!canal) {
    canal = new MessageChannel();
    canal.port1.onmessage = () => tours.shift()?.();
    canal.port1.unref?.();
    canal.port2.unref?.();
  }
  return new Promise((r) => {
    tours.push(r);
    canal.port2.postMessage(null);
  });
}

/** Calls `f` on every element of `liste`, with `ceder()` awaited between slices. */
export async function parTranches(liste, f, ceder = cederParDefaut) {
  for (let i = 0; i < liste.length; i += TRANCHE) {
    if (i > 0) await ceder();
    const fin = Math.min(liste.length, i + TRANCHE);
    for (let j = i; j < fin; j++) f(liste[j], j);
  }
}

async function identifiants(liste, ceder) {
  const ids = new Set();
  await parTranches(liste, (f) => ids.add(f?.user_id), ceder);
  return ids;
}

/**
 * The followers of `ancien` missing from `actuel` (both complete lists), as
 * unfollow records dated `quand` (ISO text).
 */
export async function comparerFollowers(ancien, actuel, quand, { ceder } = {}) {
  const presents = await identifiants(actuel, ceder);
  const partis = [];
  await parTranches(
    ancien,
    (f) => {
      if (!f || typeof f.user_id !== "string" || presents.has(f.user_id)) return;
      partis.push({
        user_id: f.user_id,
        user_login: String(f.user_login ?? ""),
        user_name: String(f.user_name ?? ""),
        followed_at: String(f.followed_at ?? ""),
        unfollow_at: quand,
      });
    },
    ceder,
  );
  return partis;
}

/** Whether two follower lists hold other users. */
export async function listesDifferentes(a, b, { ceder } = {}) {
  if (a.length !== b.length) return true;
  // The usual poll gets the same list back in the same order: one plain pass
  // tells it (tens of thousands of comparisons, far below a frame), with no
  // set built and no turn given away per slice.
  let i = 0;
  while (i < a.length && a[i]?.user_id === b[i]?.user_id) i++;
  if (i === a.length) return false;
  const ids = await identifiants(a, ceder);
  let autre = false;
  await parTranches(b, (f) => (autre ||= !ids.has(f?.user_id)), ceder);
  return autre;
}

/**
 * The totals shown and counted: followers and subscriptions from Twitch's
 * `total`, gifts by `is_gift`, bits the sum of the leaderboard's scores
 * (its own `total` counts users).
 */
export function calculerTotaux({ followers: f, abonnements: a, bits: b } = {}) {
  const entier = (v) => (Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
  const liste = Array.isArray(a?.liste) ? a.liste : [];
  const scores = Array.isArray(b?.data) ? b.data : [];
  return {
    followers: entier(f?.total),
    abonnes: entier(a?.total),
    offerts: liste.filter((s) => s?.is_gift === true).length,
    bits: scores.reduce((n, e) => n + entier(e?.score), 0),
  };
}

/** Subscription tier as 1, 2 or 3 ("1000", "2000", "3000"); 1 otherwise. */
export const palier = (tier) => ({ 2000: 2, 3000: 3 })[tier] ?? 1;

// --- Reading and polling ---

let generation = 0;
let minuteur = null;
let arretAttente = null;
let snapshot = null; // the last complete follower list, as saved

const active = (g) => () => g === generation && get(twitchConnecte);

async function appel(nom, args, options) {
  return appelHelixAvecRefresh((accessToken, t) =>
    invoke(nom, { accessToken, broadcasterId: t.broadcaster_id, ...args }, options),
  );
}

function pages(nom, g) {
  return lireListePaginee((after) => appel(nom, after ? { first: 100, after } : { first: 100 }, { texte: true }), {
    continuer: active(g),
  });
}

let lectureEnCours = null;

/**
 * One read of the community. Unfollows come only from a complete follower
 * list; the snapshot is saved only when such a list changed it. A read asked
 * while one runs (a long list on a tight budget) joins it.
 */
export function chargerDonneesCommunaute() {
  if (lectureEnCours) return lectureEnCours;
  lectureEnCours = lireCommunaute().finally(() => {
    lectureEnCours = null;
  });
  return lectureEnCours;
}

async function lireCommunaute() {
  const g = generation;
  const t = await chargerTokens().catch(() => null);
  if (!t?.access_token) return false;
  communauteChargement.set(true);
  try {
    chargerStreamInfo();
    // The three short lists are asked meanwhile: the read takes as long as
    // the longest list, not as long as all of them one after the other.
    const equipe = Promise.allSettled([
      appel("twitch_get_moderateurs"),
      appel("twitch_get_vips"),
      appel("twitch_get_bannis"),
    ]);
    const [lecture, subs] = await Promise.all([
      pages("twitch_get_followers", g),
      pages("twitch_get_subscriptions", g).catch((e) => ({ erreur: e })),
    ]);
    if (g !== generation) return false;
    followers.set(lecture.liste);
    if (!subs.erreur) {
      abonnements.set(subs.liste);
      suivreAbonnes(subs.liste);
    }
    const totaux = calculerTotaux({ followers: lecture, abonnements: subs.erreur ? null : subs });
    totalFollowers.set(totaux.followers);
    if (!subs.erreur) {
      totalSubscriptions.set(totaux.abonnes);
      totalSubsOfferts.set(totaux.offerts);
    }
    totauxConnus.update((c) => ({ ...c, followers: true, abonnes: c.abonnes || !subs.erreur }));
    // The card draws the new list in its own task, and the page's timers run,
    // before the comparison with the snapshot takes its turn.
    await dormir(0);
    if (g !== generation) return false;
    if (lecture.complete) await suivreUnfollows(lecture.liste);
    const [m, v, b] = await equipe;
    if (g !== generation) return false;
    if (m.status === "fulfilled" && Array.isArray(m.value)) moderateurs.set(m.value);
    if (v.status === "fulfilled" && Array.isArray(v.value)) vips.set(v.value);
    if (b.status === "fulfilled" && Array.isArray(b.value)) bannis.set(b.value);
    communauteErreur.set(subs.erreur ? texteErreur(subs.erreur) : "");
    return true;
  } catch (e) {
    if (e instanceof LectureAnnulee) return false;
    const texte = texteErreur(e);
    communauteErreur.set(texte);
    if (texte === "rate_limite") console.warn("[Communaute] Rate limit Twitch — retry plus tard");
    else console.warn("[Communaute] Chargement échoué :", texte);
    return false;
  } finally {
    if (g === generation) communauteChargement.set(false);
  }
}

async function suivreUnfollows(liste) {
  // The usual poll finds the same users: that is told by the ids alone, before
  // any copy of a list that may hold tens of thousands of followers.
  if (snapshot !== null && !(await listesDifferentes(snapshot, liste))) return;
  const reduit = new Array(liste.length);
  await parTranches(liste, ({ user_id, user_login, user_name, followed_at }, i) => {
    reduit[i] = { user_id, user_login, user_name, followed_at };
  });
  if (snapshot === null) {
    snapshot = reduit;
    await ecrireReglages({ [CLE_CONFIG]: { ...configCourante, snapshotFollowers: reduit } }).catch(() => {});
    return;
  }
  const partis = await comparerFollowers(snapshot, reduit, new Date().toISOString());
  const anciens = await identifiants(snapshot);
  const nouveaux = [];
  await parTranches(reduit, (f) => anciens.has(f.user_id) || nouveaux.push(f));
  nouveauxFollowers(nouveaux);
  snapshot = reduit;
  const historique = [...partis, ...get(unfollows)].slice(0, HISTORIQUE_MAX);
  unfollows.set(historique);
  configCourante = { ...configCourante, snapshotFollowers: reduit };
  await ecrireReglages({ [CLE_CONFIG]: configCourante, [CLE_HISTORIQUE]: historique }).catch((e) =>
    console.warn("[Communaute] Sauvegarde échouée :", texteErreur(e)),
  );
}

// Listeners of what the poll sees for the first time (welcome-clip triggers).
function creerDiffuseur(libelle) {
  const ecouteurs = new Set();
  return {
    ecouter(f) {
      ecouteurs.add(f);
      return () => ecouteurs.delete(f);
    },
    diffuser(liste) {
      if (liste.length === 0) return;
      for (const f of ecouteurs) {
        try {
          f(liste);
        } catch (e) {
          console.warn(`[Communaute] Écouteur des ${libelle} :`, e);
        }
      }
    },
    vider: () => ecouteurs.clear(),
  };
}
const nouveauxFollowersVus = creerDiffuseur("nouveaux followers");
const nouveauxAbonnesVus = creerDiffuseur("nouveaux abonnés");
export const surNouveauxFollowers = nouveauxFollowersVus.ecouter;
export const surNouveauxAbonnes = nouveauxAbonnesVus.ecouter;
const nouveauxFollowers = nouveauxFollowersVus.diffuser;

let configCourante = {};

// Subscribers seen in this run; the first read only fills it.
let abonnesVus = null;
function suivreAbonnes(liste) {
  const nouveaux = abonnesVus === null ? [] : liste.filter((a) => !abonnesVus.has(a.user_id));
  abonnesVus = new Set(liste.map((a) => a.user_id));
  nouveauxAbonnesVus.diffuser(nouveaux);
}

/** Loads the settings and history, then the data and polling once Twitch is connected. */
export async function chargerConfigCommunaute() {
  arreterPollingCommunaute();
  const g = generation;
  try {
    const lu = await lireReglages([CLE_CONFIG, CLE_HISTORIQUE]);
    configCourante = lu[CLE_CONFIG] && typeof lu[CLE_CONFIG] === "object" ? lu[CLE_CONFIG] : {};
    snapshot = Array.isArray(configCourante.snapshotFollowers) ? configCourante.snapshotFollowers : null;
    unfollows.set(Array.isArray(lu[CLE_HISTORIQUE]) ? lu[CLE_HISTORIQUE] : []);
  } catch (e) {
    console.warn("[Communaute] Réglages illisibles :", texteErreur(e));
  }
  const lancer = () => {
    if (g !== generation) return;
    chargerDonneesCommunaute();
    minuteur = setInterval(() => chargerDonneesCommunaute(), POLLING_MS);
  };
  const t = await chargerTokens().catch(() => null);
  if (g !== generation) return;
  if (t?.access_token && get(twitchConnecte)) return lancer();
  // Waits for the connection, then starts; a sign-out stops the reads.
  let lance = false;
  arretAttente = twitchConnecte.subscribe((oui) => {
    if (oui && !lance) {
      lance = true;
      queueMicrotask(lancer);
    } else if (!oui && lance) {
      generation += 1;
      clearInterval(minuteur);
      lance = false;
    }
  });
}

/** Stops the polling, the wait for the connection and any read under way. */
export function arreterPollingCommunaute() {
  generation += 1;
  clearInterval(minuteur);
  minuteur = null;
  arretAttente?.();
  arretAttente = null;
}

// --- Moderation ---

async function moderation(nom, args, succes, relire) {
  try {
    const t = await chargerTokens();
    await appelHelixAvecRefresh((accessToken, jt) =>
      invoke(nom, { accessToken, broadcasterId: jt.broadcaster_id, ...args(t ?? jt) }),
    );
  } catch (e) {
    const texte = texteErreur(e);
    if (texte === "rate_limite") notifierAttention(TEXTE_RATE_LIMITE);
    else notifierErreur(`Modération Twitch : ${texte}`);
    return false;
  }
  notifierSucces(succes);
  try {
    const liste = await appel(relire.commande);
    if (Array.isArray(liste)) relire.store.set(liste);
  } catch (e) {
    console.warn("[Communaute] Relecture après modération échouée :", texteErreur(e));
  }
  return true;
}

const nomDe = (u) => String(u?.user_name || u?.user_login || u?.user_id || "");
const estDans = (store, u) => get(store).some((e) => e.user_id === u?.user_id);

export function basculerModerateur(u) {
  const retrait = estDans(moderateurs, u);
  return moderation(
    retrait ? "twitch_retirer_moderateur" : "twitch_ajouter_moderateur",
    () => ({ userId: u.user_id }),
    retrait ? `${nomDe(u)} n'est plus modérateur` : `${nomDe(u)} est modérateur`,
    { commande: "twitch_get_moderateurs", store: moderateurs },
  );
}

export function basculerVip(u) {
  const retrait = estDans(vips, u);
  return moderation(
    retrait ? "twitch_retirer_vip" : "twitch_ajouter_vip",
    () => ({ userId: u.user_id }),
    retrait ? `${nomDe(u)} n'est plus VIP` : `${nomDe(u)} est VIP`,
    { commande: "twitch_get_vips", store: vips },
  );
}

/** A ban, or a timeout of `duree` seconds. */
export function sanctionner(u, { duree = null, raison = "" } = {}) {
  const args = (t) => ({
    moderatorId: t.broadcaster_id,
    userId: u.user_id,
    reason: String(raison ?? ""),
    ...(duree ? { duration: Math.floor(duree) } : {}),
  });
  return moderation("twitch_bannir_utilisateur", args, duree ? `${nomDe(u)} : timeout de ${Math.floor(duree)} s` : `${nomDe(u)} est banni`, {
    commande: "twitch_get_bannis",
    store: bannis,
  });
}

export function debannir(u) {
  return moderation("twitch_debannir_utilisateur", (t) => ({ moderatorId: t.broadcaster_id, userId: u.user_id }), `${nomDe(u)} n'est plus banni`, {
    commande: "twitch_get_bannis",
    store: bannis,
  });
}

/** Tests only. */
export function _reinitialiserPourTests() {
  arreterPollingCommunaute();
  snapshot = null;
  configCourante = {};
  nouveauxFollowersVus.vider();
  nouveauxAbonnesVus.vider();
  abonnesVus = null;
  for (const s of [followers, abonnements, moderateurs, vips, bannis, unfollows]) s.set([]);
  for (const s of [totalFollowers, totalSubscriptions, totalSubsOfferts, totalBits]) s.set(0);
  communauteChargement.set(false);
  communauteErreur.set("");
  totauxConnus.set({ followers: false, abonnes: false, bits: false });
}
