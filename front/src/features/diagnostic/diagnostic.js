// The broadcast chain checked end to end, from the dashboard page: server,
// preferred port, page and its files over HTTP, the /etat WebSocket and its
// first message, OBS and the program's browser source. The results live as
// long as the page (closing the card neither stops nor forgets a run).
import { get, writable } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { etatConnexion, scenes } from "../obs/obs.js";
import { capturerConsole, creerTampon, ENTREES_GARDEES } from "./capture_console.js";
import { masquerSecrets } from "./secrets.js";

export const PORT_PREFERE = 4321;
export const DELAI_OUVERTURE_WS_MS = 3000;
export const DELAI_PREMIER_MESSAGE_MS = 5000;
export const PAUSE_MS = 300;

export const TESTS = Object.freeze([
  ["serveur_diffusion", "Serveur de diffusion"],
  ["port_libre", "Port 4321"],
  ["url_diffusion", "URL diffusion accessible"],
  ["assets_diffusion", "Assets JS/CSS diffusion"],
  ["websocket_etat", "WebSocket /etat"],
  ["snapshot_recu", "Snapshot reçu"],
  ["obs_websocket", "OBS WebSocket (4455)"],
  ["source_kivo", "Source KIVO dans OBS"],
]);

export const CONSEILS = Object.freeze({
  serveur_diffusion: "Le serveur local n'est pas demarre. Relancer KIVO Dashboard.",
  port_libre: "Le port 4321 est occupe. Fermer l'app qui l'occupe ou relancer KIVO.",
  url_diffusion: "La page de diffusion n'est pas accessible. Verifier le serveur local.",
  assets_diffusion: "Les assets JS/CSS de la diffusion sont en 404. Le dossier dist/ est peut-etre mal bundle.",
  websocket_etat: "Le WebSocket /etat est injoignable. Verifier le serveur de diffusion.",
  snapshot_recu: "Aucun snapshot recu. Le dashboard pousse-t-il les snapshots ?",
  obs_websocket: "OBS WebSocket n'est pas connecte. Verifier qu'OBS est lance (port 4455).",
  source_kivo: "La source KIVO est absente ou incorrecte. Relancer l'auto-config OBS.",
});

const testsInitiaux = () => TESTS.map(([id, nom]) => ({ id, nom, statut: "en_attente", detail: "", dureeMs: null }));

export const tests = writable(testsInitiaux());
export const diagnosticEnCours = writable(false);
export const infosSysteme = writable(null);
/** The last run's console messages: {total, entrees: [{niveau, msg, t}]}. */
export let tamponConsole = creerTampon();

const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));
const horloge = () => performance.now();
const depuis = (debut) => Math.round(horloge() - debut);

/** Merges a result into a check; missing or null members keep their value. */
export function majTest(id, { statut = null, detail = null, dureeMs = null } = {}) {
  tests.update((liste) =>
    liste.map((t) =>
      t.id !== id
        ? t
        : {
            ...t,
            statut: statut ?? t.statut,
            detail: detail === null ? t.detail : masquerSecrets(detail),
            dureeMs: dureeMs ?? t.dureeMs,
          },
    ),
  );
}

const resultat = (statut, detail, dureeMs = null) => ({ statut, detail, dureeMs });
const echecErreur = (e, debut) => resultat("echec", `Erreur : ${texteErreur(e)}`, debut === undefined ? null : depuis(debut));

async function testServeur() {
  const debut = horloge();
  try {
    const port = await invoke("diagnostic_port_serveur");
    if (port === null || port === undefined) return resultat("echec", "Serveur non démarré — le port est inconnu", depuis(debut));
    return resultat("succes", `Démarré sur le port ${port}`, depuis(debut));
  } catch (e) {
    return echecErreur(e, debut);
  }
}

async function testPort() {
  const debut = horloge();
  let entrees;
  try {
    entrees = await invoke("diagnostic_netstat_port", { port: PORT_PREFERE });
  } catch (e) {
    return resultat("echec", `Erreur netstat : ${texteErreur(e)}`, depuis(debut));
  }
  const liste = Array.isArray(entrees) ? entrees.filter((e) => e && typeof e === "object") : [];
  if (liste.length === 0) return resultat("succes", `Port ${PORT_PREFERE} libre`, depuis(debut));
  let notrePid = 0;
  try {
    notrePid = (await invoke("diagnostic_infos_systeme"))?.pid ?? 0;
  } catch {
    notrePid = 0;
  }
  const autres = liste.filter((e) => e.pid !== notrePid);
  if (autres.length === 0) {
    return resultat("succes", `Port ${PORT_PREFERE} occupé par notre propre processus (PID ${liste[0].pid})`, depuis(debut));
  }
  const items = autres.map((e) =>
    typeof e.processus === "string" && e.processus !== "" ? `PID ${e.pid} (${e.processus})` : `PID ${e.pid}`,
  );
  return resultat("attention", `Port ${PORT_PREFERE} occupé par : ${items.join(", ")}`, depuis(debut));
}

async function testUrl(url) {
  if (!url) return resultat("echec", "URL de diffusion indisponible (serveur non démarré ?)");
  const debut = horloge();
  try {
    const r = await invoke("diagnostic_test_http", { url });
    if (r?.ok) return resultat("succes", `HTTP ${r.status} — page accessible`, depuis(debut));
    if (r?.erreur) return resultat("echec", String(r.erreur), depuis(debut));
    return resultat("echec", `HTTP ${r?.status ?? 0}`, depuis(debut));
  } catch (e) {
    return echecErreur(e, debut);
  }
}

const raison = (r) => (typeof r?.erreur === "string" && r.erreur !== "" ? r.erreur : `HTTP ${r?.status ?? 0}`);

/** The page's script and style files, in that order: [{type, valeur}]. */
export function fichiersDeLaPage(html) {
  const fichiers = [];
  for (const m of String(html).matchAll(/<script\b[^>]*?\ssrc="([^"]*)"/gi)) fichiers.push({ type: "JS", valeur: m[1] });
  for (const m of String(html).matchAll(/<link\b[^>]*?\shref="([^"]*)"/gi)) fichiers.push({ type: "CSS", valeur: m[1] });
  return fichiers;
}

async function testAssets(url) {
  if (!url) return resultat("echec", "URL de diffusion indisponible — assets non testés");
  const debut = horloge();
  try {
    const page = await invoke("diagnostic_test_http", { url });
    if (!page?.ok) return resultat("echec", `Page inaccessible (HTTP ${page?.status ?? 0}) — assets non testés`, depuis(debut));
    const i = url.indexOf("/diffusion.html");
    const base = i >= 0 ? url.slice(0, i) : url;
    const corps = await invoke("diagnostic_test_http_body", { url });
    if (!corps?.ok) return resultat("echec", `Impossible de lire diffusion.html : ${raison(corps)}`, depuis(debut));
    const fichiers = fichiersDeLaPage(corps.body ?? "");
    if (fichiers.length === 0) return resultat("attention", "Aucun asset JS/CSS trouvé dans diffusion.html", depuis(debut));
    const manquants = [];
    for (const f of fichiers) {
      const adresse = f.valeur.startsWith("http") ? f.valeur : base + f.valeur;
      const r = await invoke("diagnostic_test_http", { url: adresse });
      if (!r?.ok) manquants.push(`${f.type}: ${f.valeur} (${raison(r)})`);
    }
    if (manquants.length === 0) return resultat("succes", `${fichiers.length} asset(s) OK`, depuis(debut));
    return resultat("echec", `${manquants.length}/${fichiers.length} asset(s) manquant(s) : ${manquants.join(", ")}`, depuis(debut));
  } catch (e) {
    return echecErreur(e, debut);
  }
}

// The first of the socket's events, or the time-out; `evenements` maps an event to its result.
function premier(ws, evenements, delai, surDelai) {
  return new Promise((ok) => {
    let fini = false;
    const finir = (r) => {
      if (fini) return;
      fini = true;
      clearTimeout(minuteur);
      for (const nom of Object.keys(evenements)) ws[`on${nom}`] = null;
      ok(r);
    };
    const minuteur = setTimeout(() => finir(surDelai()), delai);
    for (const [nom, f] of Object.entries(evenements)) ws[`on${nom}`] = (e) => finir(f(e));
  });
}

function fermer(ws) {
  try {
    ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
    ws.close();
  } catch {
    // already closed
  }
}

/** Checks 5 and 6: [result of /etat's opening, result of its first message]. */
async function testsWebSocket(port) {
  if (!port) {
    return [
      resultat("echec", "Serveur non démarré — WS inaccessible", 0),
      resultat("echec", "Serveur non démarré — test ignoré", 0),
    ];
  }
  const ignore = resultat("echec", "WS non connecté — test ignoré", 0);
  const debut = horloge();
  let ws;
  try {
    ws = new WebSocket(`ws://127.0.0.1:${port}/etat`);
  } catch (e) {
    return [resultat("echec", `Impossible de créer le WebSocket : ${texteErreur(e)}`, depuis(debut)), ignore];
  }
  const ouverture = await premier(
    ws,
    {
      open: () => resultat("succes", "Connecté"),
      error: () => resultat("echec", "Erreur de connexion"),
      close: () => resultat("echec", "Connexion fermée immédiatement"),
    },
    DELAI_OUVERTURE_WS_MS,
    () => resultat("echec", `Timeout (${DELAI_OUVERTURE_WS_MS}ms)`),
  );
  ouverture.dureeMs = depuis(debut);
  if (ouverture.statut !== "succes") {
    fermer(ws);
    return [ouverture, ignore];
  }
  const ouvert = horloge();
  const message = await premier(
    ws,
    {
      message: (e) => {
        try {
          const v = JSON.parse(e?.data);
          const n = Array.isArray(v?.widgets) ? v.widgets.length : 0;
          return resultat("succes", `Snapshot reçu (${n} widget(s))`);
        } catch {
          return resultat("attention", "Données reçues mais illisibles");
        }
      },
      error: () => resultat("echec", "Erreur WS pendant l'attente"),
      close: () => resultat("echec", "WS fermé pendant l'attente"),
    },
    DELAI_PREMIER_MESSAGE_MS,
    () => resultat("echec", `Aucun snapshot en ${DELAI_PREMIER_MESSAGE_MS}ms`),
  );
  message.dureeMs = depuis(ouvert);
  fermer(ws);
  return [ouverture, message];
}

function testObs() {
  const e = get(etatConnexion);
  if (e === "connecte") return resultat("succes", "Connecté");
  return resultat("echec", `État actuel : ${e || "inconnu"}`);
}

async function testSourceKivo() {
  const debut = horloge();
  try {
    const kind = await invoke("diagnostic_kind_source", { nomSource: "KIVO" });
    if (kind === null || kind === undefined) {
      const listees = get(scenes);
      const avecScene = Array.isArray(listees) && listees.includes("Velqorama");
      return resultat(
        "echec",
        avecScene ? "Source 'KIVO' absente d'OBS (GetInputList ne la trouve pas)" : "Scène 'Velqorama' introuvable dans OBS",
        depuis(debut),
      );
    }
    if (kind === "browser_source") return resultat("succes", "browser_source présente", depuis(debut));
    return resultat("attention", `Source présente mais de type '${kind}' (attendu: browser_source)`, depuis(debut));
  } catch (e) {
    return echecErreur(e, debut);
  }
}

async function etape(id, f) {
  majTest(id, { statut: "en_cours", detail: "" });
  await pause(PAUSE_MS);
  majTest(id, await f());
  await pause(PAUSE_MS);
}

/** One run of the eight checks; a run asked for during another returns at once. */
export async function lancerDiagnostic() {
  if (get(diagnosticEnCours)) return;
  diagnosticEnCours.set(true);
  tamponConsole = creerTampon();
  const restaurer = capturerConsole(tamponConsole);
  tests.set(testsInitiaux());
  try {
    try {
      infosSysteme.set(await invoke("diagnostic_infos_systeme"));
    } catch (e) {
      console.warn("[Diagnostic] Infos système indisponibles :", e);
    }
    const port = await invoke("diagnostic_port_serveur").catch(() => null);
    const url = await invoke("diagnostic_url_diffusion").catch(() => "");
    await etape("serveur_diffusion", testServeur);
    await etape("port_libre", testPort);
    await etape("url_diffusion", () => testUrl(typeof url === "string" ? url : ""));
    await etape("assets_diffusion", () => testAssets(typeof url === "string" ? url : ""));
    majTest("websocket_etat", { statut: "en_cours", detail: "" });
    majTest("snapshot_recu", { statut: "en_cours", detail: "" });
    await pause(PAUSE_MS);
    const [ouverture, message] = await testsWebSocket(port);
    majTest("websocket_etat", ouverture);
    majTest("snapshot_recu", message);
    await pause(PAUSE_MS);
    await etape("obs_websocket", testObs);
    majTest("source_kivo", { statut: "en_cours", detail: "" });
    await pause(PAUSE_MS);
    majTest("source_kivo", await testSourceKivo());
  } catch (e) {
    console.error("[Diagnostic] Diagnostic interrompu :", e);
  } finally {
    restaurer();
    diagnosticEnCours.set(false);
  }
}

const MOTS = { succes: "OK", echec: "ECHEC", attention: "ATTENTION" };
const ETIQUETTES = { error: "[ERR]", warn: "[WRN]", info: "[INF]", log: "[LOG]" };
const deux = (n) => String(n).padStart(2, "0");
const dateFr = (d) =>
  `${deux(d.getDate())}/${deux(d.getMonth() + 1)}/${d.getFullYear()} ${deux(d.getHours())}:${deux(d.getMinutes())}:${deux(d.getSeconds())}`;

/** The plain-text report for support; no secret survives into it. */
export function construireRapport({ liste = get(tests), infos = get(infosSysteme), tampon = tamponConsole, date = new Date() } = {}) {
  const l = ["DIAGNOSTIC DIFFUSION — Velqorama", `Date: ${dateFr(date)}`];
  if (infos) {
    l.push(`Machine: ${infos.os_version} (PID ${infos.pid}, mode ${infos.mode})`, `Version app: ${infos.version}`);
  }
  l.push("");
  liste.forEach((t, i) => {
    l.push(`${i + 1}. ${t.nom} : ${MOTS[t.statut] ?? "N/A"}`);
    if (t.detail) l.push(`   -> ${t.detail}`);
    if (t.dureeMs !== null && t.dureeMs !== undefined) l.push(`   (duree: ${t.dureeMs}ms)`);
    l.push("");
  });
  const problemes = liste.filter((t) => t.statut === "echec" || t.statut === "attention");
  if (problemes.length === 0) {
    l.push("CONCLUSION: Tous les tests sont passes. La chaine de diffusion semble fonctionnelle.");
  } else {
    l.push(`CONCLUSION: ${problemes.length} probleme(s) detecte(s).`);
    const echec = liste.find((t) => t.statut === "echec");
    if (echec) l.push(`Action recommandee: ${CONSEILS[echec.id] ?? ""}`);
  }
  if (tampon.total > 0) {
    l.push("", `--- CONSOLE (${tampon.total} message(s)) ---`);
    for (const e of tampon.entrees.slice(-ENTREES_GARDEES)) l.push(`${ETIQUETTES[e.niveau] ?? "[LOG]"} ${e.msg}`);
    if (tampon.total > ENTREES_GARDEES) l.push(`... (${tampon.total - ENTREES_GARDEES} message(s) plus anciens tronques)`);
  }
  return masquerSecrets(l.map((ligne) => `${ligne}\n`).join(""));
}

/** Writes the report to the clipboard; must be called from the button's click. */
export async function ecrireRapport(texte, presse = globalThis.navigator?.clipboard) {
  if (typeof presse?.writeText !== "function") throw new Error("presse-papier indisponible");
  await presse.writeText(texte);
}
