// Wallpapers and the video mini player against the real dashboard under
// Xvfb, the fake Openverse (tests/faux, HTTPS with a test CA, through the
// endpoints option) and headless Chromium showing the broadcast page from
// the dashboard's own server. Videos are made here by ffmpeg.
// - Chromium and WebKitGTK each play every video format an import accepts;
//   an unreadable file only gives the player's warning, once.
// - On the broadcast page a video paused from the bar stays paused, one
//   paused by script plays again within 1.5 s, a saved A-B loop jumps from
//   B to A after a reload, and the volume is the dashboard's, also after the
//   dashboard changed it.
// - The wallpaper card searches after typing pauses, fills twelve
//   thumbnails, turns pages, and puts a result behind the scene and into the
//   selected widget: the broadcast page draws them from the media folder.
// Screenshots go to <build>/artefacts/fond_ecran/.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  BIENVENUE_VUE, artefacts, attendre, attendreDansPage, cliquer, commande, demarrerFaux, demarrerPilote, demarrerXvfb, dossiersPrives,
  egal, evaluer, executable, fermerDashboard, lancerChromium, ouvrirCarte, ouvrirDashboard, suite, taper, vrai, wd,
} from "./lib/bureau.mjs";
import { lirePixels } from "./lib/images.mjs";

vrai(fs.existsSync(executable), `exécutable introuvable : ${executable}`);
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));
const dossierCaptures = path.join(artefacts, "fond_ecran");
fs.mkdirSync(dossierCaptures, { recursive: true });

// --- The fake Openverse --------------------------------------------------------

const { annonce } = await demarrerFaux("openverse", "fond_ecran");
const journalOpenverse = async () => (await fetch(`${annonce.controle}/journal`)).json();
const couleur = async (n) => (await fetch(`${annonce.controle}/couleur?n=${n}`)).json();

// --- Private folders: media files and the stored scene ---------------------------

const { env } = dossiersPrives("fond-ecran");
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
const medias = path.join(dossierApp, "medias");
fs.mkdirSync(medias, { recursive: true });
const ffmpeg = (sortie, secondes, args) =>
  execFileSync("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc=size=160x90:rate=10:duration=${secondes}`,
    "-f", "lavfi", "-i", `sine=frequency=440:duration=${secondes}`, ...args, "-shortest", path.join(medias, sortie),
  ]);
const VP9 = ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"];
const H264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"];
// Every video extension an import accepts, with the codecs a user most likely has.
const FORMATS = {
  mp4: H264, webm: VP9, m4v: [...H264, "-f", "mp4"], mov: H264, ogv: ["-c:v", "libtheora", "-c:a", "libvorbis"],
};
for (const [ext, args] of Object.entries(FORMATS)) ffmpeg(`essai.${ext}`, 1, args);
ffmpeg("fond.webm", 8, VP9);
ffmpeg("boucle.webm", 8, VP9);
fs.writeFileSync(path.join(medias, "casse.webm"), "ceci n'est pas une vidéo");

const BOUCLE = { debut: 1, fin: 2.5 };
const video = (id, fichier, x, y, largeur, hauteur, zIndex) => ({
  id, type: "media", titre: id, x, y, largeur, hauteur, zIndex, verrouille: false, reduit: false, visible: true, trouObs: false,
  modeFlottant: false, modeFusion: "normal", transformations: { alignement: "stretch-screen" },
  contenu: { kind: "video", cheminAbsolu: fichier, nomFichier: fichier, boucle: true, muet: true, volume: 1 },
});
const SCENE = {
  id: "s_fond_1",
  nom: "Direct",
  fond: { kind: "video", cheminAbsolu: "fond.webm", nomFichier: "fond.webm" },
  transformationsFond: { alignement: "stretch-screen" },
  widgets: [video("lecteur", "boucle.webm", 100, 100, 480, 270, 1), video("casse", "casse.webm", 700, 100, 320, 180, 2)],
  scanlinesFond: false,
  privee: false,
  miseEnAvant: false,
};
const fichierReglages = path.join(dossierApp, "kivo-config.dat");
fs.writeFileSync(fichierReglages, JSON.stringify({
  ...BIENVENUE_VUE,
  "ui-langue": "fr",
  scenes: { schemaVersion: 9, scenes: [SCENE], sceneActiveId: SCENE.id, version: 1 },
  "mini-lecteur-volume": 0.35,
  "mini-lecteur-boucles-ab": { "boucle.webm": BOUCLE },
}));

// --- The dashboard and the broadcast page ------------------------------------------

const display = await demarrerXvfb(1600, 1000);
const pilote = await demarrerPilote({ display, env });
const args = [`--points-acces=${annonce.points_acces}`, `--ca-test=${annonce.ca}`];
let page;
let port;
async function ouvrirPret() {
  page = await ouvrirDashboard(pilote, args);
  await attendreDansPage(page, `document.querySelectorAll(".canvas-area [data-widget-id]").length === 2`, 30000);
  port = await commande(page, "port_diffusion");
}

const navigateur = await lancerChromium(["--autoplay-policy=no-user-gesture-required"]);
let diffusion;
let avertissements = [];
let problemes = [];
async function ouvrirDiffusion() {
  await diffusion?.close();
  avertissements = [];
  problemes = [];
  diffusion = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
  diffusion.on("pageerror", (e) => problemes.push(e.message));
  diffusion.on("console", (m) => m.type() === "warning" && avertissements.push(m.text()));
  const r = await diffusion.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion&wsPort=${port}`);
  egal(r.status(), 200, "statut de la page :");
}
const VIDEO_LECTEUR = '[data-widget-id="lecteur"] video';
const enLecture = (css) => diffusion.evaluate((c) => {
  const v = document.querySelector(c);
  return !!v && !v.paused && v.readyState >= 2;
}, css);
async function attendreDiffusion(fonction, arg, delaiMs = 15000) {
  await diffusion.waitForFunction(fonction, arg, { timeout: delaiMs, polling: 50 });
}

async function pixel(nomCapture, point) {
  const png = await diffusion.screenshot({ path: path.join(dossierCaptures, nomCapture) });
  return (await lirePixels(navigateur, png, [point]))[0];
}
const proche = (px, c) => c.every((v, i) => Math.abs(v - px[i]) <= 14);

// Whether each format plays, in a page (`evaluer` runs the probe there).
const SONDE = `(base, fichiers) => Promise.all(fichiers.map((f) => new Promise((ok) => {
  const v = document.createElement("video");
  v.muted = true;
  v.src = base + f;
  const fin = setTimeout(() => ok([f, "délai"]), 8000);
  v.onloadeddata = () => v.play().then(() => (clearTimeout(fin), ok([f, "lit"])), (e) => (clearTimeout(fin), ok([f, "refus " + e.name])));
  v.onerror = () => (clearTimeout(fin), ok([f, "erreur " + v.error?.code]));
})))`;
const ESSAIS = Object.keys(FORMATS).map((e) => `essai.${e}`);
const tousLus = (r) => Object.fromEntries(r.map(([f]) => [f, "lit"]));

// Every notification shown from now on, kept in window.__notifs (they close
// by themselves after a few seconds).
const GUET_NOTIFS = `(() => {
  window.__notifs = [];
  const voir = () => document.querySelectorAll(".conteneur-notifications .message").forEach((m) => {
    if (!window.__notifs.includes(m.textContent)) window.__notifs.push(m.textContent);
  });
  new MutationObserver(voir).observe(document.body, { childList: true, subtree: true, characterData: true });
  return true;
})()`;
async function cliquerEtAttendreNotif(css, texte) {
  await evaluer(page, GUET_NOTIFS);
  await cliquer(page, css);
  try {
    await attendreDansPage(page, `window.__notifs.includes(${JSON.stringify(texte)})`, 30000);
  } catch {
    throw new Error(`« ${texte} » jamais notifié ; notifications : ${JSON.stringify(await evaluer(page, "window.__notifs"))}`);
  }
}

await ouvrirPret();
await ouvrirDiffusion();

await suite("fond_ecran", [
  ["every accepted video format plays in WebKitGTK and in Chromium from /medias", async () => {
    const base = `http://127.0.0.1:${port}/medias/`;
    const webkit = await page.executer(`const [b, f, fini] = arguments; (${SONDE})(b, f).then(fini);`, [base, ESSAIS]);
    const chromium = await diffusion.evaluate(`(${SONDE})(${JSON.stringify(base)}, ${JSON.stringify(ESSAIS)})`);
    console.log(`     WebKitGTK : ${JSON.stringify(Object.fromEntries(webkit))}`);
    console.log(`     Chromium  : ${JSON.stringify(Object.fromEntries(chromium))}`);
    egal(Object.fromEntries(webkit), tousLus(webkit), "WebKitGTK :");
    egal(Object.fromEntries(chromium), tousLus(chromium), "Chromium :");
  }],

  ["the broadcast page plays the scene's videos at the dashboard's volume; a broken file only warns, once", async () => {
    await attendreDiffusion((c) => {
      const v = document.querySelector(c);
      return v && !v.paused && v.currentTime > 0.2;
    }, VIDEO_LECTEUR);
    await attendreDiffusion(() => document.querySelector(".calque-fond video")?.volume === 0.35);
    const fond = await diffusion.evaluate(() => {
      const v = document.querySelector(".calque-fond video");
      return { muted: v.muted, paused: v.paused };
    });
    egal(fond, { muted: true, paused: false }, "vidéo de fond :");
    await attendre(2500);
    const casse = avertissements.filter((a) => a.startsWith("[Video] Lecture impossible :"));
    egal(casse.length, 1, `avertissements : ${JSON.stringify(avertissements)}`);
    vrai(casse[0].includes("casse.webm") && casse[0].includes("ré-encoder en mp4 (H.264) ou webm (VP9)"), casse[0]);
    egal(problemes, [], "erreurs de script :");
    await enLecture(VIDEO_LECTEUR).then((v) => vrai(v, "la vidéo ne joue plus après l'erreur de sa voisine"));
  }],

  ["paused from the bar it stays paused 3 s; paused by script it plays again within 1.5 s", async () => {
    await diffusion.hover('[data-widget-id="lecteur"] .mini-lecteur');
    await diffusion.click('[data-widget-id="lecteur"] .barre .lecture');
    await attendre(3000);
    egal(await diffusion.evaluate((c) => document.querySelector(c).paused, VIDEO_LECTEUR), true, "en pause après 3 s :");
    await diffusion.click('[data-widget-id="lecteur"] .barre .lecture');
    await attendreDiffusion((c) => !document.querySelector(c).paused, VIDEO_LECTEUR, 2000);
    await diffusion.mouse.move(1800, 1000);
    const ms = await diffusion.evaluate((c) => new Promise((ok) => {
      const v = document.querySelector(c);
      const t0 = performance.now();
      v.pause();
      const voir = () => (v.paused ? setTimeout(voir, 20) : ok(performance.now() - t0));
      setTimeout(voir, 20);
      setTimeout(() => ok(-1), 5000);
    }), VIDEO_LECTEUR);
    vrai(ms > 0 && ms <= 1500, `relancée après ${ms} ms`);
  }],

  ["after a reload the saved A-B loop jumps from B back to A", async () => {
    await diffusion.reload();
    await attendreDiffusion((c) => document.querySelector(c)?.readyState >= 1, VIDEO_LECTEUR);
    const temps = await diffusion.evaluate((c) => new Promise((ok) => {
      const v = document.querySelector(c);
      const vus = [];
      const t = setInterval(() => vus.push(v.currentTime), 50);
      setTimeout(() => (clearInterval(t), ok(vus)), 5000);
    }), VIDEO_LECTEUR);
    const max = Math.max(...temps);
    const retour = temps.findIndex((t, i) => i > 0 && temps[i - 1] >= BOUCLE.fin - 0.3 && t < BOUCLE.fin - 0.8);
    vrai(retour > 0, `aucun retour de B à A : ${temps.map((t) => t.toFixed(2)).join(" ")}`);
    vrai(temps[retour] >= BOUCLE.debut - 0.05 && temps[retour] <= BOUCLE.debut + 0.4, `repris à ${temps[retour]}`);
    vrai(max < BOUCLE.fin + 0.5, `lu jusqu'à ${max}`);
  }],

  ["the page's volume follows a change of the dashboard's", async () => {
    await fermerDashboard(page, env);
    const reglages = JSON.parse(fs.readFileSync(fichierReglages, "utf8"));
    reglages["mini-lecteur-volume"] = 0.8;
    fs.writeFileSync(fichierReglages, JSON.stringify(reglages));
    const ancien = port;
    await ouvrirPret();
    // The open page comes back by itself on the same port; on another one
    // (the usual one was taken) it is opened again there.
    if (port !== ancien) await ouvrirDiffusion();
    await attendreDiffusion(() => document.querySelector(".calque-fond video")?.volume === 0.8, undefined, 30000);

    // Then from the dashboard's own control (the options panel, no widget selected).
    await evaluer(page, `(() => {
      const panneau = document.querySelector(".widget-options-panel");
      if (!panneau.querySelector('[data-contexte="fond"]')) panneau.querySelector(".entete").click();
      return true;
    })()`);
    await attendreDansPage(page, `!!document.querySelector('[data-reglage="volume-global"] input')`, 10000);
    await evaluer(page, `(() => {
      const c = document.querySelector('[data-reglage="volume-global"] input');
      c.value = "0.5";
      c.dispatchEvent(new Event("input", { bubbles: true }));
      return true;
    })()`);
    await attendreDiffusion(() => document.querySelector(".calque-fond video")?.volume === 0.5, undefined, 15000);
  }],

  ["the wallpaper card: one search after typing, twelve thumbnails, pages", async () => {
    await ouvrirCarte(page, "wallpaper", "medias");
    const carte = '.carte-flottante[data-carte="wallpaper"]';
    const avant = (await journalOpenverse()).length;
    await taper(page, `${carte} .champ-recherche`, "forêt");
    await attendreDansPage(page, `document.querySelectorAll('${carte} .resultat img').length === 12`, 20000);
    const requetes = (await journalOpenverse()).slice(avant);
    const recherches = requetes.filter((r) => r.chemin === "/v1/images/");
    egal(recherches.length, 1, `recherches : ${JSON.stringify(recherches)}`);
    vrai(recherches[0].requete.startsWith("q=for%C3%AAt&") && recherches[0].requete.endsWith("&page=1"), recherches[0].requete);
    const vignettes = requetes.filter((r) => r.chemin.endsWith("/thumb/"));
    egal(vignettes.length, 12, "vignettes demandées :");
    egal(await evaluer(page, `document.querySelector('${carte} .numero-page').textContent`), "1 / 3");
    egal(await evaluer(page, `document.querySelector('${carte} .resultat[data-id="catalogue-1"] .legende').textContent.replace(/\\s+/g, " ").trim()`),
      "Cat par Auteur 2 by-sa 4.0");
    // Painted on the CPU here: the card and the layer behind it go without their blur.
    egal(await evaluer(page, `[document.documentElement.dataset.rendu, getComputedStyle(document.querySelector('${carte}')).backdropFilter,
      getComputedStyle(document.querySelector(".calque-cartes .fond")).backdropFilter].join(" ")`), "logiciel none none");
    await attendre(1000); // a screenshot shows the last frame painted
    await page.capture(path.join(dossierCaptures, "carte-page-1.png"));
    await cliquer(page, `${carte} .suivant`);
    await attendreDansPage(page, `document.querySelector('${carte} .numero-page')?.textContent === "2 / 3"
      && document.querySelector('${carte} .resultat')?.dataset.id === "catalogue-12"`, 15000);
  }],

  ["a click puts the image behind the scene; the broadcast page draws it", async () => {
    const carte = '.carte-flottante[data-carte="wallpaper"]';
    egal(await evaluer(page, `document.querySelector('${carte} .contexte').textContent.trim()`), "→ Fond de la scène");
    const nombre = fs.readdirSync(medias).length;
    await cliquerEtAttendreNotif(`${carte} .resultat[data-id="catalogue-13"]`, "Wallpaper appliqué au fond");
    egal(fs.readdirSync(medias).length, nombre + 1, "fichiers dans le dossier des médias :");
    await attendreDiffusion(() => !!document.querySelector(".calque-fond img")?.complete && !document.querySelector(".calque-fond video"));
    await attendre(300);
    const px = await pixel("fond-applique.png", [1500, 800]);
    const c = await couleur(13);
    vrai(proche(px, c), `pixel du fond ${px}, attendu ${c}`);
  }],

  ["with a widget selected, a click puts the image in that widget", async () => {
    await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
    const centre = await evaluer(page, `(() => { const b = document.querySelector('.canvas-area [data-widget-id="casse"]').getBoundingClientRect();
      return [b.left + b.width / 2, b.top + b.height / 2]; })()`);
    await wd(page, "POST", "/actions", {
      actions: [{
        type: "pointer", id: "souris", parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", x: Math.round(centre[0]), y: Math.round(centre[1]), origin: "viewport", duration: 0 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }],
      }],
    });
    await wd(page, "DELETE", "/actions");
    await ouvrirCarte(page, "wallpaper", "medias");
    const carte = '.carte-flottante[data-carte="wallpaper"]';
    egal(await evaluer(page, `document.querySelector('${carte} .contexte').textContent.trim()`), "→ Widget : casse");
    await taper(page, `${carte} .champ-recherche`, "chat");
    await attendreDansPage(page, `!!document.querySelector('${carte} .resultat[data-id="catalogue-1"]:not([disabled])')`, 20000);
    await cliquerEtAttendreNotif(`${carte} .resultat[data-id="catalogue-1"]`, "Wallpaper appliqué au widget");
    await attendreDiffusion(() => !!document.querySelector('[data-widget-id="casse"] img')?.complete);
    await attendre(300);
    const px = await pixel("widget-applique.png", [860, 190]);
    const c = await couleur(1);
    vrai(proche(px, c), `pixel du widget ${px}, attendu ${c}`);
  }],
]);
