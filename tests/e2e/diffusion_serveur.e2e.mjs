// The broadcast server of the real application, seen from Debian's Chromium
// (the engine of OBS browser sources): the dashboard runs under Xvfb with
// private folders, headless Chromium loads /diffusion.html from its server,
// and a page script opens /etat, gets the replayed snapshot, then a live
// push. A page of another origin cannot open /etat.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { ENV_WEBKIT_XVFB, attendre, demarrerXvfb, dossiersPrives, egal, executable, racine, suite, vrai } from "./lib/bureau.mjs";

const CHROMIUM = "/usr/bin/chromium";
const require = createRequire(join(racine, "front", "package.json"));
const { chromium } = require("playwright-core");

vrai(existsSync(executable), `exécutable introuvable : ${executable}`);
vrai(existsSync(CHROMIUM), `Chromium introuvable (${CHROMIUM}) : paquet Debian « chromium » requis`);

// --- The dashboard, started directly: its log gives the server's port. ---
const display = await demarrerXvfb(1280, 800);
const { env } = dossiersPrives("diffusion");
const app = spawn("dbus-run-session", ["--", executable], {
  detached: true,
  stdio: ["ignore", "pipe", "pipe"],
  env: { ...process.env, ...env, DISPLAY: display, ...ENV_WEBKIT_XVFB, NO_AT_BRIDGE: "1", SPDLOG_LEVEL: "info" },
});
let journal = "";
app.stdout.on("data", (d) => (journal += d));
app.stderr.on("data", (d) => (journal += d));
const arreterApp = () => {
  try {
    process.kill(-app.pid, "SIGKILL");
  } catch {}
};
process.on("exit", arreterApp);

async function portDuServeur(delaiMs) {
  const fin = Date.now() + delaiMs;
  while (Date.now() < fin) {
    const m = journal.match(/Serveur de diffusion démarré sur le port (\d+)/);
    if (m) return Number(m[1]);
    if (app.exitCode !== null) break;
    await attendre(100);
  }
  throw new Error(`le serveur de diffusion n'a pas démarré ; journal :\n${journal}`);
}

const port = await portDuServeur(60000);
const base = `http://127.0.0.1:${port}`;
const navigateur = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });

async function pousser(snapshot) {
  const r = await fetch(`${base}/etat`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(snapshot),
  });
  egal(r.status, 200, "POST /etat");
}

// Opens /etat from the page and collects its messages in window.__etat
// (the socket opened before is closed first).
const ouvrirEtat = (page) =>
  page.evaluate(
    (p) =>
      new Promise((ok, ko) => {
        window.__ws?.close();
        const messages = [];
        window.__etat = messages;
        const ws = new WebSocket(`ws://127.0.0.1:${p}/etat`);
        window.__ws = ws;
        ws.onmessage = (e) => messages.push(JSON.parse(e.data));
        ws.onopen = () => ok(true);
        ws.onerror = () => ko(new Error("WebSocket /etat refusé"));
        setTimeout(() => ko(new Error("WebSocket /etat : délai dépassé")), 10000);
      }),
    port,
  );

// The messages this suite pushed (versions 41 and 42): the dashboard's own
// push loop sends its scene too, at start-up.
async function messages(page, combien, delaiMs = 10000) {
  const fin = Date.now() + delaiMs;
  for (;;) {
    const m = (await page.evaluate(() => window.__etat)).filter((x) => x?.version === 41 || x?.version === 42);
    if (m.length >= combien || Date.now() > fin) return m;
    await attendre(50);
  }
}

const premier = {
  cadreWidget: null,
  fond: null,
  version: 41,
  widgets: [{ id: "w1", type: "texte", x: 10, y: 20, largeur: 300, hauteur: 100 }],
};
const second = { ...premier, version: 42 };
let page;

await suite("diffusion_serveur", [
  [
    "Chromium charge /diffusion.html depuis le serveur",
    async () => {
      page = await navigateur.newPage();
      const r = await page.goto(`${base}/diffusion.html?role=diffusion&wsPort=${port}`);
      egal(r.status(), 200, "statut");
      vrai(r.headers()["content-type"].startsWith("text/html"), `type ${r.headers()["content-type"]}`);
      egal(r.headers()["cache-control"], "no-cache, no-store, must-revalidate", "Cache-Control");
      egal(new URL(page.url()).origin, base, "origine de la page");
    },
  ],
  [
    "la page reçoit le snapshot poussé, rejoué à la connexion",
    async () => {
      // While it starts, the dashboard pushes its own scene several times
      // (first push, scenes loaded, media address known), later on a loaded
      // machine: a push of this suite made before the last of them is
      // replaced by it, as any older push is. Push again until the replay
      // is this suite's, within a bound that still catches a replay that
      // never comes.
      const fin = Date.now() + 60000;
      let m;
      do {
        await pousser(premier);
        await ouvrirEtat(page);
        m = await messages(page, 1, 3000);
      } while (m.length === 0 && Date.now() < fin);
      egal(m[0], premier, "premier message de /etat");
    },
  ],
  [
    "puis chaque nouveau push, en direct",
    async () => {
      await pousser(second);
      const m = await messages(page, 2);
      egal(m.length, 2, "messages reçus");
      egal(m[1], second, "push en direct");
    },
  ],
  [
    "une page d'une autre origine ne peut pas ouvrir /etat",
    async () => {
      const autre = await navigateur.newPage();
      await autre.goto("data:text/html,<title>ailleurs</title>");
      const ouvert = await autre.evaluate(
        (p) =>
          new Promise((ok) => {
            const ws = new WebSocket(`ws://127.0.0.1:${p}/etat`);
            ws.onopen = () => ok(true);
            ws.onerror = () => ok(false);
            setTimeout(() => ok(false), 5000);
          }),
        port,
      );
      egal(ouvert, false, "connexion d'une origine étrangère");
      await autre.close();
    },
  ],
  [
    "fin",
    async () => {
      await navigateur.close();
      arreterApp();
    },
  ],
]);
