// The dashboard's whole view of OBS: connection state, scenes and their
// thumbnails, the program scene's sources, profiles, stream and recording
// state. Every OBS command of the process is wrapped here; the cards, the
// shortcuts and the other features read these stores and call these
// functions, never the OBS commands themselves.
//
// The wrappers never throw: a failure is logged with "[OBS]" and turned into
// the value each function documents (null, the error text, or stores left as
// they were). Connection errors reach the user only through the
// "obs:connexion" listener, and not while an automatic connection runs.
//
// The vault holding the saved OBS password (and the stream key) is reached
// through ./coffre.js.
import { derived, get, writable } from "svelte/store";
import { invoke, listen, texteErreur } from "../../lib/coquille.js";
import { notifierErreur, notifierInfo } from "../notifications/notifications.js";
import { chargerConfigObsSauvee, recupererMdpOBSAuto } from "../connexions/connexion-utils.js";

export const URL_OBS_DEFAUT = "ws://127.0.0.1:4455";
export const SCENE_KIVO = "Velqorama";

export const TEXTE_OBS_CONNECTE_SANS_KIVO =
  "OBS connecté. Pour activer la diffusion KIVO, ouvrez la modale de bienvenue et cliquez « Recréer la source KIVO ».";

// Waits of the automatic connection after its 1st, 2nd, 3rd refused
// obs_connecter; 10 s from the 4th on, for ever.
const DELAIS_RETRY_AUTO = [2000, 4000, 8000];
const DELAI_RETRY_AUTO_MAX = 10000;
// Waits between the tries of rafraichirScenesAvecRetry.
const DELAIS_RETRY_SCENES = [500, 1000, 2000];
const DELAI_RETRY_SCENES_MAX = 3000;

// --- Stores -----------------------------------------------------------------

/** "deconnecte" | "en-cours" | "connecte" | "erreur" */
export const etatConnexion = writable("deconnecte");
/** The last connection error text, or null. */
export const erreurConnexion = writable(null);
/** The address of the last connection asked (automatic or manual), or null. Never the password. */
export const urlCibleConnexion = writable(null);
export const estConnecte = derived(etatConnexion, (e) => e === "connecte");
/** Connection sequences run to their end since the page loaded (the scene set-up among them). */
export const connexionsObsTerminees = writable(0);

export const scenes = writable([]);
export const sceneActive = writable(null);
/** [{nom, typeSource, index, miniature}] of one scene. */
export const sourcesScene = writable([]);
export const chargementSources = writable(false);
/** [{nom, miniature}], one per scene, in `scenes` order. */
export const miniaturesScenes = writable([]);
export const chargementMiniaturesScenes = writable(false);
/** The cards' view choice; this module never changes it. */
export const vueActive = writable("scenes");

/** "idle" | "en-cours" | "termine" | "erreur" */
export const autoConfigStatut = writable("idle");
export const autoConfigResultat = writable(null);
/** The text of the last failed automatic set-up, or null (cleared when one starts). */
export const autoConfigErreur = writable(null);

export const streamActif = writable(false);
export const streamDuree = writable(0);
export const streamOctets = writable(0);
export const streamCongestion = writable(0);
export const streamReconnect = writable(false);
export const streamEtat = writable("");

export const recordActif = writable(false);
export const recordDuree = writable(0);
export const recordOctets = writable(0);
export const recordPause = writable(false);
export const recordChemin = writable("");
export const recordEtat = writable("");

export const profils = writable([]);
export const profilActif = writable(null);

// --- Module state -------------------------------------------------------------

// True from the start of an automatic connection until the next "connecte"
// or manual connection: its errors are stored but not notified.
let modeSilencieux = false;
let tentativesAuto = 0;
let minuteurRetryAuto = null;
let listageScenesEnCours = false;
let minuteurSuiviScenes = null;
// Listener state: one on-connect sequence at a time; one notification per
// distinct error text until the next "connecte" or manual connection.
let initConnexionEnCours = false;
let derniereErreurSignalee = null;
// Counts the user's connection requests (connect, disconnect): an automatic
// attempt still choosing its address when one arrives gives way to it.
let demandesUtilisateur = 0;
// Follow-up refreshes after stream / record actions, cleared on reset.
const minuteursSuivi = new Set();

function journaliser(action, e) {
  console.warn(`[OBS] ${action} échoué :`, texteErreur(e));
}

function plusTard(delai, fn) {
  const id = setTimeout(() => {
    minuteursSuivi.delete(id);
    fn();
  }, delai);
  minuteursSuivi.add(id);
}

const attendre = (ms) => new Promise((r) => setTimeout(r, ms));

function texte(v, defaut = "") {
  return typeof v === "string" ? v : defaut;
}

function nombre(v) {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

function liste(v) {
  return Array.isArray(v) ? v : [];
}

// --- Connection ---------------------------------------------------------------

/** Cancels the pending automatic retry and forgets the failed attempts. */
export async function arreterRetryAuto() {
  if (minuteurRetryAuto !== null) clearTimeout(minuteurRetryAuto);
  minuteurRetryAuto = null;
  tentativesAuto = 0;
}

function delaiRetryAuto(n) {
  return DELAIS_RETRY_AUTO[n - 1] ?? DELAI_RETRY_AUTO_MAX;
}

// Address and password for an automatic attempt: OBS's own settings first,
// then what the user saved. A failure keeps what was chosen so far.
async function choisirCible() {
  let url = URL_OBS_DEFAUT;
  let motDePasse = "";
  try {
    const detecte = await recupererMdpOBSAuto();
    if (detecte) {
      if (typeof detecte.url === "string" && detecte.url !== "") url = detecte.url;
      motDePasse = texte(detecte.motDePasse);
    }
    if (motDePasse === "") {
      const sauve = await chargerConfigObsSauvee();
      if (sauve && typeof sauve.motDePasse === "string" && sauve.motDePasse !== "") {
        motDePasse = sauve.motDePasse;
        if (url === URL_OBS_DEFAUT && typeof sauve.url === "string" && sauve.url !== "") url = sauve.url;
      }
    }
  } catch (e) {
    console.warn("[OBS] Choix de la connexion automatique incomplet :", texteErreur(e));
  }
  return { url, motDePasse };
}

/**
 * Connects with OBS's own settings (else the saved ones), quietly. Retrying
 * an unreachable OBS is the process's job; this only retries a refused
 * obs_connecter (an address that does not parse).
 */
export async function autoConnecter() {
  if (minuteurRetryAuto !== null) clearTimeout(minuteurRetryAuto);
  minuteurRetryAuto = null;
  const etat = get(etatConnexion);
  if (etat === "connecte" || etat === "en-cours") return;
  etatConnexion.set("en-cours");
  erreurConnexion.set(null);
  modeSilencieux = true;
  const demandes = demandesUtilisateur;
  const { url, motDePasse } = await choisirCible();
  if (demandes !== demandesUtilisateur) return;
  urlCibleConnexion.set(url);
  try {
    await invoke("obs_connecter", { url, motDePasse });
    tentativesAuto = 0;
  } catch (e) {
    tentativesAuto += 1;
    console.warn(`[OBS] Connexion automatique refusée (tentative ${tentativesAuto}) :`, texteErreur(e));
    etatConnexion.set("deconnecte");
    erreurConnexion.set(null);
    minuteurRetryAuto = setTimeout(() => {
      minuteurRetryAuto = null;
      autoConnecter();
    }, delaiRetryAuto(tentativesAuto));
  }
}

/**
 * A connection asked by the user: errors are notified.
 * @returns {Promise<true | string>} true once the process started connecting, else the error text
 */
export async function connecterOBS(url, motDePasse) {
  demandesUtilisateur += 1;
  await arreterRetryAuto();
  modeSilencieux = false;
  derniereErreurSignalee = null;
  etatConnexion.set("en-cours");
  erreurConnexion.set(null);
  urlCibleConnexion.set(url);
  try {
    await invoke("obs_connecter", { url, motDePasse });
    return true;
  } catch (e) {
    const t = texteErreur(e);
    console.warn("[OBS] Connexion échouée :", t);
    etatConnexion.set("erreur");
    erreurConnexion.set(t);
    return t;
  }
}

/** Disconnects; the stores end disconnected whatever the command answered. */
export async function deconnecterOBS() {
  demandesUtilisateur += 1;
  await arreterRetryAuto();
  try {
    await invoke("obs_deconnecter");
  } catch (e) {
    journaliser("Déconnexion", e);
  }
  etatConnexion.set("deconnecte");
  scenes.set([]);
  sourcesScene.set([]);
  miniaturesScenes.set([]);
  profils.set([]);
  sceneActive.set(null);
  profilActif.set(null);
}

// --- Scenes and sources -------------------------------------------------------

/** Lists OBS's scenes; overlapping calls collapse into one extra listing. */
export async function rafraichirScenes() {
  if (listageScenesEnCours) {
    if (minuteurSuiviScenes !== null) clearTimeout(minuteurSuiviScenes);
    minuteurSuiviScenes = setTimeout(() => {
      minuteurSuiviScenes = null;
      rafraichirScenes();
    }, 200);
    return;
  }
  listageScenesEnCours = true;
  try {
    const r = await invoke("obs_lister_scenes");
    scenes.set(liste(r?.scenes));
    sceneActive.set(typeof r?.sceneActive === "string" ? r.sceneActive : null);
  } catch (e) {
    journaliser("Listage des scènes", e);
  } finally {
    listageScenesEnCours = false;
  }
}

/** Lists scenes until OBS gives some, waiting 0.5, 1, 2 then 3 s between tries. */
export async function rafraichirScenesAvecRetry(essais = 4) {
  for (let i = 1; i <= essais; i++) {
    await rafraichirScenes();
    if (get(scenes).length > 0) return;
    if (i < essais) await attendre(DELAIS_RETRY_SCENES[i - 1] ?? DELAI_RETRY_SCENES_MAX);
  }
  console.warn(`[OBS] Aucune scène reçue après ${essais} essais`);
}

export async function changerScene(nomScene) {
  try {
    await invoke("obs_changer_scene", { nomScene });
  } catch (e) {
    journaliser("Changement de scène", e);
    return texteErreur(e);
  }
  sceneActive.set(nomScene);
  await rafraichirSourcesScene(nomScene);
  return true;
}

async function capturer(nomSource) {
  try {
    const r = await invoke("obs_capturer_source", { nomSource });
    return typeof r === "string" && r !== "" ? r : null;
  } catch {
    return null;
  }
}

/** The sources of `nom` (else of the program scene), each with its thumbnail. */
export async function rafraichirSourcesScene(nom) {
  const scene = typeof nom === "string" && nom !== "" ? nom : get(sceneActive);
  if (!scene) {
    sourcesScene.set([]);
    return;
  }
  chargementSources.set(true);
  try {
    let items = [];
    try {
      items = liste(await invoke("obs_lister_sources_scene", { nomScene: scene }));
    } catch (e) {
      journaliser("Listage des sources", e);
    }
    const miniatures = await Promise.all(items.map((it) => capturer(it?.nom)));
    sourcesScene.set(
      items.map((it, i) => ({ nom: it?.nom, typeSource: it?.typeSource, index: it?.index, miniature: miniatures[i] })),
    );
  } finally {
    chargementSources.set(false);
  }
}

/** One thumbnail per scene, captured together, kept in `scenes` order. */
export async function rafraichirMiniaturesScenes() {
  const noms = get(scenes);
  if (noms.length === 0) {
    miniaturesScenes.set([]);
    return;
  }
  chargementMiniaturesScenes.set(true);
  try {
    const miniatures = await Promise.all(noms.map((n) => capturer(n)));
    miniaturesScenes.set(noms.map((nom, i) => ({ nom, miniature: miniatures[i] })));
  } finally {
    chargementMiniaturesScenes.set(false);
  }
}

/** Runs OBS's automatic scene set-up; the record, or null on failure. */
export async function autoConfigurerOBS() {
  autoConfigStatut.set("en-cours");
  autoConfigErreur.set(null);
  try {
    const r = await invoke("obs_auto_configurer");
    autoConfigResultat.set(r);
    autoConfigStatut.set("termine");
    await rafraichirScenes();
    return r;
  } catch (e) {
    journaliser("Configuration automatique", e);
    autoConfigErreur.set(texteErreur(e));
    autoConfigStatut.set("erreur");
    return null;
  }
}

// --- Streaming and recording --------------------------------------------------

// One stream / record command, then the status read again a few times:
// OBS takes a moment to report the output's new state.
async function action(nom, appel, suivi, apres) {
  try {
    await appel();
  } catch (e) {
    journaliser(nom, e);
    return texteErreur(e);
  }
  for (const d of apres) plusTard(d, suivi);
  return true;
}

export const demarrerStream = () => action("Démarrage du stream", () => invoke("obs_start_stream"), rafraichirStatutStream, [300, 1000]);
export const arreterStream = () => action("Arrêt du stream", () => invoke("obs_stop_stream"), rafraichirStatutStream, [300, 1000, 2000]);

export async function rafraichirStatutStream() {
  try {
    const r = await invoke("obs_statut_stream");
    streamActif.set(r?.actif === true);
    streamDuree.set(nombre(r?.duree));
    streamOctets.set(nombre(r?.octets));
    streamCongestion.set(nombre(r?.congestion));
    streamReconnect.set(r?.reconnect === true);
  } catch (e) {
    journaliser("Statut du stream", e);
  }
}

export async function lireConfigStream() {
  try {
    return await invoke("obs_lire_config_stream");
  } catch (e) {
    journaliser("Lecture de la configuration du stream", e);
    return null;
  }
}

export async function ecrireConfigStream(typeService, parametres) {
  try {
    await invoke("obs_ecrire_config_stream", { typeService, parametres });
    return true;
  } catch (e) {
    journaliser("Écriture de la configuration du stream", e);
    return texteErreur(e);
  }
}

export const demarrerRecord = () => action("Démarrage de l'enregistrement", () => invoke("obs_start_record"), rafraichirStatutRecord, [300, 1000]);
export const arreterRecord = () => action("Arrêt de l'enregistrement", () => invoke("obs_stop_record"), rafraichirStatutRecord, [300, 1000, 2000]);
export const pauseRecord = () => action("Pause de l'enregistrement", () => invoke("obs_pause_record"), rafraichirStatutRecord, [300, 1000]);
export const reprendreRecord = () => action("Reprise de l'enregistrement", () => invoke("obs_reprendre_record"), rafraichirStatutRecord, [300, 1000]);

export async function rafraichirStatutRecord() {
  try {
    const r = await invoke("obs_statut_record");
    recordActif.set(r?.actif === true);
    recordDuree.set(nombre(r?.duree));
    recordOctets.set(nombre(r?.octets));
    recordPause.set(r?.pause === true);
  } catch (e) {
    journaliser("Statut de l'enregistrement", e);
  }
}

export async function lireDossierRecord() {
  try {
    const r = await invoke("obs_lire_dossier_record");
    return typeof r === "string" ? r : null;
  } catch (e) {
    journaliser("Lecture du dossier d'enregistrement", e);
    return null;
  }
}

export async function definirDossierRecord(dossier) {
  try {
    await invoke("obs_definir_dossier_record", { dossier });
    return true;
  } catch (e) {
    journaliser("Choix du dossier d'enregistrement", e);
    return texteErreur(e);
  }
}

export async function lireParametreProfil(categorie, nom) {
  try {
    const r = await invoke("obs_lire_parametre_profil", { categorie, nom });
    return typeof r === "string" ? r : null;
  } catch (e) {
    journaliser(`Lecture du paramètre ${categorie}/${nom}`, e);
    return null;
  }
}

export async function ecrireParametreProfil(categorie, nom, valeur) {
  try {
    await invoke("obs_ecrire_parametre_profil", { categorie, nom, valeur });
    return true;
  } catch (e) {
    journaliser(`Écriture du paramètre ${categorie}/${nom}`, e);
    return texteErreur(e);
  }
}

// --- Profiles -----------------------------------------------------------------

export async function rafraichirProfils() {
  try {
    const r = await invoke("obs_lister_profils");
    profils.set(liste(r?.profils));
    profilActif.set(typeof r?.profilActif === "string" ? r.profilActif : null);
    return r;
  } catch (e) {
    journaliser("Listage des profils", e);
    return null;
  }
}

export async function changerProfil(nomProfil) {
  if (nomProfil === get(profilActif)) return true;
  try {
    await invoke("obs_changer_profil", { nomProfil });
  } catch (e) {
    journaliser("Changement de profil", e);
    return texteErreur(e);
  }
  profilActif.set(nomProfil);
  return true;
}

export async function creerProfil(nomProfil) {
  try {
    await invoke("obs_creer_profil", { nomProfil });
  } catch (e) {
    journaliser("Création de profil", e);
    return texteErreur(e);
  }
  await rafraichirProfils();
  return true;
}

export async function supprimerProfil(nomProfil) {
  try {
    await invoke("obs_supprimer_profil", { nomProfil });
  } catch (e) {
    journaliser("Suppression de profil", e);
    return texteErreur(e);
  }
  await rafraichirProfils();
  return true;
}

// --- Events -------------------------------------------------------------------

// What to do each time OBS reports "connecte": read its state, set up the
// program's own scene when OBS has none (or already holds it), refresh the
// broadcast source.
async function sequenceConnexion() {
  await rafraichirScenesAvecRetry(4);
  const noms = get(scenes);
  if (noms.length === 0 || noms.includes(SCENE_KIVO)) {
    await autoConfigurerOBS();
  } else {
    notifierInfo(TEXTE_OBS_CONNECTE_SANS_KIVO, 6000);
  }
  await rafraichirSourcesScene(get(sceneActive));
  await rafraichirMiniaturesScenes();
  await rafraichirProfils();
  plusTard(800, () => {
    invoke("diffusion_rafraichir").catch((e) => journaliser("Rafraîchissement de la diffusion", e));
  });
}

function surConnexion(charge) {
  const etat = charge?.etat;
  const erreur = typeof charge?.erreur === "string" ? charge.erreur : "";
  if (typeof etat !== "string") return;
  etatConnexion.set(etat);
  if (erreur !== "") erreurConnexion.set(erreur);
  if (etat === "erreur" && erreur !== "" && erreur !== derniereErreurSignalee && !modeSilencieux) {
    // Only a shown text counts as signalled: an error first met while
    // connecting quietly is still shown once after a manual connection.
    derniereErreurSignalee = erreur;
    notifierErreur(erreur, 8000);
  }
  if (etat === "connecte") {
    derniereErreurSignalee = null;
    modeSilencieux = false;
    if (initConnexionEnCours) {
      console.info("[OBS] Séquence de connexion déjà en cours");
      return;
    }
    initConnexionEnCours = true;
    sequenceConnexion()
      .catch((e) => journaliser("Séquence de connexion", e))
      .finally(() => {
        initConnexionEnCours = false;
        connexionsObsTerminees.update((n) => n + 1);
      });
  }
}

function surStream(c) {
  streamActif.set(c?.actif === true);
  streamEtat.set(texte(c?.etat));
  streamOctets.set(nombre(c?.octets));
  streamDuree.set(nombre(c?.duree));
}

function surRecord(c) {
  recordActif.set(c?.actif === true);
  recordEtat.set(texte(c?.etat));
  recordChemin.set(texte(c?.chemin));
  recordOctets.set(nombre(c?.octets));
  recordDuree.set(nombre(c?.duree));
}

/**
 * Installs the six "obs:" listeners, then connects automatically.
 * @returns {Promise<() => void>} removes the six listeners
 */
export async function initialiserEcouteurEvenements() {
  initConnexionEnCours = false;
  derniereErreurSignalee = null;
  const ecouteurs = [
    ["obs:connexion", surConnexion],
    [
      "obs:scene-change",
      (c) => {
        sceneActive.set(typeof c?.nomScene === "string" ? c.nomScene : null);
        rafraichirSourcesScene();
      },
    ],
    [
      "obs:scenes-modifiees",
      () => {
        rafraichirScenes();
        rafraichirSourcesScene();
        rafraichirMiniaturesScenes();
      },
    ],
    ["obs:profil-change", (c) => profilActif.set(typeof c?.nomProfil === "string" ? c.nomProfil : null)],
    ["obs:stream-change", surStream],
    ["obs:record-change", surRecord],
  ];
  const retraits = [];
  for (const [nom, cb] of ecouteurs) {
    try {
      retraits.push(listen(nom, cb));
    } catch (e) {
      console.error(`[OBS] Écoute de « ${nom} » impossible :`, texteErreur(e));
    }
  }
  await autoConnecter();
  return () => {
    for (const retirer of retraits) {
      try {
        retirer();
      } catch (e) {
        console.warn("[OBS] Retrait d'un écouteur impossible :", texteErreur(e));
      }
    }
  };
}

/** Back to the page-load state (tests only). */
export function _reinitialiserPourTests() {
  if (minuteurRetryAuto !== null) clearTimeout(minuteurRetryAuto);
  if (minuteurSuiviScenes !== null) clearTimeout(minuteurSuiviScenes);
  for (const id of minuteursSuivi) clearTimeout(id);
  minuteursSuivi.clear();
  minuteurRetryAuto = null;
  minuteurSuiviScenes = null;
  modeSilencieux = false;
  tentativesAuto = 0;
  listageScenesEnCours = false;
  initConnexionEnCours = false;
  derniereErreurSignalee = null;
  etatConnexion.set("deconnecte");
  erreurConnexion.set(null);
  for (const s of [scenes, sourcesScene, miniaturesScenes, profils]) s.set([]);
  for (const s of [sceneActive, profilActif, autoConfigResultat, autoConfigErreur, urlCibleConnexion]) s.set(null);
  for (const s of [chargementSources, chargementMiniaturesScenes, streamActif, streamReconnect, recordActif, recordPause]) s.set(false);
  for (const s of [streamDuree, streamOctets, streamCongestion, recordDuree, recordOctets, connexionsObsTerminees]) s.set(0);
  for (const s of [streamEtat, recordEtat, recordChemin]) s.set("");
  vueActive.set("scenes");
  autoConfigStatut.set("idle");
}

/** Inspection for tests: the automatic connection's counters. */
export function _etatInternePourTests() {
  return { modeSilencieux, tentativesAuto, retryEnAttente: minuteurRetryAuto !== null, initConnexionEnCours };
}
