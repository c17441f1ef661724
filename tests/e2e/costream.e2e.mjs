// Co-stream between two real dashboards, A (alice) and B (bob), friends on
// the fake community service (plain HTTP and WebSocket on 127.0.0.1). Each
// dashboard's broadcast page runs in headless Chromium with a fake camera
// and loopback ICE candidates, as an OBS browser source would; B is a second,
// independent dashboard (its own executable copy, folders, keyring, display).
// A invites from the card, B accepts or refuses; each page decodes the
// other's camera; cameras go off and on; both sides turn their camera on at
// once; either side hangs up; a denied camera still receives; with A's
// preview window and a second page on A's server, one camera only opens.
// Then a reloaded page, a dropped community socket and garbage on the relay:
// every camera track ends, hanging up and a new invite still work.
import fs from "node:fs";
import path from "node:path";
import {
  artefacts, attendre, attendreDansPage, cliquer, commande, dashboardIndependant, demarrerFaux, demarrerPilote, demarrerXvfb,
  dossiersPrives, lancerChromium, ouvrirCarte, ouvrirDashboard, suite, taper, vrai,
} from "./lib/bureau.mjs";

const SWITCHS_WEBRTC = [
  "--use-fake-device-for-media-stream",
  "--use-fake-ui-for-media-stream",
  "--disable-features=WebRtcHideLocalIpsWithMdns",
  "--allow-loopback-in-peer-connection",
];

const { annonce } = await demarrerFaux("reseau_social", "costream");
const controle = async (methode, chemin, corps) => {
  const r = await fetch(annonce.controle + chemin, { method: methode, body: corps === undefined ? undefined : JSON.stringify(corps) });
  return r.json();
};

// Two friends.
const alice = await controle("POST", "/utilisateur", { username: "alice", password: "motdepasse-a" });
const bob = await controle("POST", "/utilisateur", { username: "bob", password: "motdepasse-b" });
vrai((await controle("POST", "/amis", { a: alice.id, b: bob.id })).friendshipId !== undefined, "amitié refusée");

function reglagesDe(env) {
  const dossier = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
  const f = path.join(dossier, "kivo-config.dat");
  const r = JSON.parse(fs.readFileSync(f, "utf8"));
  fs.writeFileSync(f, JSON.stringify({ ...r, "reseau-social-api-base": annonce.base, "costream-serveurs-stun": [] }));
}

const { env: envA } = dossiersPrives("costream-a");
reglagesDe(envA);
const piloteA = await demarrerPilote({ display: await demarrerXvfb(1600, 1000), env: envA });
const b = await dashboardIndependant("costream-b");
reglagesDe(b.env);
const [A, B] = await Promise.all([ouvrirDashboard(piloteA), ouvrirDashboard(b.pilote)]);

const CARTE = `.carte-flottante[data-carte="reseau-social"]`;
const dans = (css) => `${CARTE} ${css}`;
const present = (css) => `!!document.querySelector(${JSON.stringify(dans(css))})`;
const notifie = (texte) => `document.body.textContent.includes(${JSON.stringify(texte)})`;
const etatSalon = (d, etat, delai = 20000) => attendreDansPage(d, present(`.bloc.salon[data-etat="${etat}"]`), delai);
const sansSalon = (d) => attendreDansPage(d, `!document.querySelector(${JSON.stringify(dans(".bloc.salon"))})`, 15000);

async function seConnecter(d, nom, motDePasse) {
  await ouvrirCarte(d, "reseau-social", "reseau-social");
  await attendreDansPage(d, present("form.connexion"), 20000);
  await taper(d, dans('[name="username"]'), nom);
  await taper(d, dans('[name="password"]'), motDePasse);
  await cliquer(d, dans('button[type="submit"]'));
  await attendreDansPage(d, present(".entete .statut.en-ligne"), 20000);
  await cliquer(d, dans('button[data-onglet="costream"]'));
}

// What a broadcast page did with cameras and connections, seen from inside it.
const INSTRUMENTS = () => {
  window.__cameras = [];
  window.__pcs = [];
  window.__refuserCamera = false;
  const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  navigator.mediaDevices.getUserMedia = async (c) => {
    if (window.__refuserCamera) throw new DOMException("Permission denied", "NotAllowedError");
    const s = await gum(c);
    window.__cameras.push(s);
    return s;
  };
  const Pc = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Pc {
    constructor(...a) {
      super(...a);
      window.__pcs.push(this);
    }
  };
};
const navigateur = await lancerChromium(SWITCHS_WEBRTC);
async function pageDiffusion(port) {
  const p = await navigateur.newPage({ viewport: { width: 960, height: 540 } });
  p.journal = [];
  p.on("console", (m) => p.journal.push(m.text()));
  await p.addInitScript(INSTRUMENTS);
  const r = await p.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion&wsPort=${port}`);
  vrai(r.ok(), `page de diffusion : HTTP ${r.status()}`);
  await p.waitForFunction(() => document.querySelector('[data-calque="costream"]'));
  return p;
}
const camerasOuvertes = (p) => p.evaluate(() => window.__cameras.length);
const pistesVivantes = (p) => p.evaluate(() => window.__cameras.flatMap((s) => s.getTracks()).filter((t) => t.readyState === "live").length);
const images = (p) =>
  p.evaluate(async () => {
    const pc = window.__pcs.at(-1);
    if (!pc || pc.connectionState === "closed") return 0;
    let n = 0;
    (await pc.getStats()).forEach((s) => {
      if (s.type === "inbound-rtp" && s.kind === "video") n += s.framesDecoded ?? 0;
    });
    return n;
  });
async function recoitImages(p, nom) {
  const depart = await images(p);
  const fin = Date.now() + 15000;
  while (Date.now() < fin) {
    if ((await images(p)) >= depart + 10) return;
    await attendre(200);
  }
  throw new Error(`${nom} ne décode pas d'images (${depart} -> ${await images(p)})`);
}
const relaisClos = async (p) => vrai((await pistesVivantes(p)) === 0, "une piste de caméra reste ouverte");

let pageA;
let pageA2;
let pageB;
// A's two pages race for each room: the one serving it holds a live connection.
async function servanteA() {
  for (const p of [pageA, pageA2])
    if (await p.evaluate(() => window.__pcs.length > 0 && window.__pcs.at(-1).connectionState !== "closed")) return p;
  throw new Error("aucune page de A ne sert le co-stream");
}
const refuserCameraA = (v) => Promise.all([pageA, pageA2].map((p) => p.evaluate((x) => (window.__refuserCamera = x), v)));
// The broadcast pages' consoles, for the post-mortem.
process.on("exit", () => {
  const texte = [["A", pageA], ["A2", pageA2], ["B", pageB]].map(([n, p]) => `=== page ${n}\n${(p?.journal ?? []).join("\n")}`).join("\n");
  fs.mkdirSync(artefacts, { recursive: true });
  fs.writeFileSync(path.join(artefacts, "costream-pages.txt"), texte);
});

// A invites B from the card; B accepts; both controllers reach "actif".
async function etablir() {
  await attendreDansPage(A, present('li.ami-en-ligne [data-action="inviter"]'), 20000);
  await cliquer(A, dans('li.ami-en-ligne [data-action="inviter"]'));
  await etatSalon(A, "connexion");
  await attendreDansPage(B, present('[data-action="accepter-costream"]'), 15000);
  await cliquer(B, dans('[data-action="accepter-costream"]'));
  await etatSalon(A, "actif");
  await etatSalon(B, "actif");
}
async function raccrocher(qui, autre, nom) {
  await cliquer(qui, dans('[data-action="raccrocher"]'));
  await sansSalon(qui);
  await attendreDansPage(autre, notifie(`${nom} a quitté le co-stream`), 15000);
  await sansSalon(autre);
  for (const p of [pageA, pageA2, pageB]) await attendreSansCamera(p);
}
async function attendreSansCamera(p) {
  const fin = Date.now() + 10000;
  while (Date.now() < fin && (await pistesVivantes(p)) > 0) await attendre(100);
  await relaisClos(p);
  await p.waitForFunction(() => !document.querySelector(".costream-diffusion"), null, { timeout: 10000 });
}

await suite("costream", [
  ["both dashboards sign in; A's broadcast page, a second page and the preview are up", async () => {
    await Promise.all([seConnecter(A, "alice", "motdepasse-a"), seConnecter(B, "bob", "motdepasse-b")]);
    await controle("POST", "/presence", { id: alice.id, enLigne: true });
    await controle("POST", "/presence", { id: bob.id, enLigne: true });
    const [portA, portB] = await Promise.all([commande(A, "port_diffusion"), commande(B, "port_diffusion")]);
    vrai(Number.isInteger(portA) && Number.isInteger(portB) && portA !== portB, `ports ${portA} ${portB}`);
    [pageA, pageA2, pageB] = await Promise.all([pageDiffusion(portA), pageDiffusion(portA), pageDiffusion(portB)]);
    // The preview window loads the same page inside our shell: it must never serve.
    await commande(A, "ouvrir_fenetre_diffusion");
  }],

  ["A invites B, B accepts: each page decodes the other's camera, one camera on A's side", async () => {
    await etablir();
    const servante = await servanteA();
    await Promise.all([recoitImages(servante, "la page de A"), recoitImages(pageB, "la page de B")]);
    vrai((await camerasOuvertes(pageA)) + (await camerasOuvertes(pageA2)) === 1, "A ouvre plus d'une caméra");
    vrai((await camerasOuvertes(pageB)) === 1, "B n'ouvre pas sa caméra");
    await servante.waitForFunction(() => document.querySelector(".costream-diffusion.actif video.local") && document.querySelector(".costream-diffusion .nom")?.textContent === "bob");
  }],

  ["cameras off and on", async () => {
    await cliquer(A, dans('[data-action="camera"]'));
    await attendreDansPage(A, present('[data-action="camera"][data-camera="coupee"]'));
    vrai(await (await servanteA()).evaluate(() => window.__cameras.at(-1).getVideoTracks().every((t) => !t.enabled && t.readyState === "live")), "la caméra de A n'est pas coupée");
    await cliquer(A, dans('[data-action="camera"]'));
    await attendreDansPage(A, present('[data-action="camera"][data-camera="envoyee"]'));
    await recoitImages(pageB, "la page de B après la caméra rallumée");
  }],

  ["A hangs up: B is told, every camera track ends", async () => {
    await raccrocher(A, B, "alice");
  }],

  ["B refuses: A is told and its page lets the camera go", async () => {
    await cliquer(A, dans('li.ami-en-ligne [data-action="inviter"]'));
    await etatSalon(A, "connexion");
    await attendreDansPage(B, present('[data-action="refuser-costream"]'), 15000);
    await cliquer(B, dans('[data-action="refuser-costream"]'));
    await attendreDansPage(B, notifie("Invitation de alice refusée"));
    await attendreDansPage(A, notifie("bob a quitté le co-stream"), 15000);
    await sansSalon(A);
    await attendreSansCamera(pageA);
    await attendreSansCamera(pageA2);
  }],

  ["a denied camera still receives; B hangs up", async () => {
    await pageB.evaluate(() => (window.__refuserCamera = true));
    await etablir();
    await attendreDansPage(B, notifie("Caméra indisponible côté OBS (peut-être utilisée par OBS nativement)"), 10000);
    await recoitImages(pageB, "la page de B sans caméra");
    await raccrocher(B, A, "bob");
  }],

  ["both sides without a camera turn it on at once", async () => {
    await refuserCameraA(true);
    await etablir();
    const servante = await servanteA();
    await Promise.all([refuserCameraA(false), pageB.evaluate(() => (window.__refuserCamera = false))]);
    await Promise.all([cliquer(A, dans('[data-action="camera"]')), cliquer(B, dans('[data-action="camera"]'))]);
    await Promise.all([recoitImages(servante, "la page de A après la collision"), recoitImages(pageB, "la page de B après la collision")]);
    await raccrocher(A, B, "alice");
    await pageB.evaluate(() => (window.__refuserCamera = false));
  }],

  ["a reloaded page, a dropped community socket, garbage on the relay: hanging up and a new invite work", async () => {
    await etablir();
    // Garbage and forged frames on A's relay change nothing.
    await pageA2.evaluate(async () => {
      const ws = new WebSocket(`ws://${location.host}/costream`);
      await new Promise((r) => (ws.onopen = r));
      for (const t of ["{pas du json", "\u0000", "[]", JSON.stringify({ type: "costream:close", salonId: "x", pageId: "intrus" }),
        JSON.stringify({ type: "costream:claim", salonId: "x", pageId: "intrus" }), JSON.stringify({ type: "costream:error", pageId: "intrus" })])
        ws.send(t);
      await new Promise((r) => setTimeout(r, 500));
      ws.close();
    });
    await etatSalon(A, "actif", 2000);
    await recoitImages(pageB, "la page de B après les trames parasites");
    // The community socket drops: it comes back, the co-stream goes on.
    await controle("POST", "/couper", { id: alice.id });
    await attendreDansPage(A, present(".entete .statut.en-ligne"), 20000);
    await recoitImages(pageB, "la page de B après la coupure");
    // B's page reloads: its camera went with it; hanging up still ends everything.
    await pageB.reload();
    await pageB.waitForFunction(() => document.querySelector('[data-calque="costream"]'));
    await raccrocher(A, B, "alice");
    await etablir();
    await recoitImages(pageB, "la page de B rechargée");
    await raccrocher(B, A, "bob");
  }],
]);
