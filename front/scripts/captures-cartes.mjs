// Screenshots of every floating card of the built dashboard, for comparing
// the cards' look before and after a change of their styles:
//
//   node scripts/captures-cartes.mjs <built pages> <output folder> [--langue=fr|en]
//   node scripts/captures-cartes.mjs --comparer <folder A> <folder B>
//   KIVO_RENDU_LOGICIEL=1 ...   the pages styled as the shell marks them under CPU painting
//
// The pages run in Debian's Chromium on 127.0.0.1 with a bridge double in
// place of the shell: an in-memory settings store and fixed OBS answers
// (connected, two scenes, one source, two profiles), so two runs draw the
// same pixels. Each card is captured alone (its frame and content), once
// while OBS is disconnected for the connection cards, and the streaming and
// recording cards once more while both run, at 1280 x 720 and 800 x 500,
// with animations stopped. The comparison prints ImageMagick's
// count of differing pixels per card and exits 1 when any differ.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { readFile } from "node:fs/promises";
import http from "node:http";
import { createRequire } from "node:module";
import { extname, join, normalize, resolve } from "node:path";

const CHROMIUM = "/usr/bin/chromium";
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".ico": "image/x-icon" };
const TAILLES = [
  [1280, 720],
  [800, 500],
];

// A 2 x 2 grey PNG: the thumbnail of every scene and source.
const MINIATURE =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR4nGNkYPjPwMDAxMDAAAAPBwECO7JzVwAAAABJRU5ErkJggg==";

// Runs in the page before any module: the shell's message handler, answering
// from a table; commands without an entry answer null.
function pontDouble([miniature, langue]) {
  // The welcome already seen, so that its window does not cover the cards.
  const magasin = new Map([["onboarding-vu", true], ["bienvenue-version", 2], ...(langue ? [["ui-langue", langue]] : [])]);
  let connecte = false;
  const sorties = { stream: { actif: false }, record: { actif: false } };
  const emettre = (nom, charge) => setTimeout(() => window.__KIVO__?.recevoir?.(nom, charge), 0);
  const reponses = {
    "coquille:magasin.lire": ({ cle }) => (magasin.has(cle) ? { valeur: magasin.get(cle) } : null),
    "coquille:magasin.ecrire": ({ cle, valeur }) => void magasin.set(cle, valeur),
    "coquille:magasin.contient": ({ cle }) => magasin.has(cle),
    "coquille:magasin.cles": () => [...magasin.keys()],
    "coquille:fenetre.label": () => "main",
    "coquille:dialogue.message": () => false,
    url_medias: () => "http://127.0.0.1:4321/medias",
    obs_lire_config_websocket: () => null,
    obs_connecter: () => {
      if (!connecte) throw "Connexion refusée";
      emettre("obs:connexion", { etat: "connecte", erreur: null });
      return null;
    },
    obs_lister_scenes: () => ({ scenes: ["Scène principale", "Pause"], sceneActive: "Scène principale" }),
    obs_lister_sources_scene: () => [{ nom: "Caméra", typeSource: "v4l2_input", index: 0 }],
    obs_capturer_source: () => miniature,
    obs_lister_profils: () => ({ profils: ["Untitled", "Tournoi"], profilActif: "Untitled" }),
    obs_statut_stream: () => sorties.stream,
    obs_statut_record: () => sorties.record,
    obs_lire_config_stream: () => ({ typeService: "rtmp_custom", parametres: { server: "rtmp://127.0.0.1/live" } }),
    obs_lire_dossier_record: () => "/home/kivo/Vidéos",
    obs_lire_parametre_profil: () => "",
    twitch_obtenir_cle_coffre: () => { throw "Coffre indisponible ici"; },
  };
  window.__pontDouble = {
    // From now on connecting succeeds, and OBS reports the connection.
    connecter() {
      connecte = true;
      emettre("obs:connexion", { etat: "connecte", erreur: null });
    },
    // Streaming and recording from now on, as OBS reports them.
    enDirect(stream, record) {
      sorties.stream = stream;
      sorties.record = record;
      window.__KIVO__.recevoir("obs:stream-change", stream);
      window.__KIVO__.recevoir("obs:record-change", record);
    },
  };
  window.webkit = {
    messageHandlers: {
      kivo: {
        postMessage(texte) {
          const { cmd, args } = JSON.parse(texte);
          try {
            const r = reponses[cmd]?.(args ?? {});
            return Promise.resolve(r === undefined ? null : r);
          } catch (e) {
            return Promise.reject(new Error(String(e)));
          }
        },
      },
    },
  };
}

function servir(dossier) {
  const serveur = http.createServer(async (req, res) => {
    const chemin = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    const relatif = normalize(chemin === "/" ? "/index.html" : chemin);
    try {
      const octets = await readFile(join(dossier, relatif));
      res.writeHead(200, { "content-type": TYPES[extname(relatif)] ?? "application/octet-stream" });
      res.end(octets);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok, ko) =>
    serveur.once("error", ko).listen(0, "127.0.0.1", () => ok({ serveur, base: `http://127.0.0.1:${serveur.address().port}` })),
  );
}

const carte = (id) => `.carte-flottante[data-carte="${id}"]`;

async function fermerCartes(page) {
  await page.evaluate(() => {
    for (const b of document.querySelectorAll(".carte-flottante .fermer")) b.click();
  });
  await page.waitForFunction(() => !document.querySelector(".carte-flottante"), null, { timeout: 3000 }).catch(() => {});
}

async function capturerCarte(page, id, fichier) {
  await page.waitForSelector(`${carte(id)} .corps > :not(.etat-contenu), ${carte(id)} .corps:not(:has(.etat-contenu))`, {
    timeout: 8000,
  });
  // No hover effect from the click that opened the card.
  await page.mouse.move(0, 0);
  await page.waitForTimeout(400);
  await page.locator(carte(id)).first().screenshot({ path: fichier, animations: "disabled", caret: "hide" });
}

// The sidebar's card buttons, each with the section that unfolds it.
async function boutonsSidebar(page) {
  return page.evaluate(async () => {
    const liste = [];
    for (const s of document.querySelectorAll(".sidebar [data-section]")) {
      s.click();
      await new Promise((r) => setTimeout(r, 150));
      for (const b of document.querySelectorAll(".sidebar [data-carte]")) {
        if (!liste.some((x) => x.id === b.dataset.carte)) liste.push({ id: b.dataset.carte, section: s.dataset.section });
      }
    }
    for (const b of document.querySelectorAll(".sidebar [data-carte]")) {
      if (!liste.some((x) => x.id === b.dataset.carte)) liste.push({ id: b.dataset.carte, section: null });
    }
    return liste;
  });
}

async function ouvrirDepuisSidebar(page, { id, section }) {
  if (section && !(await page.$(`.sidebar [data-carte="${id}"]`))) await page.click(`.sidebar [data-section="${section}"]`);
  await page.click(`.sidebar [data-carte="${id}"]`);
}

async function capturer(dossierPages, sortie, langue = null) {
  const require = createRequire(resolve(import.meta.dirname, "../package.json"));
  const { chromium } = require("playwright-core");
  if (!existsSync(join(dossierPages, "index.html"))) throw new Error(`pages construites absentes : ${dossierPages}`);
  mkdirSync(sortie, { recursive: true });
  const { serveur, base } = await servir(dossierPages);
  const navigateur = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--font-render-hinting=none"] });
  const faits = [];
  try {
    for (const [largeur, hauteur] of TAILLES) {
      const page = await navigateur.newPage({ viewport: { width: largeur, height: hauteur }, reducedMotion: "reduce" });
      await page.addInitScript(pontDouble, [MINIATURE, langue]);
      await page.goto(`${base}/index.html`);
      await page.waitForSelector(".sidebar");
      if (process.env.KIVO_RENDU_LOGICIEL === "1") await page.evaluate(() => document.documentElement.setAttribute("data-rendu", "logiciel"));
      // Notifications come and go on their own clock: keep them out of the pictures.
      await page.addStyleTag({ content: ".conteneur-notifications { display: none !important; }" });
      const nom = (id, etat = "") => join(sortie, `${id}${etat}-${largeur}x${hauteur}.png`);

      // Disconnected: the connection card opens from the canvas's OBS state.
      await page.click(".canvas-area .etat-obs");
      await capturerCarte(page, "connexions", nom("connexions", "-deconnecte"));
      await fermerCartes(page);

      await page.evaluate(() => window.__pontDouble.connecter());
      await page.waitForFunction(() => !document.querySelector(".canvas-area .etat-obs"), null, { timeout: 5000 });
      for (const b of await boutonsSidebar(page)) {
        await fermerCartes(page);
        await ouvrirDepuisSidebar(page, b);
        await capturerCarte(page, b.id, nom(b.id));
        faits.push(b.id);
      }

      // Streaming and recording under way (recording paused), a field focused.
      await fermerCartes(page);
      await page.evaluate(() =>
        window.__pontDouble.enDirect(
          { actif: true, etat: "OBS_WEBSOCKET_OUTPUT_STARTED", octets: 3145728, duree: 65, congestion: 0, reconnect: false },
          { actif: true, etat: "OBS_WEBSOCKET_OUTPUT_PAUSED", chemin: "/home/kivo/Vidéos/essai.mkv", octets: 1048576, duree: 30, pause: true },
        ),
      );
      for (const [id, champ] of [["streaming", 'input[name="nom-chaine"]'], ["enregistrement", 'input[name="titre-video"]']]) {
        await fermerCartes(page);
        await ouvrirDepuisSidebar(page, { id, section: id === "streaming" ? "streaming" : "obs" });
        await page.waitForSelector(`${carte(id)} ${champ}`);
        await page.focus(`${carte(id)} ${champ}`);
        await capturerCarte(page, id, nom(id, "-actif"));
        faits.push(id);
      }
      await page.close();
    }
  } finally {
    await navigateur.close();
    serveur.close();
  }
  console.log(`${faits.length} captures de cartes dans ${sortie}`);
}

function comparer(a, b) {
  let differentes = 0;
  const fichiers = readdirSync(a).filter((f) => f.endsWith(".png")).sort();
  for (const f of fichiers) {
    if (!existsSync(join(b, f))) {
      console.log(`ABSENTE ${f}`);
      differentes++;
      continue;
    }
    // compare writes the count of differing pixels on stderr; it exits 1
    // when the pictures differ and 2 on an error (such as different sizes).
    const r = spawnSync("compare", ["-metric", "AE", join(a, f), join(b, f), "null:"], { encoding: "utf8" });
    if (r.status === 2 || r.error) {
      console.log(`ERREUR  ${f} : ${String(r.stderr || r.error).trim()}`);
      differentes++;
      continue;
    }
    const sortie = r.stderr;
    const pixels = Number.parseFloat(String(sortie).trim().split(/\s/)[0]);
    if (pixels !== 0) differentes++;
    console.log(`${pixels === 0 ? "égale  " : "DIFFÈRE"} ${f}${pixels === 0 ? "" : ` : ${pixels} pixels`}`);
  }
  console.log(`${fichiers.length} captures comparées, ${differentes} différentes`);
  return differentes === 0;
}

const [premier, ...reste] = process.argv.slice(2);
if (premier === "--comparer" && reste.length === 2) {
  process.exit(comparer(reste[0], reste[1]) ? 0 : 1);
} else if (premier && (reste.length === 1 || (reste.length === 2 && /^--langue=(fr|en)$/.test(reste[1])))) {
  await capturer(resolve(premier), resolve(reste[0]), reste[1]?.slice("--langue=".length) ?? null);
} else {
  console.error("usage : captures-cartes.mjs <pages construites> <dossier> | --comparer <dossier A> <dossier B>");
  process.exit(2);
}
