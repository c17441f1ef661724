// Mascot deliveries and the Diagnostic card against the real dashboard
// (Xvfb, WebKitWebDriver), a real OBS Studio and headless Chromium showing
// the broadcast page. A widget made from the creation card is delivered in
// both: the ghost's box is the widget's box, at two window sizes. The
// diagnostic runs its eight checks live: a foreign listener on 4321 (warning
// naming it, the rest on the actual port), OBS with a non-browser "KIVO"
// input, then OBS stopped; the copied report is read back from the X
// clipboard (xclip) with the secrets logged during the run masked.
// Screenshots go to <build>/artefacts/mascotte_diagnostic/.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import path from "node:path";
import {
  BIENVENUE_VUE, artefacts, attendre, attendreDansPage, cliquer, commande, demarrerPilote, demarrerXvfb, dossiersPrives, egal, evaluer, executable,
  ouvrirDashboard, racine, suite, vrai,
} from "./lib/bureau.mjs";
import { demarrerObs } from "./lib/obs_reel.mjs";

const CHROMIUM = "/usr/bin/chromium";
const require = createRequire(path.join(racine, "front", "package.json"));
const { chromium } = require("playwright-core");
vrai(fs.existsSync(executable), `exécutable introuvable : ${executable}`);
vrai(fs.existsSync(CHROMIUM), `Chromium introuvable (${CHROMIUM}) : paquet Debian « chromium » requis`);
vrai(spawnSync("xclip", ["-version"]).status === 0, "xclip introuvable : paquet Debian « xclip » requis");

for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

const dossierCaptures = path.join(artefacts, "mascotte_diagnostic");
fs.mkdirSync(dossierCaptures, { recursive: true });

let obs;
try {
  obs = await demarrerObs("mascotte");
} catch (e) {
  console.log(`ÉCHEC mascotte_diagnostic › OBS Studio ne démarre pas ici : ${e.message}`);
  console.log("0 passed, 1 failed");
  process.exit(1);
}

// A foreign program holding the preferred port before the dashboard starts
// (when another program already holds it, that one is the foreign holder).
// Another suite's dashboard may hold 4321 for a while: a few tries.
const etranger = net.createServer((s) => s.destroy());
let etrangerTient = false;
for (let i = 0; i < 20 && !etrangerTient; i++) {
  etrangerTient = await new Promise((ok) => {
    etranger.once("error", () => ok(false));
    etranger.listen(4321, "127.0.0.1", () => ok(true));
  });
  if (!etrangerTient) await attendre(500);
}
if (!etrangerTient) console.log("     (4321 tenu par un autre programme pendant 10 s : c'est lui le détenteur étranger)");

const display = await demarrerXvfb(1600, 1000);
const { env: envPrive } = dossiersPrives("mascotte-diagnostic");
const env = { ...envPrive, HOME: obs.home, XDG_CONFIG_HOME: path.join(obs.home, ".config") };
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
fs.mkdirSync(dossierApp, { recursive: true });
fs.writeFileSync(path.join(dossierApp, "kivo-config.dat"), JSON.stringify({ "ui-langue": "fr", ...BIENVENUE_VUE }));
const pilote = await demarrerPilote({ display, env });
const client = await obs.client();


// Waits, inside a page, for the ghost and the widget it delivers and returns
// both boxes in viewport pixels.
const BOITES_LIVRAISON = (avant) => `new Promise((ok) => {
  const fin = Date.now() + 20000;
  const boite = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10); };
  const t = setInterval(() => {
    const f = document.querySelector('[data-brask="fantome"]');
    const w = document.querySelectorAll(".canvas-1920 [data-widget-id]");
    if (f && w.length > ${avant}) {
      clearInterval(t);
      // The ghost's placed box (its entry animation's passing scale left out):
      // its layout box through the layer's own translate and scale.
      const c = f.closest('[data-brask="calque"]').getBoundingClientRect();
      const s = c.width / 1920;
      const fantome = [c.left + f.offsetLeft * s, c.top + f.offsetTop * s, f.offsetWidth * s, f.offsetHeight * s].map((v) => Math.round(v * 10) / 10);
      ok({ fantome, widget: boite(w[w.length - 1]), label: f.textContent.trim() });
    } else if (Date.now() > fin) { clearInterval(t); ok(null); }
  }, 20);
})`;

const proche = (a, b, message) =>
  vrai(a && b && a.every((v, i) => Math.abs(v - b[i]) <= 1.5), `${message} ${JSON.stringify(a)} contre ${JSON.stringify(b)}`);

let page;
let navigateur;
let diffusion;
let port;

async function ouvrirCarteDiagnostic() {
  await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
  if (!(await evaluer(page, `!!document.querySelector('.carte-flottante[data-carte="diagnostic"]')`))) {
    await cliquer(page, `.sidebar [data-carte="diagnostic"]`);
  }
  await attendreDansPage(page, `!!document.querySelector('.carte-flottante[data-carte="diagnostic"] [data-action="lancer"]')`, 20000);
}

// One run from the button (`pendant` runs while it lasts); returns {id: [statut, detail]}.
async function diagnostiquer(pendant = async () => {}) {
  await ouvrirCarteDiagnostic();
  await cliquer(page, `[data-action="lancer"]`);
  await attendreDansPage(page, `document.querySelector('[data-action="lancer"]').disabled`, 5000);
  await pendant();
  await attendreDansPage(page, `!document.querySelector('[data-action="lancer"]').disabled`, 40000);
  return evaluer(page, `Object.fromEntries([...document.querySelectorAll("[data-test]")].map((e) =>
    [e.dataset.test, [e.dataset.statut, e.querySelector(".detail")?.textContent ?? ""]]))`);
}

function pressePapier() {
  const r = spawnSync("xclip", ["-selection", "clipboard", "-o"], { env: { ...process.env, DISPLAY: display }, encoding: "utf8", timeout: 5000 });
  return r.status === 0 ? r.stdout : `(xclip : ${r.stderr})`;
}

async function livrer(type, avantDashboard, avantPage) {
  await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
  if (!(await evaluer(page, `!!document.querySelector('.sidebar [data-carte="creation-widget"]')`))) await cliquer(page, `.sidebar [data-section="widget"]`);
  await cliquer(page, `.sidebar [data-carte="creation-widget"]`);
  await attendreDansPage(page, `!!document.querySelector('[data-type="${type}"]')`);
  await cliquer(page, `[data-type="${type}"]`);
  const surPage = diffusion.evaluate(BOITES_LIVRAISON(avantPage));
  await cliquer(page, `[data-action="creer"]`);
  const dansDashboard = await page.executer(`const fini = arguments[0]; ${BOITES_LIVRAISON(avantDashboard)}.then(fini);`);
  return { dansDashboard, surPage: await surPage };
}

await suite("mascotte_diagnostic", [
  ["le dashboard démarre à côté du détenteur étranger de 4321", async () => {
    page = await ouvrirDashboard(pilote);
    await attendreDansPage(page, `!!document.querySelector(".canvas-area .canvas-1920")`, 30000);
    port = await commande(page, "diagnostic_port_serveur");
    vrai(Number.isInteger(port), `port du serveur : ${port}`);
    if (etrangerTient) vrai(port !== 4321, "le serveur a pris 4321 malgré le détenteur étranger");
    await attendreDansPage(page, `document.querySelector(".topbar")?.textContent.length > 0`, 20000);
    navigateur = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
    diffusion = await navigateur.newPage({ viewport: { width: 1280, height: 720 } });
    const r = await diffusion.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion`);
    egal(r.status(), 200, "statut de la page :");
    await diffusion.waitForSelector(".canvas-1920", { timeout: 15000 });
  }],

  ["une livraison dans les deux pages : le fantôme couvre le widget (1280 x 720)", async () => {
    await page.redimensionner(1280, 720);
    await attendre(500);
    const { dansDashboard, surPage } = await livrer("chat", 0, 0);
    vrai(dansDashboard && surPage, `livraison non vue : ${JSON.stringify({ dansDashboard, surPage })}`);
    proche(dansDashboard.fantome, dansDashboard.widget, "dashboard :");
    proche(surPage.fantome, surPage.widget, "page de diffusion :");
    egal([dansDashboard.label, surPage.label], ["Chat Twitch", "Chat Twitch"]);
    await page.capture(path.join(dossierCaptures, "livraison-1280x720-fr.png"));
    await diffusion.screenshot({ path: path.join(dossierCaptures, "diffusion-1280x720.png") });
  }],

  ["au format 800 x 500 aussi, et le widget n'est créé qu'une fois", async () => {
    await page.redimensionner(800, 500);
    await diffusion.setViewportSize({ width: 800, height: 500 });
    await attendre(800);
    const { dansDashboard, surPage } = await livrer("vide", 1, 1);
    vrai(dansDashboard && surPage, `livraison non vue : ${JSON.stringify({ dansDashboard, surPage })}`);
    proche(dansDashboard.fantome, dansDashboard.widget, "dashboard :");
    proche(surPage.fantome, surPage.widget, "page de diffusion :");
    await attendre(2500);
    egal(await evaluer(page, `document.querySelectorAll(".canvas-area .canvas-1920 [data-widget-id]").length`), 2);
    egal(await evaluer(page, `document.querySelector('[data-brask="calque"]')`), null, "calque après la livraison :");
    await page.capture(path.join(dossierCaptures, "apres-livraison-800x500-fr.png"));
    await page.redimensionner(1280, 800);
  }],

  ["diagnostic : détenteur étranger nommé, vérifications 3 à 6 sur le port réel, KIVO non navigateur", async () => {
    egal((await diagnostiquer()).source_kivo, ["echec", "Scène 'Velqorama' introuvable dans OBS"]);
    await client.call("CreateScene", { sceneName: "Velqorama" });
    await attendreDansPage(page, `true`);
    await attendre(1500);
    egal((await diagnostiquer()).source_kivo, ["echec", "Source 'KIVO' absente d'OBS (GetInputList ne la trouve pas)"]);
    await client.call("CreateInput", { sceneName: "Velqorama", inputName: "KIVO", inputKind: "color_source_v3", inputSettings: {} });
    await attendre(500);
    // Fake secrets logged by the page during the run (once it has started:
    // the report holds only what the run captured, and on a loaded machine
    // the run may start later than any fixed delay).
    const r = await diagnostiquer(() => evaluer(page, `(console.info("[Test] PASS oauth:abcd1234efgh5678"), console.warn("[Test]", { refresh_token: "rt-zyx987", motDePasse: "mdp-secret-1" }), true)`));
    egal(r.serveur_diffusion, ["succes", `Démarré sur le port ${port}`]);
    if (etrangerTient) {
      egal(r.port_libre[0], "attention", "port 4321 :");
      vrai(new RegExp(`^Port 4321 occupé par : PID ${process.pid} \\(node\\)`).test(r.port_libre[1]), `port 4321 : ${r.port_libre[1]}`);
    } else if (port === 4321) {
      // 4321 came back to us: Chromium's connection to it does not count as a holder.
      egal(r.port_libre[1], `Port 4321 occupé par notre propre processus (PID ${await commande(page, "diagnostic_infos_systeme").then((i) => i.pid)})`);
    } else {
      egal(r.port_libre[0], "attention", `4321 tenu par un autre programme : ${r.port_libre[1]}`);
    }
    egal(r.url_diffusion, ["succes", "HTTP 200 — page accessible"]);
    egal(r.assets_diffusion[0], "succes", `assets : ${r.assets_diffusion[1]}`);
    egal(r.websocket_etat, ["succes", "Connecté"]);
    vrai(/^Snapshot reçu \(\d+ widget\(s\)\)$/.test(r.snapshot_recu[1]), `snapshot : ${r.snapshot_recu}`);
    egal(r.obs_websocket, ["succes", "Connecté"]);
    egal(r.source_kivo, ["attention", "Source présente mais de type 'color_source_v3' (attendu: browser_source)"]);
    await cliquer(page, `[data-action="copier"]`);
    await attendreDansPage(page, `document.querySelector('[data-action="copier"]').textContent.includes("✓")`, 5000);
    const rapport = pressePapier();
    vrai(rapport.startsWith("DIAGNOSTIC DIFFUSION — Velqorama\n"), `rapport lu : ${rapport.slice(0, 200)}`);
    vrai(rapport.includes("oauth:[REDACTÉ]") && rapport.includes('"refresh_token":"[REDACTÉ]"'), "secrets non masqués dans le rapport");
    for (const s of ["abcd1234efgh5678", "rt-zyx987", "mdp-secret-1", obs.motDePasse]) vrai(!rapport.includes(s), `secret dans le rapport : ${s}`);
    fs.writeFileSync(path.join(dossierCaptures, "rapport.txt"), rapport);
    await page.capture(path.join(dossierCaptures, "diagnostic-fr.png"));
    await evaluer(page, `(document.querySelector('.langues .langue:nth-child(2)')?.click(), true)`);
    await attendre(500);
    await page.capture(path.join(dossierCaptures, "diagnostic-en.png"));
    await cliquer(page, `[data-onglet="connus"]`);
    await attendre(300);
    await page.capture(path.join(dossierCaptures, "problemes-connus-en.png"));
  }],

  ["diagnostic : OBS tué pendant la vérification, la console rendue", async () => {
    // Checks 1 to 4 take over a second: OBS dies before check 7 reads the connection.
    const r = await diagnostiquer(() => obs.tuer());
    vrai(await evaluer(page, `["log", "warn", "error", "info"].every((n) => String(console[n]).includes("[native code]"))`),
      "la console n'est pas rendue après la vérification");
    egal(r.obs_websocket[0], "echec");
    vrai(/^État actuel : (deconnecte|erreur|en-cours)$/.test(r.obs_websocket[1]), `OBS : ${r.obs_websocket[1]}`);
    egal(r.source_kivo, ["echec", "Erreur : Non connecté à OBS"]);
    egal(r.websocket_etat, ["succes", "Connecté"]);
    await page.capture(path.join(dossierCaptures, "diagnostic-obs-arrete-en.png"));
    await page.fermer();
    await navigateur.close();
    etranger.close();
  }],
]);
