// From "✓ Accepter" in the invited dashboard to the first decoded frame of
// the other's camera in both broadcast pages, against the same two Chromium
// pages connecting through a bare WebSocket relay (node, ws) as the floor, in
// the same run. Two release dashboards (A invites, B accepts) signed in to the
// fake community service; their broadcast pages in one headless Chromium with
// a fake camera and loopback candidates. The invitation is already listed in
// B's card when the clock starts, so the card's polling is not timed. The
// floor does what the pages must do with no dashboard, service or relay in
// between: A's offer made beforehand (gathered, as ours), then B opens its
// camera, answers, and both trickle candidates through the bare relay.
// Both read the wall clock (Date.now(), one machine); a page notes its first
// decoded frame by polling getStats every 10 ms.
// Target: median within 1.5 times the floor.
//
//   node bench/costream_accepter.mjs        (KIVO_BUILD_DIR=build, KIVO_BENCH_TOURS=5)
import fs from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import path from "node:path";
import { bureau, dossierBuild, enregistrer, executable, exiger, mediane, racine, rapport } from "./lib/banc.mjs";

const CIBLE_RAPPORT = 1.5;
const TOURS = Number(process.env.KIVO_BENCH_TOURS ?? 5);
const SWITCHS_WEBRTC = [
  "--use-fake-device-for-media-stream",
  "--use-fake-ui-for-media-stream",
  "--disable-features=WebRtcHideLocalIpsWithMdns",
  "--allow-loopback-in-peer-connection",
];
exiger(executable, "L'exécutable du dashboard");
const require = createRequire(path.join(racine, "front", "package.json"));
const { WebSocketServer } = require("ws");
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

// Notes the first decoded frame of the latest connection in window.__premiere.
const GUET_IMAGES = () => {
  window.__premiere = null;
  window.__pcs = [];
  const Pc = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Pc {
    constructor(...a) {
      super(...a);
      window.__pcs.push(this);
    }
  };
  setInterval(async () => {
    const pc = window.__pcs.at(-1);
    if (!pc || window.__premiere !== null || pc.connectionState === "closed") return;
    let n = 0;
    (await pc.getStats()).forEach((s) => {
      if (s.type === "inbound-rtp" && s.kind === "video") n += s.framesDecoded ?? 0;
    });
    if (n > 0 && window.__premiere === null) window.__premiere = Date.now();
  }, 10);
};
const premiere = (p) => p.evaluate(() => window.__premiere);
async function attendrePremieres(pages, delai = 20000) {
  const fin = Date.now() + delai;
  while (Date.now() < fin) {
    const t = await Promise.all(pages.map(premiere));
    if (t.every((v) => v !== null)) return Math.max(...t);
    await bureau.attendre(10);
  }
  throw new Error("aucune image décodée dans les deux pages");
}

// --- Two dashboards on the fake community service ---------------------------

// The fake service comes with the test build only: its sanitizers slow our
// side's signalling, never the floor's.
const dossierFaux = [dossierBuild, path.join(racine, "build-tests")].find((d) => fs.existsSync(path.join(d, "tests", "faux-reseau_social")));
exiger(dossierFaux && path.join(dossierFaux, "tests", "faux-reseau_social"), "Le faux service communautaire (make build-tests)");
const binaireAvant = process.env.KIVO_BINARY_DIR;
process.env.KIVO_BINARY_DIR = dossierFaux;
const { annonce } = await bureau.demarrerFaux("reseau_social", "bench costream");
process.env.KIVO_BINARY_DIR = binaireAvant;
const controle = async (methode, chemin, corps) =>
  (await fetch(annonce.controle + chemin, { method: methode, body: corps === undefined ? undefined : JSON.stringify(corps) })).json();
const alice = await controle("POST", "/utilisateur", { username: "alice", password: "motdepasse-a" });
const bob = await controle("POST", "/utilisateur", { username: "bob", password: "motdepasse-b" });
await controle("POST", "/amis", { a: alice.id, b: bob.id });

function reglages(env) {
  const f = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard", "kivo-config.dat");
  fs.writeFileSync(f, JSON.stringify({ ...JSON.parse(fs.readFileSync(f, "utf8")), "reseau-social-api-base": annonce.base, "costream-serveurs-stun": [] }));
}
const a = await bureau.dashboardIndependant("bench-costream-a");
const b = await bureau.dashboardIndependant("bench-costream-b");
for (const c of [a, b]) {
  reglages(c.env);
  process.on("exit", () => fs.rmSync(c.base, { recursive: true, force: true }));
}
const [A, B] = await Promise.all([bureau.ouvrirDashboard(a.pilote), bureau.ouvrirDashboard(b.pilote)]);

const CARTE = `.carte-flottante[data-carte="reseau-social"]`;
const dans = (css) => `${CARTE} ${css}`;
const present = (css) => `!!document.querySelector(${JSON.stringify(dans(css))})`;
async function seConnecter(d, nom, motDePasse) {
  await bureau.ouvrirCarte(d, "reseau-social", "reseau-social");
  await bureau.attendreDansPage(d, present("form.connexion"), 20000);
  await bureau.taper(d, dans('[name="username"]'), nom);
  await bureau.taper(d, dans('[name="password"]'), motDePasse);
  await bureau.cliquer(d, dans('button[type="submit"]'));
  await bureau.attendreDansPage(d, present(".entete .statut.en-ligne"), 20000);
  await bureau.cliquer(d, dans('button[data-onglet="costream"]'));
}
await Promise.all([seConnecter(A, "alice", "motdepasse-a"), seConnecter(B, "bob", "motdepasse-b")]);

const navigateur = await bureau.lancerChromium(SWITCHS_WEBRTC);
async function pageDiffusion(d) {
  const port = await bureau.commande(d, "port_diffusion");
  const p = await navigateur.newPage({ viewport: { width: 960, height: 540 } });
  await p.addInitScript(GUET_IMAGES);
  await p.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion&wsPort=${port}`);
  await p.waitForFunction(() => document.querySelector('[data-calque="costream"]'));
  return p;
}
const [pageA, pageB] = await Promise.all([pageDiffusion(A), pageDiffusion(B)]);

async function tourKivo() {
  await bureau.attendreDansPage(A, present('li.ami-en-ligne [data-action="inviter"]'), 20000);
  await bureau.cliquer(A, dans('li.ami-en-ligne [data-action="inviter"]'));
  await bureau.attendreDansPage(B, present('[data-action="accepter-costream"]'), 20000);
  await Promise.all([pageA, pageB].map((p) => p.evaluate(() => (window.__premiere = null))));
  const t0 = Date.now();
  await bureau.cliquer(B, dans('[data-action="accepter-costream"]'));
  const t1 = await attendrePremieres([pageA, pageB]);
  await bureau.cliquer(B, dans('[data-action="raccrocher"]'));
  for (const d of [A, B]) await bureau.attendreDansPage(d, `!document.querySelector(${JSON.stringify(dans(".bloc.salon"))})`, 15000);
  return t1 - t0;
}

// --- Floor: the same Chromium, two bare pages, a bare relay -----------------

const serveur = http.createServer((_, r) => r.end("<!doctype html><title>plancher</title>"));
await new Promise((ok) => serveur.listen(0, "127.0.0.1", ok));
const relais = new WebSocketServer({ server: serveur });
relais.on("connection", (ws) =>
  ws.on("message", (m) => {
    for (const c of relais.clients) if (c !== ws) c.send(String(m));
  }),
);
const adresse = `http://127.0.0.1:${serveur.address().port}/`;
const PAIR_NU = (role) => {
  window.__ws = new WebSocket(`ws://${location.host}/`);
  window.__role = role;
  return new Promise((ok) => (window.__ws.onopen = ok));
};
// A: a camera, a video transceiver, an offer gathered; answers and candidates from the relay.
const PREPARER_A = async () => {
  const pc = new RTCPeerConnection({ iceServers: [] });
  window.__pc = pc;
  const tr = pc.addTransceiver("video", { direction: "sendrecv" });
  const s = await navigator.mediaDevices.getUserMedia({ video: { width: { ideal: 1280 }, height: { ideal: 720 } }, audio: false });
  await tr.sender.replaceTrack(s.getVideoTracks()[0]);
  tr.sender.setStreams(s);
  window.__flux = s;
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise((ok) => {
    if (pc.iceGatheringState === "complete") return ok();
    pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && ok());
    setTimeout(ok, 3000);
  });
  pc.onicecandidate = (e) => e.candidate && window.__ws.send(JSON.stringify({ candidate: e.candidate.toJSON() }));
  window.__ws.onmessage = async (m) => {
    const d = JSON.parse(m.data);
    if (d.answer) await pc.setRemoteDescription(d.answer);
    if (d.candidate) await pc.addIceCandidate(d.candidate).catch(() => {});
  };
  return pc.localDescription.toJSON();
};
// B: on the offer, a camera, an answer; candidates trickle both ways.
const ECOUTER_B = () => {
  window.__ws.onmessage = async (m) => {
    const d = JSON.parse(m.data);
    if (d.offer) {
      const pc = new RTCPeerConnection({ iceServers: [] });
      window.__pc = pc;
      pc.onicecandidate = (e) => e.candidate && window.__ws.send(JSON.stringify({ candidate: e.candidate.toJSON() }));
      const s = await navigator.mediaDevices.getUserMedia({ video: { width: { ideal: 1280 }, height: { ideal: 720 } }, audio: false });
      window.__flux = s;
      await pc.setRemoteDescription(d.offer);
      const tr = pc.getTransceivers()[0];
      tr.direction = "sendrecv";
      await tr.sender.replaceTrack(s.getVideoTracks()[0]);
      tr.sender.setStreams(s);
      await pc.setLocalDescription(await pc.createAnswer());
      window.__ws.send(JSON.stringify({ answer: pc.localDescription.toJSON() }));
    } else if (d.candidate && window.__pc) await window.__pc.addIceCandidate(d.candidate).catch(() => {});
  };
};
const FERMER = () => {
  window.__pc?.close();
  for (const t of window.__flux?.getTracks() ?? []) t.stop();
  window.__pc = null;
  window.__premiere = null;
};

async function tourPlancher(pa, pb) {
  const offer = await pa.evaluate(PREPARER_A);
  await pb.evaluate(ECOUTER_B);
  const t0 = Date.now();
  // The "accept": the offer goes to B through the relay, from A's page.
  await pa.evaluate((o) => window.__ws.send(JSON.stringify({ offer: o })), offer);
  const t1 = await attendrePremieres([pa, pb]);
  await Promise.all([pa.evaluate(FERMER), pb.evaluate(FERMER)]);
  return t1 - t0;
}

const pa = await navigateur.newPage();
const pb = await navigateur.newPage();
for (const [p, r] of [[pa, "a"], [pb, "b"]]) {
  await p.addInitScript(GUET_IMAGES);
  await p.goto(adresse);
  await p.evaluate(PAIR_NU, r);
}

// Alternated rounds, one warm-up each.
const kivo = [];
const plancher = [];
await tourKivo();
await tourPlancher(pa, pb);
for (let i = 0; i < TOURS; i++) {
  kivo.push(await tourKivo());
  plancher.push(await tourPlancher(pa, pb));
}
relais.close();
serveur.close();
await navigateur.close();

const mk = mediane(kivo);
const mp = mediane(plancher);
const r = rapport(mk, mp);
console.log(`Co-stream : « ✓ Accepter » → première image de l'autre caméra dans les deux pages, ${TOURS} tours (médiane, max)`);
console.log(`  dashboards → service → pages      ${mk} ms   max ${Math.max(...kivo)} ms   (${kivo.join(", ")})`);
console.log(`  deux pages, relais WebSocket nu   ${mp} ms   max ${Math.max(...plancher)} ms   (${plancher.join(", ")})`);
console.log(`kivo/plancher = ${r.toFixed(2)} (cible ≤ ${CIBLE_RAPPORT.toFixed(2)})`);
const horsCible = r <= CIBLE_RAPPORT ? [] : ["rapport médian"];
console.log(horsCible.length ? `HORS CIBLE : ${horsCible.join(", ")}` : "Dans la cible.");
enregistrer("costream_accepter", { tours: TOURS, kivo, plancher, medianes: { kivo: mk, plancher: mp }, rapport: r, cible: CIBLE_RAPPORT, horsCible, build: dossierBuild });
bureau.toutArreter();
process.exit(0);
