// Media and music against the real dashboard under Xvfb: every format an
// import accepts is copied into the media folder and plays in WebKitGTK from
// the /medias route; three sounds imported, one refused, and the two others
// play from the music card after a restart has brought the playlist back.
// Media files are generated here by ffmpeg.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  artefacts, attendreDansPage, cliquer, demarrerPilote, demarrerXvfb, dossiersPrives, egal, evaluer, ouvrirDashboard,
  resultatCommande, suite, vrai,
} from "./lib/bureau.mjs";

for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

// --- Files of every accepted format, one second long ---
const sources = fs.mkdtempSync(path.join(os.tmpdir(), "kivo-e2e-medias-"));
const ffmpeg = (sortie, args) =>
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args, path.join(sources, sortie)]);
const VIDEO = ["-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=1", "-f", "lavfi", "-i", "sine=frequency=440:duration=1"];
const SON = ["-f", "lavfi", "-i", "sine=frequency=440:duration=1"];
const IMAGE = ["-f", "lavfi", "-i", "testsrc=size=64x36:duration=0.1", "-frames:v", "1"];
const FORMATS = {
  mp4: ["video", [...VIDEO, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"]],
  webm: ["video", [...VIDEO, "-c:v", "libvpx-vp9", "-c:a", "libopus", "-shortest"]],
  m4v: ["video", [...VIDEO, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f", "mp4"]],
  mov: ["video", [...VIDEO, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"]],
  ogv: ["video", [...VIDEO, "-c:v", "libtheora", "-c:a", "libvorbis", "-shortest"]],
  png: ["image", IMAGE],
  jpg: ["image", IMAGE],
  jpeg: ["image", [...IMAGE, "-f", "image2"]],
  webp: ["image", IMAGE],
  gif: ["image", IMAGE],
  mp3: ["audio", SON],
  wav: ["audio", SON],
  ogg: ["audio", [...SON, "-c:a", "libvorbis"]],
  flac: ["audio", SON],
  m4a: ["audio", [...SON, "-c:a", "aac"]],
  aac: ["audio", [...SON, "-c:a", "aac", "-f", "adts"]],
  opus: ["audio", [...SON, "-c:a", "libopus"]],
  weba: ["audio", [...SON, "-c:a", "libopus", "-f", "webm"]],
};
for (const [ext, [, args]] of Object.entries(FORMATS)) ffmpeg(`essai.${ext}`, args);
// Long enough that neither ends while the test looks at it.
const SON_LONG = ["-f", "lavfi", "-i", "sine=frequency=330:duration=20"];
ffmpeg("Artiste - Premier.mp3", SON_LONG);
ffmpeg("Second.ogg", [...SON_LONG, "-c:a", "libvorbis"]);
fs.writeFileSync(path.join(sources, "notes.txt"), "pas un son");

const display = await demarrerXvfb();
const { env } = dossiersPrives("medias-musique");
const fichierReglages = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard", "kivo-config.dat");
const pilote = await demarrerPilote({ display, env });
let page = null;

const appeler = (cmd, args = {}) => resultatCommande(page, cmd, args);

async function ouvrir() {
  page = await ouvrirDashboard(pilote);
  await attendreDansPage(page, `document.readyState === "complete" && !!document.querySelector(".sidebar")`, 30000);
}

// Plays one media element from an address until it has really advanced.
const LIRE = `
  const [genre, url, fini] = arguments;
  const fin = (r) => { clearTimeout(t); fini(r); };
  const t = setTimeout(() => fin({ ok: false, raison: "délai" }), 15000);
  if (genre === "image") {
    const i = new Image();
    i.onload = () => fin({ ok: i.naturalWidth > 0, raison: "largeur " + i.naturalWidth });
    i.onerror = () => fin({ ok: false, raison: "erreur de chargement" });
    i.src = url;
    return;
  }
  const m = document.createElement(genre);
  m.muted = true;
  m.onerror = () => fin({ ok: false, raison: "erreur " + (m.error && m.error.code) });
  m.ontimeupdate = () => {
    if (m.currentTime > 0.2) fin({ ok: genre === "audio" || m.videoWidth > 0, raison: "largeur " + m.videoWidth });
  };
  m.src = url;
  m.play().catch((e) => fin({ ok: false, raison: "play refusé : " + e }));`;

await ouvrir();

await suite("medias_musique", [
  ["chaque format accepté est importé et se lit depuis /medias", async () => {
    const base = (await appeler("url_medias")).valeur;
    vrai(typeof base === "string" && base.startsWith("http://127.0.0.1:"), `url_medias : ${base}`);
    const echecs = [];
    for (const [ext, [genre]] of Object.entries(FORMATS)) {
      const chemin = path.join(sources, `essai.${ext}`);
      const r = genre === "audio"
        ? await appeler("lecteur_musique_importer", { cheminSource: chemin })
        : await appeler("importer_media", { cheminSource: chemin });
      if (!r.ok) {
        echecs.push(`${ext} : import refusé (${r.erreur})`);
        continue;
      }
      const nom = genre === "audio" ? r.valeur.nom_unique : r.valeur;
      const lu = await page.executer(LIRE, [genre, `${base}/${nom}`]);
      if (!lu.ok) echecs.push(`${ext} : ${lu.raison}`);
    }
    egal(echecs, [], "formats qui ne se lisent pas :");
  }],

  ["un son de /medias passe par la chaîne d'égaliseur sans clic, et s'entend après elle", async () => {
    const base = (await appeler("url_medias")).valeur;
    const r = await appeler("lecteur_musique_importer", { cheminSource: path.join(sources, "Second.ogg") });
    vrai(r.ok, r.erreur);
    // The engine's own chain, built the same way, measured after its last node.
    const mesure = await page.executer(`
      const [url, fini] = arguments;
      const a = document.createElement("audio");
      a.crossOrigin = "anonymous";
      a.src = url;
      const ctx = new (window.AudioContext || window.webkitAudioContext)();
      const source = ctx.createMediaElementSource(a);
      let dernier = source;
      for (const f of [32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]) {
        const b = ctx.createBiquadFilter();
        b.type = "peaking"; b.frequency.value = f; b.Q.value = 1; b.gain.value = 0;
        dernier.connect(b);
        dernier = b;
      }
      const gain = ctx.createGain();
      const analyse = ctx.createAnalyser();
      dernier.connect(gain);
      gain.connect(analyse);
      analyse.connect(ctx.destination);
      const tampon = new Float32Array(analyse.fftSize);
      let max = 0;
      const t0 = performance.now();
      const lire = () => {
        analyse.getFloatTimeDomainData(tampon);
        for (const v of tampon) max = Math.max(max, Math.abs(v));
        if (max > 0.01 || performance.now() - t0 > 8000) fini({ max, etat: ctx.state, temps: a.currentTime });
        else setTimeout(lire, 50);
      };
      if (ctx.state === "suspended") ctx.resume().catch(() => {});
      a.play().then(lire, (e) => fini({ erreur: String(e), etat: ctx.state }));`, [`${base}/${r.valeur.nom_unique}`]);
    vrai(!mesure.erreur, `lecture refusée sans clic : ${JSON.stringify(mesure)}`);
    vrai(mesure.max > 0.01, `rien après la chaîne : ${JSON.stringify(mesure)}`);
  }],

  ["trois sons importés, un refusé ; les deux autres jouent depuis la carte après un redémarrage", async () => {
    const resultats = [];
    for (const f of ["Artiste - Premier.mp3", "notes.txt", "Second.ogg"])
      resultats.push(await appeler("lecteur_musique_importer", { cheminSource: path.join(sources, f) }));
    egal(resultats.map((r) => r.ok), [true, false, true], "imports :");
    vrai(resultats[1].erreur.startsWith("Extension '.txt' non autorisée pour l'audio."), resultats[1].erreur);
    await page.fermer();

    // The playlist the card saved, as the next start reads it.
    const reglages = fs.existsSync(fichierReglages) ? JSON.parse(fs.readFileSync(fichierReglages, "utf8")) : {};
    reglages["lecteur-musique-playlist"] = [resultats[0], resultats[2]].map((r, i) => ({
      id: `piste-${i}`, nom: r.valeur.nom_original, artiste: "Inconnu", nomFichier: r.valeur.nom_unique, duree: 0,
    }));
    fs.writeFileSync(fichierReglages, JSON.stringify(reglages));
    await ouvrir();

    await cliquer(page, `.sidebar [data-section="musique"]`);
    await attendreDansPage(page, `!!document.querySelector('.sidebar [data-carte="lecteur-musique"]')`, 20000);
    await cliquer(page, `.sidebar [data-carte="lecteur-musique"]`);
    const carte = `.carte-flottante[data-carte="lecteur-musique"]`;
    await attendreDansPage(page, `document.querySelectorAll('${carte} .ligne').length === 2`, 15000);
    for (const [i, r] of [resultats[0], resultats[2]].entries()) {
      await cliquer(page, `${carte} .ligne:nth-child(${i + 1})`);
      await attendreDansPage(page, `(() => { const a = document.querySelector("audio");
        return !!a && a.src.endsWith(${JSON.stringify(r.valeur.nom_unique)}) && !a.paused && a.currentTime > 0.2; })()`, 15000)
        .catch(async (e) => {
          const etat = await evaluer(page, `(() => { const a = document.querySelector("audio");
            return a ? [a.src, a.paused, a.currentTime, a.error && a.error.code, a.readyState] : null; })()`);
          throw new Error(`${e.message} ; audio : ${JSON.stringify(etat)}`);
        });
    }
    await page.capture(path.join(artefacts, "medias_musique", "carte.png"));
    // The card's header shows the track being heard.
    egal(await evaluer(page, `document.querySelector('${carte} .piste strong').textContent`), "Second.ogg");
  }],
]);
