// The one module that talks to the window shell. Commands go out through
// WebKit's script message handler "kivo" (postMessage returns a Promise
// settled by the process); events come back as
// window.__KIVO__.recevoir(nom, charge). Every other module goes through the
// functions below, never through window.webkit directly.
//
// Contract for callers: a call resolves with the command's JSON value (null
// when it has none) and rejects with the French error text itself, as a
// string, so `catch (e)` can show `e` as it is. A failure of a kind the page
// may branch on rejects with an ErreurCoquille instead: its message (and its
// string form) is the same text, its `genre` the kind ("refus_obs",
// "coffre_indechiffrable"...). Branch on `genre`, never on the text.

export const TEXTE_HORS_COQUILLE = "Coquille KIVO indisponible : page hors de l'application";

// The key under which the process sends back a failure with a kind
// (WebKit's reply can only reject with a bare message).
const CLE_ECHEC_TYPE = "$echecKivo";
// A message posted as JSON text is answered as JSON text behind this mark
// (WebKit copies a string far faster than an object); anything else is the
// value itself, a string answer among them (a data: URL skips a JSON pass).
const MARQUE_REPONSE_TEXTE = 0x1e;

/** A rejection that carries its kind; shown, it is its text. */
export class ErreurCoquille extends Error {
  constructor(texte, genre) {
    super(texte);
    this.name = "ErreurCoquille";
    this.genre = genre;
  }
  toString() {
    return this.message;
  }
}

/** The kind of a rejection: "ordinaire" unless the process gave one. */
export function genreErreur(e) {
  return e instanceof ErreurCoquille ? e.genre : "ordinaire";
}

function gestionnaire() {
  const h = globalThis.window?.webkit?.messageHandlers?.kivo;
  return h && typeof h.postMessage === "function" ? h : null;
}

/** True inside our own window shell (false in OBS's browser, for instance). */
export function dansCoquille() {
  return gestionnaire() !== null;
}

// Outside the shell nothing here can work: say so at once and loudly, so
// that code shared with the broadcast page checks dansCoquille() first.
function exigerCoquille() {
  const h = gestionnaire();
  if (!h) throw new Error(TEXTE_HORS_COQUILLE);
  return h;
}

// Whatever WebKit or a callback threw, as one readable text. A reply
// rejected by the process arrives as an Error whose message is the text.
export function texteErreur(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string" && e.message !== "") return e.message;
  if (e === undefined || e === null) return "Erreur inconnue de la coquille";
  try {
    const t = JSON.stringify(e);
    if (typeof t === "string" && t !== "{}") return t;
  } catch {
    // fall through
  }
  return String(e);
}

// The arguments exactly as the process will decode them: a plain JSON
// object. Going through JSON here makes undefined keys vanish, NaN become
// null, and turns what JSON cannot carry (cycles, BigInt) into one clear
// rejection instead of a WebKit serialisation error.
// The message goes to the shell as JSON text: WebKit hands a string over far
// faster than it copies an object (a 10 KB scene snapshot: 0.14 ms against
// 2.5 ms), and the text is what the process parses anyway.
function versMessage(nom, args) {
  if (args === undefined || args === null) args = {};
  if (typeof args !== "object" || Array.isArray(args)) {
    throw `Arguments de « ${nom} » invalides : un objet est attendu`;
  }
  try {
    return JSON.stringify({ cmd: nom, args });
  } catch {
    throw `Arguments de « ${nom} » invalides : valeur impossible à encoder en JSON (référence circulaire ou BigInt)`;
  }
}

// A reply's value as the caller gets it: marked JSON text parsed, a failure
// with a kind thrown as an ErreurCoquille, nothing as null.
function valeurReponse(valeur) {
  if (typeof valeur === "string" && valeur.charCodeAt(0) === MARQUE_REPONSE_TEXTE) valeur = JSON.parse(valeur.slice(1));
  if (valeur !== null && typeof valeur === "object" && Object.hasOwn(valeur, CLE_ECHEC_TYPE)) {
    const echec = valeur[CLE_ECHEC_TYPE] ?? {};
    throw new ErreurCoquille(String(echec.texte ?? ""), String(echec.genre ?? "ordinaire"));
  }
  return valeur === undefined ? null : valeur;
}

// The same reply as JSON text, for a caller that reads its head before
// parsing the rest (a long list's page, its cursor first): the text as it
// crossed when it came as marked text, else the value encoded again.
const DEBUT_ECHEC_TYPE = `{"${CLE_ECHEC_TYPE}"`;
function texteReponse(valeur) {
  if (typeof valeur === "string" && valeur.charCodeAt(0) === MARQUE_REPONSE_TEXTE && !valeur.startsWith(DEBUT_ECHEC_TYPE, 1))
    return valeur.slice(1);
  return JSON.stringify(valeurReponse(valeur));
}

// postMessage's Promise, or the text the call fails with.
function poster(h, nom, message) {
  let reponse;
  try {
    reponse = h.postMessage(message);
  } catch (e) {
    throw texteErreur(e);
  }
  // A handler registered without reply returns undefined: that is a shell
  // fault, not a command result.
  if (!reponse || typeof reponse.then !== "function") {
    throw `La coquille n'a pas répondu à « ${nom} »`;
  }
  return reponse;
}

async function envoyer(h, nom, message, lire = valeurReponse) {
  const reponse = poster(h, nom, message);
  let valeur;
  try {
    valeur = await reponse;
  } catch (e) {
    throw texteErreur(e);
  }
  return lire(valeur);
}

// ---------------------------------------------------------------------------
// Calls made within one task leave together: each WebKit message costs both
// processes far more than the call it carries, so a burst of calls (a card
// opening, 64 workers whose answers came back together) crosses as two
// messages, its first call and then all the others. A call alone goes as
// before. The shell answers in the message's
// reply what it could answer at once; the rest comes back as one
// EVENEMENT_REPONSES event per turn of its loop, addressed by this page's
// token and the call's number, so a reloaded page never takes them.

const EVENEMENT_REPONSES = "coquille:reponses";
// As the shell accepts them. A big message goes alone: a batch never grows
// far past the size of what it carries.
const APPELS_MAX_LOT = 1024;
const TAILLE_LOT = 256 * 1024;
const JETON_PAGE =
  globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;

let aPoster = []; // { h, nom, message, lire, resoudre, rejeter }
let prochainNumero = 1;
const enAttente = new Map(); // numero -> appel of a batch, until answered
let reponsesEcoutees = false;

function regler([numero, genre, valeur] = []) {
  const appel = enAttente.get(numero);
  if (!appel) return; // already answered, or not this page's
  enAttente.delete(numero);
  if (genre === 1) return appel.rejeter(String(valeur));
  try {
    appel.resoudre(appel.lire(valeur));
  } catch (e) {
    appel.rejeter(e);
  }
}

function ecouterReponses() {
  if (reponsesEcoutees) return;
  reponsesEcoutees = true;
  listen(EVENEMENT_REPONSES, (charge) => {
    if (charge?.page !== JETON_PAGE || !Array.isArray(charge.reponses)) return;
    for (const r of charge.reponses) regler(r);
  });
}

function posterLot(h, lot) {
  const premier = prochainNumero;
  prochainNumero += lot.length;
  lot.forEach((appel, i) => enAttente.set(premier + i, appel));
  const echouer = (texte) => {
    lot.forEach((appel, i) => {
      if (enAttente.delete(premier + i)) appel.rejeter(texte);
    });
  };
  ecouterReponses();
  const texte = `{"lot":[${lot.map((a) => a.message).join(",")}],"page":${JSON.stringify(JETON_PAGE)},"premier":${premier}}`;
  let reponse;
  try {
    reponse = poster(h, lot[0].nom, texte);
  } catch (e) {
    return echouer(e);
  }
  reponse.then(
    (v) => {
      let pretes;
      try {
        pretes = valeurReponse(v);
      } catch (e) {
        return echouer(texteErreur(e));
      }
      if (!Array.isArray(pretes)) return echouer(`La coquille n'a pas répondu à « ${lot[0].nom} »`);
      for (const r of pretes) regler(r);
    },
    (e) => echouer(texteErreur(e)),
  );
}

function posterSeul(appel) {
  envoyer(appel.h, appel.nom, appel.message, appel.lire).then(appel.resoudre, appel.rejeter);
}

function posterEnAttente() {
  const appels = aPoster;
  aPoster = [];
  let lot = [];
  let taille = 0;
  const fermer = () => {
    if (lot.length === 1) posterSeul(lot[0]);
    else if (lot.length > 1) posterLot(lot[0].h, lot);
    lot = [];
    taille = 0;
  };
  for (const appel of appels) {
    if (appel.message.length > TAILLE_LOT) {
      fermer(); // the calls before it leave first
      posterSeul(appel);
      continue;
    }
    if (lot.length === APPELS_MAX_LOT || taille + appel.message.length > TAILLE_LOT || (lot.length && lot[0].h !== appel.h))
      fermer();
    lot.push(appel);
    taille += appel.message.length;
  }
  fermer();
}

// The first call of a task leaves at once, as it always did: a call alone
// waits for nothing. Those that follow it in the same task wait for the
// task's end and leave together.
let tacheEnCours = false;

function finDeTache() {
  tacheEnCours = false;
  if (aPoster.length) posterEnAttente();
}

function planifier(h, nom, message, lire) {
  if (!tacheEnCours) {
    tacheEnCours = true;
    queueMicrotask(finDeTache);
    return envoyer(h, nom, message, lire);
  }
  return new Promise((resoudre, rejeter) => aPoster.push({ h, nom, message, lire, resoudre, rejeter }));
}

/**
 * Calls a command of the process.
 * @param {string} nom command name, such as "obs_lister_scenes"
 * @param {object} [args] JSON arguments (camelCase keys)
 * @param {{texte?: boolean}} [options] texte: resolve with the result as
 *   JSON text, left to the caller to parse (failures still reject)
 * @returns {Promise<any>} the JSON result; rejects with the French error text
 */
export function invoke(nom, args = {}, { texte = false } = {}) {
  const h = exigerCoquille();
  if (typeof nom !== "string" || nom === "") {
    return Promise.reject("Nom de commande invalide : une chaîne non vide est attendue");
  }
  let message;
  try {
    message = versMessage(nom, args);
  } catch (e) {
    return Promise.reject(texteErreur(e));
  }
  return planifier(h, nom, message, texte ? texteReponse : valeurReponse);
}

// The shell's own facilities ("coquille:<domaine>.<op>"), answered by the
// shell itself rather than the command table. Their names are built here,
// never written as invoke("...") literals, so the command-name check
// (scripts/commandes-invoquees.mjs) lists only commands of the table.
function facilite(op, args) {
  return invoke(`coquille:${op}`, args);
}

// ---------------------------------------------------------------------------
// Events
//
// The shell's injected script defines window.__KIVO__ = {recevoir, ecouter}.
// It runs at document start, before any module, but nothing here depends on
// that: the listeners live in this module, and one relay per event name is
// attached to whatever __KIVO__ is current. If the shell's object is not
// there yet, a provisional one takes its place and hands its relays over the
// moment the shell assigns the real one.

const abonnes = new Map(); // nom -> { rappels: Set<fn>, detacher: fn | null }
let bus = null; // the __KIVO__ object the relays are attached to

function relais(nom) {
  return (charge) => {
    const entree = abonnes.get(nom);
    if (!entree) return;
    for (const cb of [...entree.rappels]) {
      try {
        cb(charge, nom);
      } catch (e) {
        console.error(`[Coquille] Écouteur de « ${nom} » en erreur :`, e);
      }
    }
  };
}

function attacher(nom, entree) {
  const retirer = bus.ecouter(nom, relais(nom));
  entree.detacher = typeof retirer === "function" ? retirer : null;
}

function adopter(nouveau) {
  for (const entree of abonnes.values()) {
    if (entree.detacher) {
      try {
        entree.detacher();
      } catch {
        // the old bus is going away anyway
      }
    }
    entree.detacher = null;
  }
  bus = nouveau;
  for (const [nom, entree] of abonnes) attacher(nom, entree);
}

// Stand-in until the shell defines __KIVO__, with the same two functions.
function busProvisoire() {
  const ecouteurs = new Map();
  return {
    provisoire: true,
    ecouter(nom, cb) {
      if (!ecouteurs.has(nom)) ecouteurs.set(nom, new Set());
      const ensemble = ecouteurs.get(nom);
      const rappel = (charge) => cb(charge);
      ensemble.add(rappel);
      return () => ensemble.delete(rappel);
    },
    recevoir(nom, charge) {
      for (const cb of [...(ecouteurs.get(nom) ?? [])]) cb(charge);
    },
  };
}

function estBus(v) {
  return v !== null && typeof v === "object" && typeof v.ecouter === "function";
}

function busCourant() {
  const w = globalThis.window;
  const actuel = w.__KIVO__;
  if (estBus(actuel)) {
    if (actuel !== bus) adopter(actuel);
    return bus;
  }
  const provisoire = busProvisoire();
  // When the shell assigns its own object, every relay moves onto it.
  Object.defineProperty(w, "__KIVO__", {
    configurable: true,
    enumerable: true,
    get: () => provisoire,
    set(reel) {
      Object.defineProperty(w, "__KIVO__", { configurable: true, enumerable: true, writable: true, value: reel });
      if (estBus(reel)) adopter(reel);
    },
  });
  adopter(provisoire);
  return bus;
}

/**
 * Listens to an event sent by the process or by another page.
 * @param {string} nom event name, such as "obs:connexion"
 * @param {(charge: any, nom: string) => void} cb called with the payload
 * @returns {() => void} removes this listener (calling it twice is harmless)
 */
export function listen(nom, cb) {
  exigerCoquille();
  if (typeof nom !== "string" || nom === "") throw new TypeError("Nom d'événement invalide");
  if (typeof cb !== "function") throw new TypeError(`Écouteur de « ${nom} » invalide : une fonction est attendue`);
  busCourant();
  let entree = abonnes.get(nom);
  if (!entree) {
    entree = { rappels: new Set(), detacher: null };
    abonnes.set(nom, entree);
    attacher(nom, entree);
  }
  // Each registration is its own, even for the same function twice.
  const rappel = (charge, n) => cb(charge, n);
  entree.rappels.add(rappel);
  let actif = true;
  return () => {
    if (!actif) return;
    actif = false;
    entree.rappels.delete(rappel);
    if (entree.rappels.size === 0 && abonnes.get(nom) === entree) {
      abonnes.delete(nom);
      if (entree.detacher) {
        try {
          entree.detacher();
        } catch (e) {
          console.warn(`[Coquille] Retrait de l'écouteur « ${nom} » impossible :`, e);
        }
      }
    }
  };
}

// Every exported entry point checks for the shell synchronously, before any
// promise exists, so a call outside the application fails at the call site.
function garde(fn) {
  return (...args) => {
    exigerCoquille();
    return fn(...args);
  };
}

/**
 * Sends an event to every page, or to the window labelled `cible`.
 * @returns {Promise<null>}
 */
export const emit = garde((nom, charge = null, cible) =>
  facilite("evenement.emettre", { nom, charge: charge === undefined ? null : charge, cible }),
);

function tableau(v) {
  return Array.isArray(v) ? v : [];
}

// ---------------------------------------------------------------------------
// Settings store: JSON key-value files held by the process, one in-memory
// copy per file shared by every handle (nothing is cached here), written to
// disk only by save().

function poignee(fichier) {
  const op = (nom, extra) => facilite(`magasin.${nom}`, { fichier, ...extra });
  return Object.freeze({
    fichier,
    /** The value, or undefined when the key is absent (null is a value). */
    get: garde(async (cle) => {
      const r = await op("lire", { cle });
      return r !== null && typeof r === "object" && Object.hasOwn(r, "valeur") ? r.valeur : undefined;
    }),
    set: garde(async (cle, valeur) => {
      await op("ecrire", { cle, valeur: valeur === undefined ? null : valeur });
    }),
    has: garde(async (cle) => (await op("contient", { cle })) === true),
    delete: garde(async (cle) => (await op("supprimer", { cle })) === true),
    clear: garde(async () => {
      await op("vider");
    }),
    /** Empties the store (as clear; kept for the store interface's "reset"). */
    reset: garde(async () => {
      await op("reinitialiser");
    }),
    keys: garde(async () => tableau(await op("cles"))),
    values: garde(async () => tableau(await op("valeurs"))),
    /** [[cle, valeur], ...] */
    entries: garde(async () => tableau(await op("entrees"))),
    length: garde(async () => {
      const n = await op("taille");
      return typeof n === "number" ? n : 0;
    }),
    /** Reads the file again, dropping unsaved changes. */
    reload: garde(async () => {
      await op("recharger");
    }),
    /** Writes the whole content to the file. */
    save: garde(async () => {
      await op("sauvegarder");
    }),
  });
}

/**
 * Opens a settings store ("kivo-config.dat") and gives a handle on it.
 * Opening the same file again gives a handle on the same content.
 */
export const chargerMagasin = garde(async (fichier) => {
  if (typeof fichier !== "string" || fichier === "") throw "Nom de magasin invalide : un texte non vide est attendu";
  await facilite("magasin.ouvrir", { fichier });
  return poignee(fichier);
});

export const store = Object.freeze({ chargerMagasin });

// ---------------------------------------------------------------------------
// Native dialogs. The message box answers true for "ok" / "oui".

function oui(v) {
  return v === true || v === "oui" || v === "ok";
}

const message = garde((texte, { titre, genre = "info", boutons = "ok" } = {}) =>
  facilite("dialogue.message", { titre, message: String(texte ?? ""), genre, boutons }),
);

export const dialog = Object.freeze({
  /** A message box; genre "info" | "avertissement" | "erreur", boutons "ok" | "oui-non" | "ok-annuler". */
  message,
  /** Yes / no question: true for yes. */
  ask: garde(async (texte, { titre, genre = "info" } = {}) => oui(await message(texte, { titre, genre, boutons: "oui-non" }))),
  /** OK / cancel question: true for OK. */
  confirm: garde(async (texte, { titre, genre = "avertissement" } = {}) =>
    oui(await message(texte, { titre, genre, boutons: "ok-annuler" })),
  ),
  /**
   * File or folder picker: {titre, filtres: [{nom, extensions}], multiple, dossier}.
   * Resolves with a path, an array of paths when `multiple`, or null when the
   * user cancels. Picked paths become readable through fs.
   */
  open: garde(async ({ titre, filtres, multiple = false, dossier = false } = {}) => {
    const r = await facilite("dialogue.ouvrir", { titre, filtres, multiple, dossier });
    if (r === null || r === undefined) return null;
    if (multiple) return Array.isArray(r) ? r : [r];
    return Array.isArray(r) ? (r[0] ?? null) : r;
  }),
  /** Save-as picker: {titre, filtres, cheminDefaut}; a path, or null when cancelled. */
  save: garde(async ({ titre, filtres, cheminDefaut } = {}) => (await facilite("dialogue.enregistrer", { titre, filtres, cheminDefaut })) ?? null),
});

// ---------------------------------------------------------------------------
// File reads, limited by the shell to paths the user picked or dropped

function base64VersOctets(b64) {
  if (typeof b64 !== "string") throw "Contenu de fichier invalide : Base64 attendu";
  let binaire;
  try {
    binaire = atob(b64);
  } catch {
    throw "Contenu de fichier invalide : Base64 illisible";
  }
  const octets = new Uint8Array(binaire.length);
  for (let i = 0; i < binaire.length; i++) octets[i] = binaire.charCodeAt(i);
  return octets;
}

const lire = (op, chemin) => facilite(`fs.${op}`, { chemin });

export const fs = Object.freeze({
  existe: garde(async (chemin) => (await lire("existe", chemin)) === true),
  lireTexte: garde((chemin) => lire("lireTexte", chemin)),
  lireOctets: garde(async (chemin) => base64VersOctets(await lire("lireOctets", chemin))),
  lireLignes: garde(async (chemin) => tableau(await lire("lireLignes", chemin))),
  lister: garde(async (chemin) => tableau(await lire("lister", chemin))),
  creerDossier: garde(async (chemin) => {
    await lire("creerDossier", chemin);
  }),
});

// ---------------------------------------------------------------------------
// Windows. `label` may be left out to mean the calling window.

export const EVENEMENT_DEPOT_FICHIERS = "coquille:depot-fichiers";

export const fenetre = Object.freeze({
  /** Opens a window: {label, url, titre, largeur, hauteur, ...}. */
  creer: garde((options) => facilite("fenetre.creer", options)),
  fermer: garde((label) => facilite("fenetre.fermer", { label })),
  focaliser: garde((label) => facilite("fenetre.focaliser", { label })),
  toujoursDessus: garde((actif, label) => facilite("fenetre.toujoursDessus", { label, actif: actif === true })),
  masquerBarreTaches: garde((actif, label) => facilite("fenetre.masquerBarreTaches", { label, actif: actif === true })),
  /** The calling window's label ("main", "diffusion"...). */
  label: garde(() => facilite("fenetre.label", {})),
  /**
   * Files dragged over or dropped on the window:
   * cb({type: "survol" | "drop" | "sortie", chemins: [...], position: {x, y} | null}),
   * position in device pixels. Returns the remover.
   */
  surDepotFichiers: garde((cb) => {
    if (typeof cb !== "function") throw new TypeError("Écouteur de dépôt invalide : une fonction est attendue");
    return listen(EVENEMENT_DEPOT_FICHIERS, (charge) => {
      const c = charge !== null && typeof charge === "object" ? charge : {};
      cb({
        type: c.type,
        chemins: Array.isArray(c.chemins) ? c.chemins : [],
        position: c.position ?? null,
      });
    });
  }),
});

// ---------------------------------------------------------------------------
// Encrypted vault: one snapshot per process ("twitch.hold"), opened with its
// password, holding named clients whose store keeps records of bytes. The
// process keeps the open vault; nothing of it is cached here. Record values
// cross the bridge in standard Base64, as fs.lireOctets' do.
//
// ouvrirCoffre(motDePasse) -> {chargerClient(nom), creerClient(nom), sauvegarder()}
// client -> {nom, store: {get(cle) -> Uint8Array | null, insert(cle, octets), remove(cle) -> bool}}
//
// A snapshot that the password cannot open rejects with the kind
// "coffre_indechiffrable" (its text starts with PREFIXE_COFFRE_INDECHIFFRABLE):
// coffreIndechiffrable(e) tells it from a passing failure (a file that could
// not be read), which must not lead to a reset.

export const PREFIXE_COFFRE_INDECHIFFRABLE = "Coffre indéchiffrable";

/** True when a vault rejection means the snapshot can never be opened again. */
export function coffreIndechiffrable(e) {
  return genreErreur(e) === "coffre_indechiffrable";
}

function octetsVersBase64(octets) {
  let vue;
  if (octets instanceof Uint8Array) vue = octets;
  else if (octets instanceof ArrayBuffer) vue = new Uint8Array(octets);
  else if (ArrayBuffer.isView(octets)) vue = new Uint8Array(octets.buffer, octets.byteOffset, octets.byteLength);
  else if (Array.isArray(octets) && octets.every((o) => Number.isInteger(o) && o >= 0 && o <= 255)) {
    vue = Uint8Array.from(octets);
  } else {
    throw "Valeur du coffre invalide : des octets sont attendus (Uint8Array)";
  }
  let binaire = "";
  // In slices: spreading a large array into one call overflows the stack.
  for (let i = 0; i < vue.length; i += 0x8000) binaire += String.fromCharCode(...vue.subarray(i, i + 0x8000));
  return btoa(binaire);
}

function nomCoffre(quoi, nom) {
  if (typeof nom !== "string" || nom === "") throw `${quoi} du coffre invalide : une chaîne non vide est attendue`;
  return nom;
}

const coffre = (op, args = {}) => facilite(`coffre.${op}`, args);

function clientCoffre(client) {
  const store = Object.freeze({
    get: garde(async (cle) => {
      const r = await coffre("lireEnregistrement", { client, cle: nomCoffre("Clé", cle) });
      return r === null || r === undefined ? null : base64VersOctets(r);
    }),
    insert: garde(async (cle, octets) => {
      const valeur = octetsVersBase64(octets);
      await coffre("ecrireEnregistrement", { client, cle: nomCoffre("Clé", cle), valeur });
    }),
    remove: garde(async (cle) => (await coffre("supprimerEnregistrement", { client, cle: nomCoffre("Clé", cle) })) === true),
  });
  return Object.freeze({ nom: client, store });
}

const coffreOuvert = Object.freeze({
  /** A client of the snapshot; rejects when it does not exist (then create it). */
  chargerClient: garde(async (nom) => {
    await coffre("chargerClient", { client: nomCoffre("Client", nom) });
    return clientCoffre(nom);
  }),
  /** A new client; an existing one keeps its records. */
  creerClient: garde(async (nom) => {
    await coffre("creerClient", { client: nomCoffre("Client", nom) });
    return clientCoffre(nom);
  }),
  /** Writes the snapshot (and its salt, the first time). */
  sauvegarder: garde(async () => {
    await coffre("sauvegarder");
  }),
});

export const vault = Object.freeze({
  /** Opens the process's vault with its password; the same password opens it again. */
  ouvrirCoffre: garde(async (motDePasse) => {
    if (typeof motDePasse !== "string" || motDePasse === "") {
      throw "Mot de passe du coffre invalide : une chaîne non vide est attendue";
    }
    await coffre("initialiser", { motDePasse });
    return coffreOuvert;
  }),
});

// ---------------------------------------------------------------------------
// Application information

export const app = Object.freeze({
  /** {nom, version, identifiant, ...} */
  infos: garde(() => facilite("app.infos", {})),
  /** The per-application folders. */
  chemins: garde(() => facilite("app.chemins", {})),
});
