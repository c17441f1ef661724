// A playlist of 5,000 tracks in the real dashboard (WebKitGTK under Xvfb):
// opening the music card on its playlist tab and moving one track up, each
// timed until the next painted frame, against a plain keyed list of the same
// rows (the same markup built and moved by hand with the DOM) in the same
// page, in the same run. Five rounds; medians compared.
// Target: within 2 times the plain list.
//
//   node bench/playlist_musique.mjs        (KIVO_BUILD_DIR=build)
import fs from "node:fs";
import path from "node:path";
import { bureau, delaiScripts, dossiersJetables, enregistrer, executable, exiger, mediane, ms, rapport } from "./lib/banc.mjs";

const CIBLE_RAPPORT = 2;
const NB_PISTES = 5000;
const TOURS = 5;

exiger(executable, "L'exécutable du dashboard");
const { env } = dossiersJetables("bench-playlist-musique");
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
fs.mkdirSync(dossierApp, { recursive: true });
const pistes = Array.from({ length: NB_PISTES }, (_, i) => ({
  id: `p${i}`, nom: `Titre ${i}`, artiste: `Artiste ${i % 97}`, nomFichier: `${String(i).padStart(32, "0")}.mp3`, duree: 180 + (i % 60),
}));
fs.writeFileSync(path.join(dossierApp, "kivo-config.dat"), JSON.stringify({ "lecteur-musique-playlist": pistes }));

const display = await bureau.demarrerXvfb(1600, 1000);
const pilote = await bureau.demarrerPilote({ display, env });
const page = await bureau.ouvrirDashboard(pilote);
await delaiScripts(pilote, page, 120000);
await bureau.attendreDansPage(page, `!!document.querySelector('.sidebar [data-section="musique"]')`, 30000);
await bureau.cliquer(page, `.sidebar [data-section="musique"]`);
await bureau.attendreDansPage(page, `!!document.querySelector('.sidebar [data-carte="lecteur-musique"]')`, 20000);

// Timed in the page: from the action to the frame after the condition holds.
const MESURE = `
  const [quoi, n, fini] = arguments;
  const carte = '.carte-flottante[data-carte="lecteur-musique"]';
  const image = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const jusqua = async (cond) => { while (!cond()) await new Promise((r) => setTimeout(r, 0)); await image(); };
  (async () => {
    if (quoi === "ouvrir") {
      document.querySelector(carte + " .fermer, " + carte + " [aria-label*='ermer']")?.click();
      document.querySelector(".calque-cartes .fond")?.click();
      await jusqua(() => !document.querySelector(carte));
      const t0 = performance.now();
      document.querySelector('.sidebar [data-carte="lecteur-musique"]').click();
      await jusqua(() => document.querySelectorAll(carte + " .ligne").length === n);
      return performance.now() - t0;
    }
    if (quoi === "deplacer") {
      const lignes = () => document.querySelectorAll(carte + " .ligne");
      const cible = lignes()[n];
      const nom = cible.querySelector(".nom").textContent;
      const t0 = performance.now();
      cible.querySelectorAll(".actions button")[1].click();
      await jusqua(() => lignes()[n - 1].querySelector(".nom").textContent === nom);
      return performance.now() - t0;
    }
    // The plain keyed list: the same rows, built and moved by hand.
    const ligne = (p, i) => {
      const li = document.createElement("li");
      li.className = "ligne";
      li.dataset.id = p.id;
      const num = document.createElement("span"); num.textContent = String(i + 1);
      const noms = document.createElement("span");
      const a = document.createElement("span"); a.className = "nom"; a.textContent = p.nom;
      const b = document.createElement("span"); b.textContent = p.artiste;
      noms.append(a, b);
      const d = document.createElement("span"); d.textContent = "3:00";
      const actions = document.createElement("span");
      for (const s of ["✎", "▲", "▼", "✕"]) { const x = document.createElement("button"); x.textContent = s; actions.append(x); }
      li.append(num, noms, d, actions);
      return li;
    };
    document.querySelector("#liste-simple")?.remove();
    const hote = document.createElement("ol");
    hote.id = "liste-simple";
    hote.style.cssText = "position:fixed;left:0;top:0;width:420px;height:400px;overflow:auto;z-index:99999;background:#222";
    const rangs = Array.from({ length: n }, (_, i) => ({ id: "s" + i, nom: "Titre " + i, artiste: "Artiste " + (i % 97) }));
    const t0 = performance.now();
    const parId = new Map();
    rangs.forEach((p, i) => { const li = ligne(p, i); parId.set(p.id, li); hote.append(li); });
    document.body.append(hote);
    await image();
    const ouverture = performance.now() - t0;
    const t1 = performance.now();
    const k = Math.floor(n / 2);
    const [deplace] = rangs.splice(k, 1);
    rangs.splice(k - 1, 0, deplace);
    hote.insertBefore(parId.get(deplace.id), parId.get(rangs[k].id));
    // The row numbers follow the new order, as in the card.
    hote.children[k - 1].firstChild.textContent = String(k);
    hote.children[k].firstChild.textContent = String(k + 1);
    await image();
    const deplacement = performance.now() - t1;
    hote.remove();
    return [ouverture, deplacement];
  })().then(fini, (e) => fini("échec " + e));`;

const nous = { ouvrir: [], deplacer: [] };
const plain = { ouvrir: [], deplacer: [] };
for (let t = 0; t < TOURS; t++) {
  nous.ouvrir.push(await page.executer(MESURE, ["ouvrir", NB_PISTES]));
  nous.deplacer.push(await page.executer(MESURE, ["deplacer", Math.floor(NB_PISTES / 2)]));
  const [o, d] = await page.executer(MESURE, ["simple", NB_PISTES]);
  plain.ouvrir.push(o);
  plain.deplacer.push(d);
}
for (const v of [...nous.ouvrir, ...nous.deplacer]) if (typeof v !== "number") throw new Error(String(v));

const resultat = {};
let ok = true;
for (const quoi of ["ouvrir", "deplacer"]) {
  const a = mediane(nous[quoi]);
  const b = mediane(plain[quoi]);
  const r = rapport(a, b);
  ok &&= r <= CIBLE_RAPPORT;
  resultat[quoi] = { carte_ms: a, liste_simple_ms: b, rapport: r };
  console.log(`${quoi} (${NB_PISTES} pistes) : carte ${ms(a)}, liste simple ${ms(b)}, rapport ${r.toFixed(2)} (cible <= ${CIBLE_RAPPORT}) ${r <= CIBLE_RAPPORT ? "OK" : "AU-DESSUS DE LA CIBLE"}`);
}
enregistrer("playlist_musique", resultat);
bureau.toutArreter();
process.exit(ok ? 0 : 1);
