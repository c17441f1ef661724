// Shared set-up of the end-to-end suites: a private X display (Xvfb), a
// private D-Bus session and home folder, WebKitWebDriver driving the real
// dashboard executable, and a tiny W3C WebDriver client over fetch.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { createRequire } from "node:module";

export const racine = process.env.KIVO_SOURCE_DIR ?? path.resolve(import.meta.dirname, "../../..");
// The built dashboard; suites run copies of it (see copieExecutable).
export const executableConstruit = process.env.KIVO_EXE ?? path.join(racine, "build-tests/kivo-dashboard");
export const artefacts = path.join(process.env.KIVO_BINARY_DIR ?? path.join(racine, "build-tests"), "artefacts");

// The dashboard stops any other running dashboard started from the same file
// (same inode), so suites running side by side each start their own copy of
// the executable. The copy is small: the test build keeps the core in
// libkivo_core.so, found through the build tree's absolute RUNPATH, which a
// copy keeps. Each copy lives in a private folder removed when Node exits.
const copies = new Set();
export function copieExecutable(nom) {
  if (!fs.existsSync(executableConstruit)) return executableConstruit; // the suite's own check reports it
  const dossier = fs.mkdtempSync(path.join(os.tmpdir(), `kivo-e2e-exe-${nom}-`));
  const copie = path.join(dossier, path.basename(executableConstruit));
  fs.copyFileSync(executableConstruit, copie);
  fs.chmodSync(copie, 0o755);
  copies.add(copie);
  process.on("exit", () => fs.rmSync(dossier, { recursive: true, force: true }));
  return copie;
}
// This suite's copy: the one ouvrirDashboard starts unless told otherwise.
export const executable = copieExecutable(path.basename(process.argv[1] ?? "suite", ".e2e.mjs"));

export function attendre(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export function portLibre() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const termine = (p) => p.exitCode !== null || p.signalCode !== null;

// `processus`, when given, is the program that should listen: once it has
// ended, whatever answers on the port is not it.
async function attendrePort(port, delaiMs, processus = null) {
  const fin = Date.now() + delaiMs;
  while (Date.now() < fin) {
    if (processus && termine(processus)) break;
    const ok = await new Promise((r) => {
      const c = net.connect(port, "127.0.0.1", () => (c.end(), r(true)));
      c.once("error", () => r(false));
    });
    if (ok) return;
    await attendre(100);
  }
  if (processus && termine(processus)) throw new Error(`${processus.spawnargs[0]} terminé (${processus.exitCode ?? processus.signalCode}) sans écouter sur 127.0.0.1:${port}`);
  throw new Error(`rien n'écoute sur 127.0.0.1:${port} après ${delaiMs} ms`);
}

const enfants = [];
function lancer(programme, args, options) {
  const p = spawn(programme, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
  const journal = [];
  p.stdout.on("data", (d) => journal.push(d.toString()));
  p.stderr.on("data", (d) => journal.push(d.toString()));
  p.journal = journal;
  enfants.push(p);
  return p;
}

// A fake peer of tests/faux (the executable faux-<nom> of the build), which
// prints one JSON line saying where it is: {annonce, processus}. A fake that
// does not start ends the suite, reported as one failure.
export async function demarrerFaux(nom, nomSuite, args = []) {
  // A path names the executable itself (the benches' fakes live in <build>/bench).
  const binaire = nom.includes("/") ? nom : path.join(process.env.KIVO_BINARY_DIR ?? path.join(racine, "build-tests"), "tests", `faux-${nom}`);
  const p = spawn(binaire, args, { stdio: ["ignore", "pipe", "pipe"], detached: true });
  p.journal = [];
  p.stderr.on("data", (d) => p.journal.push(String(d)));
  enfants.push(p);
  process.on("exit", () => {
    try {
      process.kill(-p.pid, "SIGKILL");
    } catch {}
  });
  try {
    const annonce = await new Promise((ok, ko) => {
      readline.createInterface({ input: p.stdout }).once("line", (l) => ok(JSON.parse(l)));
      p.once("error", (e) => ko(e));
      p.once("exit", (c) => ko(new Error(`faux-${nom} terminé (${c})`)));
      setTimeout(() => ko(new Error(`faux-${nom} muet`)), 10000);
    });
    return { annonce, processus: p };
  } catch (e) {
    console.log(`ÉCHEC ${nomSuite} › le faux ${nom} ne démarre pas : ${e.message}`);
    console.log("0 passed, 1 failed");
    process.exit(1);
  }
}

export function toutArreter() {
  for (const p of enfants.reverse()) {
    try {
      process.kill(-p.pid, p.signalArret ?? "SIGKILL");
    } catch {
      try { p.kill(p.signalArret ?? "SIGKILL"); } catch {}
    }
  }
  enfants.length = 0;
}
process.on("exit", toutArreter);
// A suite stopped from outside (CTest's time-out, Ctrl-C) takes its display
// and driver with it: Node runs no "exit" handler on a signal by itself.
for (const [signal, numero] of [["SIGTERM", 15], ["SIGINT", 2], ["SIGHUP", 1]]) {
  process.on(signal, () => {
    toutArreter();
    process.exit(128 + numero);
  });
}

// A private display on a free number. Xvfb picks the number itself and
// prints it once it accepts clients (-displayfd): two suites starting at the
// same moment never share a display, and the locks that killed servers leave
// in /tmp are taken back rather than skipped.
export async function demarrerXvfb(largeur = 1600, hauteur = 1000) {
  const x = lancer("Xvfb", ["-displayfd", "1", "-screen", "0", `${largeur}x${hauteur}x24`, "-nolisten", "tcp"], { detached: true });
  // Stopped with SIGTERM: Xvfb then removes its lock and socket itself.
  x.signalArret = "SIGTERM";
  const numero = await new Promise((ok) => {
    readline.createInterface({ input: x.stdout }).once("line", (l) => ok(l.trim()));
    x.once("error", () => ok(null));
    x.once("exit", () => ok(null));
    setTimeout(() => ok(null), 20000);
  });
  if (/^\d+$/.test(numero ?? "")) return `:${numero}`;
  throw new Error(`Xvfb n'a pas pu démarrer (paquet xvfb installé ?) : ${x.journal.join("").slice(-500)}`);
}

// The settings that say the welcome content was seen: suites that are not
// about the welcome start with them, or its modal would cover the page.
export const BIENVENUE_VUE = Object.freeze({ "onboarding-vu": true, "bienvenue-version": 2 });

// A private home with the XDG folders of one run; its settings say the
// welcome was seen unless `bienvenueVue` is false (then there are none).
export function dossiersPrives(nom, { bienvenueVue = true } = {}) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), `kivo-e2e-${nom}-`));
  const env = {
    HOME: base,
    XDG_DATA_HOME: path.join(base, "data"),
    XDG_CONFIG_HOME: path.join(base, "config"),
    XDG_CACHE_HOME: path.join(base, "cache"),
    XDG_STATE_HOME: path.join(base, "state"),
    XDG_RUNTIME_DIR: path.join(base, "run"),
  };
  for (const d of Object.values(env)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  if (bienvenueVue) {
    const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
    fs.mkdirSync(dossierApp, { recursive: true });
    fs.writeFileSync(path.join(dossierApp, "kivo-config.dat"), JSON.stringify(BIENVENUE_VUE));
  }
  return { base, env };
}

// Xvfb has only Mesa's software GL, whose driver (Debian 12's 22.3) crashes
// now and then when several threads of the web process use it at once (Skia's
// painting workers, GStreamer's GL video sink, the compositor: see dmesg);
// WebDriver then reports "page crash or hang". Painting on the CPU and a
// video sink without GL leave GL to the compositor alone.
export const ENV_WEBKIT_XVFB = Object.freeze({
  GDK_BACKEND: "x11",
  WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1",
  WEBKIT_GST_DISABLE_GL_SINK: "1",
});

// WebKitWebDriver in a private D-Bus session, on a free port. The session
// holds an unlocked keyring of its own (gnome-keyring, secrets only), as a
// desktop does: the dashboard keeps its vault password there, and without a
// keyring the credential store would wait for an unlock prompt nobody sees.
// `exe` is the executable its sessions start (this suite's copy by default).
export async function demarrerPilote({ display, env, exe = executable }) {
  // The free port may be taken by another program before the driver binds
  // it (suites run side by side): the driver then exits, and a new port is tried.
  for (let essai = 1; ; essai++) {
    const port = await portLibre();
    const script = `printf kivo-test | gnome-keyring-daemon --replace --daemonize --unlock --components=secrets >/dev/null
      exec WebKitWebDriver --port=${port}`;
    const p = lancer("dbus-run-session", ["--", "bash", "-c", script], {
      detached: true,
      env: { ...process.env, ...env, DISPLAY: display, ...ENV_WEBKIT_XVFB },
    });
    try {
      await attendrePort(port, 15000, p);
      return { url: `http://127.0.0.1:${port}`, processus: p, executable: exe };
    } catch (e) {
      if (essai === 3 || !termine(p)) throw e;
    }
  }
}

// A second, independent dashboard for a suite that needs two side by side:
// its own executable copy, private folders, X display, D-Bus session with its
// keyring, and driver. `options` go to dossiersPrives; `envEnPlus` is added to
// the folders' environment (HOME of a real OBS, say).
//   const b = await dashboardIndependant("suite-b");
//   const pageB = await ouvrirDashboard(b.pilote); ... await fermerDashboard(pageB, b.env);
export async function dashboardIndependant(nom, { largeur = 1600, hauteur = 1000, envEnPlus = {}, ...options } = {}) {
  const exe = copieExecutable(nom);
  const display = await demarrerXvfb(largeur, hauteur);
  const { base, env: envPrive } = dossiersPrives(nom, options);
  const env = { ...envPrive, ...envEnPlus };
  const pilote = await demarrerPilote({ display, env, exe });
  return { base, env, display, pilote, executable: exe };
}

// A web process that hangs leaves its WebDriver call without an answer: past
// this delay the call fails, rather than the suite waiting for CTest's time-out.
const DELAI_WEBDRIVER_MS = 120000;
async function requete(base, methode, chemin, corps) {
  const r = await fetch(base + chemin, {
    method: methode,
    headers: { "content-type": "application/json" },
    body: corps === undefined ? undefined : JSON.stringify(corps),
    signal: AbortSignal.timeout(DELAI_WEBDRIVER_MS),
  }).catch((e) => {
    throw e?.name === "TimeoutError" ? new Error(`WebDriver ${methode} ${chemin} : pas de réponse en ${DELAI_WEBDRIVER_MS / 1000} s`) : e;
  });
  const json = await r.json();
  if (!r.ok) throw new Error(`WebDriver ${methode} ${chemin} : ${json?.value?.error} ${json?.value?.message}`);
  return json.value;
}

// One WebDriver session on the real dashboard.
export async function ouvrirDashboard(pilote, args = []) {
  const v = await requete(pilote.url, "POST", "/session", {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: pilote.executable ?? executable, args: ["--automation", ...args] },
      },
    },
  });
  const id = v.sessionId;
  const s = (m, c, b) => requete(pilote.url, m, `/session/${id}${c}`, b);
  const session = {
    id,
    url: () => s("GET", "/url"),
    titre: () => s("GET", "/title"),
    // Runs an async script; the last argument of the script is the callback.
    executer: (script, args = []) => s("POST", "/execute/async", { script, args }),
    executerSync: (script, args = []) => s("POST", "/execute/sync", { script, args }),
    capture: async (fichier) => {
      const b64 = await s("GET", "/screenshot");
      fs.mkdirSync(path.dirname(fichier), { recursive: true });
      fs.writeFileSync(fichier, Buffer.from(b64, "base64"));
      return fichier;
    },
    rectangleFenetre: () => s("GET", "/window/rect"),
    redimensionner: (width, height) => s("POST", "/window/rect", { width, height }),
    fermer: () => requete(pilote.url, "DELETE", `/session/${id}`).catch(() => {}),
    // Any other WebDriver call on this session.
    wd: s,
  };
  // Until its view has mounted, the page shows the frame prerendered in its
  // HTML, whose controls do nothing yet: a suite starts on the live view.
  await attendreDansPage(session, VUE_MONTEE, 30000);
  return session;
}
const VUE_MONTEE = `location.protocol === "kivo:" && document.readyState !== "loading" && !document.querySelector("template[data-cadre-prerendu]")`;

// The dashboard of a run: a copy of this suite's whose HOME is that run's private folder.
export function pidDashboard(env) {
  const executables = copies.size ? [...copies] : [executableConstruit];
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
      const environ = fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      if (executables.some((e) => cmd.startsWith(e + "\0")) && environ.includes(`HOME=${env.HOME}`)) return Number(pid);
    } catch {}
  }
  return null;
}

// Ends the session; a dashboard still there after 15 s is stopped by force
// (what was saved is on disk either way), and the report says so.
export async function fermerDashboard(session, env) {
  const fini = await Promise.race([session.fermer().then(() => true), attendre(15000).then(() => false)]);
  if (fini && pidDashboard(env) === null) return;
  const pid = pidDashboard(env);
  if (pid !== null) {
    console.log(`     (le dashboard ne s'est pas arrêté en 15 s après la fin de la session : PID ${pid} tué)`);
    process.kill(pid, "SIGKILL");
  }
  for (let i = 0; i < 50 && pidDashboard(env) !== null; i++) await attendre(100);
}

// --- WebDriver on a page: elements, typing, keys ---

export const ID_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export const wd = (page, methode, chemin, corps) => page.wd(methode, chemin, corps);

// A mouse drag from (x, y) by (dx, dy), in viewport pixels.
export async function glisser(page, x, y, dx, dy) {
  await wd(page, "POST", "/actions", {
    actions: [{
      type: "pointer", id: "souris", parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport", duration: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pointerMove", x: Math.round(x + dx / 2), y: Math.round(y + dy / 2), origin: "viewport", duration: 60 },
        { type: "pointerMove", x: Math.round(x + dx), y: Math.round(y + dy), origin: "viewport", duration: 60 },
        { type: "pointerUp", button: 0 },
      ],
    }],
  });
  await wd(page, "DELETE", "/actions");
}

export const evaluer = (page, expression) => page.executerSync(`return (${expression});`);

export async function element(page, css) {
  return (await wd(page, "POST", "/element", { using: "css selector", value: css }))[ID_ELEMENT];
}

// A notification sliding in can cover the target for a moment, as it would
// for a user, who waits for it to pass: so does the click, for a few seconds.
export async function cliquer(page, css) {
  const fin = Date.now() + 8000;
  for (;;) {
    try {
      return await wd(page, "POST", `/element/${await element(page, css)}/click`, {});
    } catch (e) {
      if (!/click intercepted/.test(e?.message ?? "") || Date.now() > fin) throw e;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

// Empties a field and types into it. WebDriver's clear fires no input event,
// which the cards listen to: that one is sent by hand.
export async function taper(page, css, texte) {
  const id = await element(page, css);
  await wd(page, "POST", `/element/${id}/clear`, {});
  await evaluer(page, `(document.querySelector(${JSON.stringify(css)}).dispatchEvent(new Event("input", { bubbles: true })), true)`);
  if (texte !== "") await wd(page, "POST", `/element/${id}/value`, { text: texte });
}

// One key pressed and released (a WebDriver key value such as "\uE00C").
export async function touche(page, valeur) {
  await wd(page, "POST", "/actions", {
    actions: [{ type: "key", id: "clavier", actions: [{ type: "keyDown", value: valeur }, { type: "keyUp", value: valeur }] }],
  });
  await wd(page, "DELETE", "/actions");
}

// Debian's Chromium (the engine of OBS browser sources) through playwright-core.
export const CHROMIUM = "/usr/bin/chromium";
// `options` go to Chromium's command line after the sandbox one.
export function lancerChromium(options = []) {
  vrai(fs.existsSync(CHROMIUM), `Chromium introuvable (${CHROMIUM}) : paquet Debian « chromium » requis`);
  const { chromium } = createRequire(path.join(racine, "front", "package.json"))("playwright-core");
  return chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", ...options] });
}

// For page scripts that wrap the bridge's postMessage to answer or log some
// calls: the bridge module sends the calls made within one task as one
// batch message. degrouperLot(brut, poster) posts each call of a batch
// through `poster` as if alone and answers the batch in its reply; null for
// a message that is not a batch.
export const DEGROUPER_LOT = `
  const degrouperLot = (brut, poster) => {
    if (typeof brut !== "string" || !brut.startsWith('{"lot":')) return null;
    const { lot, premier } = JSON.parse(brut);
    const valeur = (v) => (typeof v === "string" && v.charCodeAt(0) === 0x1e ? JSON.parse(v.slice(1)) : v ?? null);
    return Promise.all(lot.map((m, i) => Promise.resolve().then(() => poster(JSON.stringify(m))).then(
      (v) => [premier + i, 0, valeur(v)], (e) => [premier + i, 1, e?.message ?? String(e)])))
      .then((r) => "\\u001e" + JSON.stringify(r));
  };`;

// A command of the dashboard, called from its page as the front end calls it.
const APPEL = `const [cmd, args, fini] = arguments;
  window.webkit.messageHandlers.kivo.postMessage({ cmd, args }).then((v) => fini({ v }), (e) => fini({ e: e?.message ?? String(e) }));`;
export async function commande(page, cmd, args = {}) {
  const r = await page.executer(APPEL, [cmd, args]);
  if (r.e !== undefined) throw Object.assign(new Error(`${cmd} : ${r.e}`), { rejet: r.e });
  return r.v;
}
// The same call, its outcome as a value: {ok: true, valeur} or {ok: false, erreur}
// (the rejection's own text), for suites that check refusals.
export async function resultatCommande(page, cmd, args = {}) {
  try {
    return { ok: true, valeur: await commande(page, cmd, args) };
  } catch (e) {
    if (e?.rejet === undefined) throw e;
    return { ok: false, erreur: e.rejet };
  }
}

// Resizes the window and waits until the page has its new size.
export async function taillerFenetre(page, largeur, hauteur) {
  await wd(page, "POST", "/window/rect", { width: largeur, height: hauteur });
  await attendreDansPage(page, `innerWidth === ${largeur} && innerHeight === ${hauteur}`, 5000);
  await attendre(300);
}

// Opens a floating card from the sidebar section that holds it, and waits for its content.
export async function ouvrirCarte(page, id, section) {
  const carte = `.carte-flottante[data-carte="${id}"]`;
  if (await evaluer(page, `!!document.querySelector('${carte}')`)) return;
  // The backdrop of open cards covers the sidebar: close them first.
  await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
  if (!(await evaluer(page, `!!document.querySelector('.sidebar [data-carte="${id}"]')`))) {
    // Right after the start, on a loaded machine, the sidebar may not be drawn yet.
    await attendreDansPage(page, `!!document.querySelector('.sidebar [data-section="${section}"]')`, 30000);
    await cliquer(page, `.sidebar [data-section="${section}"]`);
    await attendreDansPage(page, `!!document.querySelector('.sidebar [data-carte="${id}"]')`, 20000);
  }
  await cliquer(page, `.sidebar [data-carte="${id}"]`);
  await attendreDansPage(page, `!!document.querySelector('${carte} .corps > :not(.etat-contenu)')`, 8000);
}

// Waits for a condition evaluated in the page.
export async function attendreDansPage(session, expression, delaiMs = 15000) {
  const fin = Date.now() + delaiMs;
  let derniere;
  while (Date.now() < fin) {
    try {
      derniere = await session.executerSync(`return (${expression});`);
      if (derniere) return derniere;
    } catch (e) {
      derniere = e.message;
    }
    await attendre(100);
  }
  throw new Error(`condition jamais vraie : ${expression} (dernier résultat : ${derniere})`);
}

// A minimal test runner printing one line per case and the closing tally.
export async function suite(nom, cas) {
  let reussis = 0;
  let echoues = 0;
  for (const [titre, fn] of cas) {
    const debut = Date.now();
    try {
      await fn();
      reussis++;
      console.log(`ok   ${nom} › ${titre} (${Date.now() - debut} ms)`);
    } catch (e) {
      echoues++;
      console.log(`ÉCHEC ${nom} › ${titre}\n     ${e?.stack ?? e}`);
      // What the display, the driver and the dashboard printed, for the post-mortem.
      const fichier = path.join(artefacts, `${nom}-journaux.txt`);
      fs.mkdirSync(artefacts, { recursive: true });
      fs.writeFileSync(fichier, enfants.map((p) => `=== ${p.spawnargs.join(" ").slice(0, 200)}\n${p.journal.join("")}`).join("\n"));
      console.log(`     journaux des programmes lancés : ${fichier}`);
    }
  }
  console.log(`${reussis} passed, ${echoues} failed`);
  toutArreter();
  process.exit(echoues ? 1 : 0);
}

// JSON values compared by content: object key order carries no meaning.
function canonique(v) {
  if (Array.isArray(v)) return v.map(canonique);
  if (v && typeof v === "object")
    return Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonique(v[k])]));
  return v;
}

export function egal(obtenu, attendu, message = "") {
  const a = JSON.stringify(canonique(obtenu));
  const b = JSON.stringify(canonique(attendu));
  if (a !== b) throw new Error(`${message} attendu ${b}, obtenu ${a}`);
}

export function vrai(valeur, message) {
  if (!valeur) throw new Error(message);
}
