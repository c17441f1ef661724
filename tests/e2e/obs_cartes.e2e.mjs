// The OBS cards against a real OBS Studio: the scenes card shows thumbnails
// and switches OBS's program scene (seen from an outside obs-websocket
// client) and follows a switch made in OBS; the sources card lists the
// active scene's sources; the profiles card creates, activates and deletes a
// profile; the recording card writes its settings into OBS's profile and
// records, pauses, resumes and stops into a folder of the test's own; the
// streaming card starts and stops a real stream (to a local RTMP sink) while
// the stream health card draws the bitrate curve; the stream key applied to
// OBS is read back from OBS as OBS's own Twitch service, and stays out of
// the settings store. Screenshots of each card, both languages, at
// 1280 x 720 and 800 x 500, go to <build>/artefacts/obs_cartes/.
import fs from "node:fs";
import path from "node:path";
import { spawn } from "node:child_process";
import {
  artefacts, attendre, attendreDansPage, cliquer, demarrerPilote, demarrerXvfb, dossiersPrives, egal, element,
  evaluer, ouvrirCarte as ouvrirCarteDepuisBarre, ouvrirDashboard, portLibre, suite, taper, vrai, wd,
} from "./lib/bureau.mjs";
import { demarrerObs } from "./lib/obs_reel.mjs";

const ENTREE = "\uE007";
const dossierCaptures = path.join(artefacts, "obs_cartes");

let obs;
try {
  obs = await demarrerObs("cartes");
} catch (e) {
  console.log(`ÉCHEC obs_cartes › OBS Studio ne démarre pas ici : ${e.message}`);
  console.log("0 passed, 1 failed");
  process.exit(1);
}

const display = await demarrerXvfb(1600, 1000);
const { env: envPrive } = dossiersPrives("obs-cartes");
// OBS's home is the dashboard's, so it connects with OBS's own settings.
const env = { ...envPrive, HOME: obs.home, XDG_CONFIG_HOME: path.join(obs.home, ".config") };
const fichierReglages = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard", "kivo-config.dat");
const dossierProfil = path.join(obs.home, ".config", "obs-studio", "basic", "profiles", "Untitled");


const pilote = await demarrerPilote({ display, env });
const client = await obs.client();

const carte = (id) => `.carte-flottante[data-carte="${id}"]`;

// A list's choice, as the user picks it.
async function choisir(page, css, valeur) {
  await evaluer(page, `(() => { const s = document.querySelector(${JSON.stringify(css)});
    s.value = ${JSON.stringify(valeur)}; s.dispatchEvent(new Event("change", { bubbles: true })); return s.value; })()`);
}

async function attendreObs(description, fn, delaiMs = 10000) {
  const fin = Date.now() + delaiMs;
  let dernier;
  while (Date.now() < fin) {
    dernier = await fn();
    if (dernier === true) return;
    await attendre(150);
  }
  throw new Error(`OBS : ${description} jamais vrai (dernier : ${JSON.stringify(dernier)})`);
}

// The sidebar section of each card.
const SECTIONS = {
  "scenes-obs": "obs", "sources-obs": "obs", profils: "obs", enregistrement: "obs", streaming: "streaming", "stats-stream": "stats",
};

const ouvrirCarte = (page, id) => ouvrirCarteDepuisBarre(page, id, SECTIONS[id]);

async function fermerCarte(page, id) {
  // Notifications stay above the cards and may cover a card's close button.
  await evaluer(page, `(document.querySelectorAll(".conteneur-notifications .fermer").forEach((b) => b.click()), true)`);
  await cliquer(page, `${carte(id)} .fermer`);
  await attendreDansPage(page, `!document.querySelector('${carte(id)}')`, 3000);
}

// Nothing in the card sticks out sideways or is cut.
async function verifierMiseEnPage(page, id) {
  const m = await evaluer(page, `(() => {
    const corps = document.querySelector('${carte(id)} .corps');
    const c = corps.getBoundingClientRect();
    // Text cut on purpose (an ellipsis inside a clipping box) is not sticking out.
    const rogne = (e) => {
      for (let p = e.parentElement; p && p !== corps; p = p.parentElement) if (getComputedStyle(p).overflowX !== "visible") return true;
      return false;
    };
    const dehors = [...corps.querySelectorAll("*")].filter((e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && (r.left < c.left - 0.5 || r.right > c.right + 0.5) && !e.closest("option") && !rogne(e);
    }).map((e) => e.className || e.tagName);
    const coupes = [...corps.querySelectorAll("button")].filter((e) => e.offsetWidth > 0 && e.scrollWidth > e.clientWidth + 1)
      .map((e) => e.textContent.trim());
    return { debord: corps.scrollWidth > corps.clientWidth + 1, dehors: dehors.slice(0, 5), coupes };
  })()`);
  egal(m, { debord: false, dehors: [], coupes: [] }, `mise en page de ${id} :`);
}

async function capture(page, nom) {
  await attendre(800);
  await page.capture(path.join(dossierCaptures, `${nom}.png`));
}

const notification = (page, type, texte) =>
  attendreDansPage(page, `[...document.querySelectorAll(".notification.type-${type}")].some((n) => n.innerText.includes(${JSON.stringify(texte)}))`, 10000);

// A local RTMP server for OBS to stream to: ffmpeg listening once.
async function puitsRtmp() {
  const port = await portLibre();
  const p = spawn("ffmpeg", ["-hide_banner", "-loglevel", "error", "-listen", "1", "-i", `rtmp://127.0.0.1:${port}/live/test`, "-f", "null", "-"], {
    stdio: "ignore",
  });
  process.on("exit", () => p.kill("SIGKILL"));
  // Listening, seen from the kernel's table: a test connection would use up
  // ffmpeg's only one.
  const hex = `:${port.toString(16).toUpperCase().padStart(4, "0")} `;
  for (let i = 0; i < 50; i++) {
    const table = fs.readFileSync("/proc/net/tcp", "utf8").split("\n");
    if (table.some((l) => l.includes(hex) && / 0A /.test(l))) return { url: `rtmp://127.0.0.1:${port}/live`, arreter: () => p.kill("SIGKILL") };
    await attendre(100);
  }
  throw new Error("ffmpeg n'écoute pas en RTMP (ffmpeg installé ?)");
}

let page;

// A failed case leaves a screenshot of what the page showed.
const cas = (titre, fn, i) => [titre, async () => {
  try {
    await fn();
  } catch (e) {
    if (page) await page.capture(path.join(dossierCaptures, `echec-${i}.png`)).catch(() => {});
    throw e;
  }
}];

await suite("obs_cartes", [
  ["scènes : miniatures, changement de scène vu dans OBS, et l'inverse", async () => {
    page = await ouvrirDashboard(pilote);
    await attendreDansPage(page, `!!document.querySelector(".sidebar")`);
    // The OBS section offers its cards once the automatic connection is up.
    await ouvrirCarte(page, "scenes-obs");
    await attendreDansPage(page, `document.querySelectorAll(".scenes-obs .tuile img").length === 2`, 15000);
    egal(
      await evaluer(page, `[...document.querySelectorAll(".scenes-obs .tuile")].map((t) => [t.querySelector(".nom").textContent, t.classList.contains("active")])`),
      // The order of OBS's own Scenes list.
      [["Scène A", true], ["Scène B", false]],
      "tuiles :",
    );
    vrai((await evaluer(page, `document.querySelector(".scenes-obs .tuile img").src`)).startsWith("data:image/png;base64,"), "miniature sans adresse data:");
    await verifierMiseEnPage(page, "scenes-obs");
    await capture(page, "scenes-1280x720-en");

    await cliquer(page, `.scenes-obs .tuile[aria-label="Scene Scène B"]`);
    await attendreObs("la scène de programme est Scène B", async () =>
      (await client.call("GetCurrentProgramScene")).currentProgramSceneName === "Scène B" || (await client.call("GetCurrentProgramScene")));
    await attendreDansPage(page, `document.querySelector(".scenes-obs .tuile.active .nom")?.textContent === "Scène B"`, 5000);

    // A switch made in OBS shows in the card.
    await client.call("SetCurrentProgramScene", { sceneName: "Scène A" });
    await attendreDansPage(page, `document.querySelector(".scenes-obs .tuile.active .nom")?.textContent === "Scène A"`, 5000);
    await fermerCarte(page, "scenes-obs");
  }],

  ["sources : celles de la scène active", async () => {
    await ouvrirCarte(page, "sources-obs");
    await attendreDansPage(page, `[...document.querySelectorAll(".sources-obs .tuile .nom")].map((n) => n.textContent).join() === "Couleur"`, 10000);
    egal(await evaluer(page, `document.querySelector(".sources-obs h3").textContent`), "Sources — Scène A");
    vrai(await evaluer(page, `!!document.querySelector(".sources-obs .tuile img")`), "la source n'a pas de miniature");
    await verifierMiseEnPage(page, "sources-obs");
    await capture(page, "sources-1280x720-en");
    await fermerCarte(page, "sources-obs");
  }],

  ["profils : créé, activé, supprimé en deux clics, vu dans OBS", async () => {
    const profilsObs = async () => (await client.call("GetProfileList"));
    await ouvrirCarte(page, "profils");
    await attendreDansPage(page, `!!document.querySelector('.panel-profils .tuile.actif[aria-label="Profile Untitled"]')`, 8000);
    await taper(page, ".panel-profils input", "  Profil e2e  ");
    await wd(page, "POST", `/element/${await element(page, ".panel-profils input")}/value`, { text: ENTREE });
    await attendreObs("le profil « Profil e2e » existe", async () => (await profilsObs()).profiles.includes("Profil e2e") || (await profilsObs()));
    await notification(page, "succes", "Profil e2e");
    await attendreDansPage(page, `!!document.querySelector('.panel-profils .tuile[aria-label="Profile Profil e2e"]')`, 5000);
    egal(await evaluer(page, `document.querySelector(".panel-profils input").value`), "", "le champ n'est pas vidé :");
    await verifierMiseEnPage(page, "profils");
    await capture(page, "profils-1280x720-en");

    // OBS switched to the new profile; back to the test's own.
    await cliquer(page, `.panel-profils .tuile[aria-label="Profile Untitled"]`);
    await attendreObs("Untitled est actif", async () => (await profilsObs()).currentProfileName === "Untitled" || (await profilsObs()));
    await attendreDansPage(page, `!!document.querySelector('.panel-profils .tuile.actif[aria-label="Profile Untitled"]') && !document.querySelector(".panel-profils .supprimer").disabled`, 8000);

    await cliquer(page, `.panel-profils button[aria-label="Delete profile Profil e2e"]`);
    await attendreDansPage(page, `document.querySelector(".panel-profils .confirmation-aide")?.innerText.includes("Profil e2e")`, 3000);
    vrai((await profilsObs()).profiles.includes("Profil e2e"), "supprimé avant la confirmation");
    await capture(page, "profils-confirmation-1280x720-en");
    await cliquer(page, `.panel-profils button[aria-label="Delete profile Profil e2e"]`);
    await attendreObs("le profil est supprimé", async () => !(await profilsObs()).profiles.includes("Profil e2e") || (await profilsObs()));
    await attendreDansPage(page, `!document.querySelector('.panel-profils .tuile[aria-label="Profile Profil e2e"]')`, 5000);
    await fermerCarte(page, "profils");
  }],

  ["enregistrement : réglages écrits dans le profil d'OBS, puis démarré, mis en pause, repris, arrêté dans un dossier temporaire", async () => {
    const dossier = fs.mkdtempSync(path.join(obs.dossier, "enr-e2e-"));
    const parametre = async (c, n) => (await client.call("GetProfileParameter", { parameterCategory: c, parameterName: n })).parameterValue;
    await ouvrirCarte(page, "enregistrement");
    // The form holds what OBS's profile says.
    await attendreDansPage(page, `!!document.querySelector('.panel-enregistrement fieldset[aria-busy="false"]')`, 8000);
    egal(await evaluer(page, `document.querySelector('.panel-enregistrement select[name="qualite"]').value`), "Small", "qualité lue :");
    egal(await evaluer(page, `document.querySelector('.panel-enregistrement input[name="dossier"]').value`), obs.enregistrements, "dossier lu :");
    await taper(page, `.panel-enregistrement input[name="titre-video"]`, "Essai e2e");
    await taper(page, `.panel-enregistrement input[name="dossier"]`, dossier);
    await choisir(page, `.panel-enregistrement select[name="format"]`, "mp4");
    await cliquer(page, `.panel-enregistrement [data-action="appliquer-parametres"]`);
    await notification(page, "succes", "Recording settings applied");
    egal(await parametre("Output", "FilenameFormatting"), "Essai e2e %CCYY-%MM-%DD %hh-%mm-%ss");
    egal(await parametre("SimpleOutput", "RecFormat"), "mp4");
    egal(await parametre("SimpleOutput", "FilePath"), dossier);

    await cliquer(page, `.panel-enregistrement [data-action="basculer-record"]`);
    await attendreDansPage(page, `!!document.querySelector(".panel-enregistrement .bloc.actif")`, 10000);
    await attendreDansPage(page, `!!document.querySelector(".panel-enregistrement .chemin")`, 5000);
    await attendre(1200);
    await verifierMiseEnPage(page, "enregistrement");
    await capture(page, "enregistrement-actif-1280x720-en");
    await cliquer(page, `.panel-enregistrement [data-action="pause-record"]`);
    await attendreObs("l'enregistrement est en pause", async () => (await client.call("GetRecordStatus")).outputPaused === true);
    await attendreDansPage(page, `!!document.querySelector(".panel-enregistrement .bloc.pause")`, 5000);
    await capture(page, "enregistrement-pause-1280x720-en");
    await cliquer(page, `.panel-enregistrement [data-action="pause-record"]`);
    await attendreObs("l'enregistrement a repris", async () => (await client.call("GetRecordStatus")).outputPaused === false);
    await attendre(800);
    await cliquer(page, `.panel-enregistrement [data-action="basculer-record"]`);
    await attendreDansPage(page, `!!document.querySelector(".panel-enregistrement .bloc.inactif")`, 10000);
    await attendreObs("l'enregistrement est arrêté", async () => (await client.call("GetRecordStatus")).outputActive === false);
    const fichiers = fs.readdirSync(dossier);
    egal(fichiers.length, 1, `fichiers enregistrés ${JSON.stringify(fichiers)} :`);
    vrai(/^Essai e2e \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.mp4$/.test(fichiers[0]), `nom du fichier : ${fichiers[0]}`);
    vrai(fs.statSync(path.join(dossier, fichiers[0])).size > 0, "fichier vide");
    await fermerCarte(page, "enregistrement");
  }],

  ["streaming et santé du stream : un vrai stream démarré et arrêté depuis la carte, courbe de débit", async () => {
    const puits = await puitsRtmp();
    await client.call("SetStreamServiceSettings", { streamServiceType: "rtmp_custom", streamServiceSettings: { server: puits.url, key: "test" } });
    try {
      await ouvrirCarte(page, "streaming");
      await cliquer(page, `.panel-streaming [data-action="basculer-stream"]`);
      await attendreObs("le stream est actif", async () => (await client.call("GetStreamStatus")).outputActive === true, 15000);
      await attendreDansPage(page, `!!document.querySelector(".panel-streaming .bloc.actif")`, 5000);
      await ouvrirCarte(page, "stats-stream");
      await attendreDansPage(page, `!!document.querySelector(".stats-stream .courbe polyline") && /^[1-9][0-9]* kbps$/.test(document.querySelector(".stats-stream .valeur-debit").textContent)`, 15000);
      egal(await evaluer(page, `document.querySelectorAll(".stats-stream .indicateur").length`), 6);
      await attendre(2500);
      await verifierMiseEnPage(page, "stats-stream");
      await capture(page, "stats-direct-1280x720-en");
      await ouvrirCarte(page, "streaming");
      await attendreDansPage(page, `!!document.querySelector(".panel-streaming .bloc.actif .etat")?.textContent.includes("Live")`, 5000);
      await verifierMiseEnPage(page, "streaming");
      await capture(page, "streaming-direct-1280x720-en");
      await cliquer(page, `.panel-streaming [data-action="basculer-stream"]`);
      await attendreObs("le stream est arrêté", async () => (await client.call("GetStreamStatus")).outputActive === false, 15000);
      await attendreDansPage(page, `!document.querySelector(".panel-streaming .bloc.actif")`, 8000);
    } finally {
      puits.arreter();
    }
  }],

  ["clé de stream appliquée à OBS et relue comme le service Twitch d'OBS ; jamais dans kivo-config.dat", async () => {
    const cle = "live_123456789_e2eCleSecrete";
    await ouvrirCarte(page, "streaming");
    // With no key saved yet, the card shows the one OBS holds.
    await attendreDansPage(page, `document.querySelector('.panel-streaming input[name="cle-stream"]')?.value === "test"`, 8000);
    egal(await evaluer(page, `document.querySelector('.panel-streaming [data-action="appliquer-obs"]').disabled`), false);
    await taper(page, `.panel-streaming input[name="cle-stream"]`, "");
    egal(await evaluer(page, `document.querySelector('.panel-streaming [data-action="appliquer-obs"]').disabled`), true, "bouton actif sans clé :");
    await taper(page, `.panel-streaming input[name="nom-chaine"]`, "chaine_e2e");
    await taper(page, `.panel-streaming input[name="cle-stream"]`, cle);
    egal(await evaluer(page, `document.querySelector('.panel-streaming input[name="cle-stream"]').type`), "password");
    await choisir(page, `.panel-streaming select[name="serveur"]`, "auto");
    await cliquer(page, `.panel-streaming [data-action="appliquer-obs"]`);
    await notification(page, "succes", "applied to OBS");
    egal(await client.call("GetStreamServiceSettings"), {
      streamServiceType: "rtmp_common",
      streamServiceSettings: { service: "Twitch", server: "auto", key: cle, bwtest: false },
    }, "service de stream relu dans OBS :");
    // OBS keeps it as its own settings window does.
    await attendre(500);
    const service = JSON.parse(fs.readFileSync(path.join(dossierProfil, "service.json"), "utf8"));
    egal(service, { type: "rtmp_common", settings: { service: "Twitch", server: "auto", key: cle, bwtest: false } }, "service.json d'OBS :");
    const reglages = fs.readFileSync(fichierReglages, "utf8");
    vrai(!reglages.includes(cle), "la clé de stream est dans kivo-config.dat");
    egal(JSON.parse(reglages).compte_twitch, { nomChaine: "chaine_e2e", serveur: "auto" });
    await verifierMiseEnPage(page, "streaming");
    await capture(page, "streaming-cle-1280x720-en");

    // A new page reads the key back from the vault.
    await page.executerSync("location.reload(); return true;");
    await attendreDansPage(page, `!!document.querySelector(".sidebar")`);
    await ouvrirCarte(page, "streaming");
    await attendreDansPage(page, `document.querySelector('.panel-streaming input[name="cle-stream"]')?.value === ${JSON.stringify(cle)}`, 8000);
    egal(await evaluer(page, `document.querySelector('.panel-streaming input[name="nom-chaine"]').value`), "chaine_e2e");
    await fermerCarte(page, "streaming");
  }],

  ["en français et à 800 x 500 : chaque carte tient dans sa fenêtre", async () => {
    await cliquer(page, `.topbar .langues button[aria-pressed="false"]`);
    await attendreDansPage(page, `document.documentElement.lang === "fr"`, 5000);
    for (const [largeur, hauteur] of [[1280, 720], [800, 500]]) {
      await page.redimensionner(largeur, hauteur);
      await attendreDansPage(page, `innerWidth === ${largeur} && innerHeight === ${hauteur}`, 5000);
      for (const [id, pret] of [
        ["scenes-obs", ".scenes-obs .tuile img"],
        ["sources-obs", ".sources-obs .tuile"],
        ["profils", ".panel-profils .tuile"],
        ["enregistrement", '.panel-enregistrement fieldset[aria-busy="false"]'],
        ["streaming", ".panel-streaming form"],
        ["stats-stream", ".stats-stream .indicateur"],
      ]) {
        await ouvrirCarte(page, id);
        await attendreDansPage(page, `!!document.querySelector(${JSON.stringify(pret)})`, 10000);
        await verifierMiseEnPage(page, id);
        await capture(page, `${id}-${largeur}x${hauteur}-fr`);
        await fermerCarte(page, id);
      }
    }
  }],
].map(([titre, fn], i) => cas(titre, fn, i)));
