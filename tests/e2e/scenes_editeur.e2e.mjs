// The scene editor in the real dashboard, under Xvfb, driven by
// WebKitWebDriver: scene tabs are created, renamed, duplicated, reordered,
// made private and deleted (after the native question); widgets come from the
// creation card, are dragged and resized with the mouse on the scaled
// 1920 x 1080 canvas (the geometry written to the settings file is checked),
// edited in the options panel; media imports, whose command is not there
// yet, show the process's refusal; a restart on the same private folders
// brings everything back. Screenshots of both languages at 1280 x 720 and at
// 800 x 500 go to <build>/artefacts/scenes_editeur/.
import fs from "node:fs";
import path from "node:path";
import {
  BIENVENUE_VUE, artefacts, attendre, attendreDansPage, cliquer, glisser, demarrerPilote, demarrerXvfb, dossiersPrives, egal, element,
  evaluer, ouvrirDashboard, suite, taper, touche, vrai, wd, DEGROUPER_LOT
} from "./lib/bureau.mjs";

const TOUCHE_ENTREE = "\uE007";
const dossierCaptures = path.join(artefacts, "scenes_editeur");

const display = await demarrerXvfb(1600, 1000);
const { env } = dossiersPrives("scenes-editeur");
const fichierReglages = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard", "kivo-config.dat");
// Scene switches here are instant: a transition over the canvas would cover the screenshots.
fs.mkdirSync(path.dirname(fichierReglages), { recursive: true });
fs.writeFileSync(fichierReglages, JSON.stringify({ ...BIENVENUE_VUE, transitions: { active: false } }));
let pilote = await demarrerPilote({ display, env });



async function taillerFenetre(page, largeur, hauteur) {
  await wd(page, "POST", "/window/rect", { width: largeur, height: hauteur });
  await attendreDansPage(page, `innerWidth === ${largeur} && innerHeight === ${hauteur}`, 5000);
  await attendre(300);
}

// The bridge answers the native dialogs: message boxes with `reponse`, file
// pickers with `fichier`; every other command goes to the process. Calls are logged.
// Paths that never exist: the import refuses them.
const ABSENT = path.join("/tmp", `kivo-absent-${process.pid}`);

const CROCHET = `
  const [reponse, fichier] = arguments;
  ${DEGROUPER_LOT}
  const h = window.webkit.messageHandlers.kivo;
  // Held from window: WebKit may otherwise collect the handler's wrapper and
  // hand the page a fresh one, without the replacement below.
  window.__gestionnaireGarde = h;
  if (!h.__origine) h.__origine = h.postMessage.bind(h);
  window.__appels = [];
  h.postMessage = (brut) => {
    const lot = degrouperLot(brut, h.postMessage);
    if (lot) return lot;
    const m = typeof brut === "string" ? JSON.parse(brut) : brut;
    window.__appels.push({ cmd: m.cmd, args: m.args });
    if (m.cmd === "coquille:dialogue.message") return Promise.resolve(reponse ? "oui" : "non");
    if (m.cmd === "coquille:dialogue.ouvrir") return Promise.resolve(fichier);
    return h.__origine(brut);
  };
  return true;`;

async function ouvrirPret() {
  const page = await ouvrirDashboard(pilote);
  await attendreDansPage(page, `!!document.querySelector(".scene-switcher .onglet") && !!document.querySelector(".canvas-1920")`);
  await attendre(600);
  return page;
}

// The scenes record as written to the settings file, once it holds `condition`.
async function scenesEcrites(condition = () => true) {
  let r = null;
  for (let i = 0; i < 60; i++) {
    try {
      r = JSON.parse(fs.readFileSync(fichierReglages, "utf8")).scenes ?? null;
      if (r && condition(r)) return r;
    } catch {
      // not written yet
    }
    await attendre(100);
  }
  throw new Error(`scènes écrites jamais conformes : ${JSON.stringify(r)?.slice(0, 400)}`);
}

const active = (r) => r.scenes.find((s) => s.id === r.sceneActiveId);
const noms = (page) => evaluer(page, `[...document.querySelectorAll(".scene-switcher .onglet")].map((o) => o.querySelector(".nom, .champ-nom")?.textContent ?? "")`);
const boite = (page, css) => evaluer(page, `document.querySelector(${JSON.stringify(css)})?.getBoundingClientRect().toJSON() ?? null`);
const echelle = (page) => evaluer(page, `Number(document.querySelector(".canvas-1920").dataset.echelle)`);

// What overflows the window, and texts cut in the tab bar and the options panel.
const MESURE = `(() => {
  const dehors = [];
  for (const e of document.querySelectorAll(".scene-switcher .ajouter, .widget-options-panel, .canvas-area, .canvas-1920")) {
    const r = e.getBoundingClientRect();
    if (e.classList.contains("canvas-1920")) {
      const zone = document.querySelector(".canvas-area").getBoundingClientRect();
      if (r.left < zone.left - 0.5 || r.right > zone.right + 0.5 || r.top < zone.top - 0.5 || r.bottom > zone.bottom + 0.5) dehors.push("canvas-1920");
    } else if (e.classList.contains("widget-options-panel")) {
      // Inside the scrolling sidebar: only its width must fit.
      const barre = document.querySelector(".sidebar").getBoundingClientRect();
      if (r.left < barre.left - 0.5 || r.right > barre.right + 0.5 || e.scrollWidth > e.clientWidth + 1) dehors.push("widget-options-panel");
    } else if (r.left < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) dehors.push(e.className);
  }
  return {
    debord: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
    dehors,
  };
})()`;

let page;
let idDeplace = null;

await suite("scenes_editeur", [
  ["le tableau de bord s'ouvre avec « Scène 1 » sur le canvas mis à l'échelle", async () => {
    page = await ouvrirPret();
    await cliquer(page, ".topbar .langues button:first-child");
    await attendreDansPage(page, `document.documentElement.lang === "fr"`);
    egal(await noms(page), ["Scène 1"]);
    const zone = await boite(page, ".composition-canvas");
    const s = await echelle(page);
    const attendue = Math.min(zone.width / 1920, zone.height / 1080);
    vrai(Math.abs(s - attendue) < 1e-6, `échelle ${s}, attendue ${attendue}`);
    const scene = await boite(page, ".canvas-1920");
    vrai(Math.abs(scene.width - 1920 * s) < 1 && Math.abs(scene.left - (zone.left + (zone.width - 1920 * s) / 2)) < 1, `canvas mal centré : ${JSON.stringify(scene)}`);
  }],

  ["onglets : créer, renommer, dupliquer, mettre en avant, rendre privée, supprimer après « oui »", async () => {
    await cliquer(page, `.scene-switcher [data-action="ajouter-scene"]`);
    await attendreDansPage(page, `document.querySelectorAll(".scene-switcher .onglet").length === 2`);
    egal(await noms(page), ["Scène 1", "Scène 2"]);
    await cliquer(page, `.scene-switcher .onglet:nth-child(2) [data-action="renommer"]`);
    await attendreDansPage(page, `!!document.querySelector(".scene-switcher .champ-nom")`);
    // The field opens with its text selected; typing replaces it.
    await page.executerSync(`const f = document.querySelector(".scene-switcher .champ-nom"); f.value = "  Jeu  "; f.dispatchEvent(new Event("input", { bubbles: true })); return true;`);
    await touche(page, TOUCHE_ENTREE);
    await attendreDansPage(page, `!document.querySelector(".scene-switcher .champ-nom")`);
    egal(await noms(page), ["Scène 1", "Jeu"], "renommage rogné :");
    await cliquer(page, `.scene-switcher .onglet:nth-child(2) [data-action="dupliquer"]`);
    await attendreDansPage(page, `document.querySelectorAll(".scene-switcher .onglet").length === 3`);
    egal(await noms(page), ["Scène 1", "Jeu", "Jeu (copie)"]);
    egal(await evaluer(page, `document.querySelector(".scene-switcher .onglet.active .nom").textContent`), "Jeu (copie)");
    // The star puts the tab first; its button does not select it.
    await cliquer(page, `.scene-switcher .onglet:nth-child(2) .etoile`);
    await attendreDansPage(page, `document.querySelector(".scene-switcher .onglet .nom").textContent === "Jeu"`);
    egal(await noms(page), ["Jeu", "Scène 1", "Jeu (copie)"], "ordre après mise en avant :");
    egal(await evaluer(page, `document.querySelector(".scene-switcher .onglet.active .nom").textContent`), "Jeu (copie)");
    await cliquer(page, `.scene-switcher .onglet:nth-child(2) [data-action="privee"]`);
    await attendreDansPage(page, `document.querySelector(".scene-switcher .onglet:nth-child(2) .nom").textContent === "•••"`);

    // Deleting asks first: "non" keeps the scene, "oui" deletes it.
    await page.executerSync(CROCHET, [false, null]);
    await cliquer(page, `.scene-switcher .onglet:nth-child(3) [data-action="supprimer"]`);
    await attendreDansPage(page, `window.__appels.some((a) => a.cmd === "coquille:dialogue.message")`);
    const question = await evaluer(page, `window.__appels.find((a) => a.cmd === "coquille:dialogue.message").args`);
    egal([question.message, question.titre, question.genre], ['Supprimer la scène "Jeu (copie)" ?', "Confirmation", "avertissement"]);
    await attendre(300);
    egal((await noms(page)).length, 3, "« non » a supprimé la scène :");
    await page.executerSync(CROCHET, [true, null]);
    await cliquer(page, `.scene-switcher .onglet:nth-child(3) [data-action="supprimer"]`);
    await attendreDansPage(page, `document.querySelectorAll(".scene-switcher .onglet").length === 2`);
    egal(await noms(page), ["Jeu", "•••"]);
    const r = await scenesEcrites((x) => x.scenes.length === 2);
    egal(r.scenes.map((s) => [s.nom, s.miseEnAvant, s.privee]), [["Scène 1", false, true], ["Jeu", true, false]], "scènes écrites :");
    // Work on the highlighted scene.
    await cliquer(page, ".scene-switcher .onglet:nth-child(1) .nom");
    await attendreDansPage(page, `document.querySelector(".scene-switcher .onglet.active .nom")?.textContent === "Jeu"`);
  }],

  ["la carte de création ajoute un chat centré et un widget 360p", async () => {
    await cliquer(page, `.sidebar [data-section="widget"]`);
    await cliquer(page, `.sidebar [data-carte="creation-widget"]`);
    await attendreDansPage(page, `!!document.querySelector('.carte-flottante[data-carte="creation-widget"] [data-type="chat"]')`);
    await attendre(300);
    await page.capture(path.join(dossierCaptures, "creation-1280x720-fr.png"));
    await cliquer(page, `[data-type="chat"]`);
    await cliquer(page, `[data-action="creer"]`);
    await attendreDansPage(page, `!document.querySelector('.carte-flottante[data-carte="creation-widget"]') && document.querySelectorAll(".canvas-1920 .widget-canvas").length === 1`);
    await cliquer(page, `.sidebar [data-carte="creation-widget"]`);
    await attendreDansPage(page, `!!document.querySelector('[data-type="vide"]')`);
    await cliquer(page, `[data-type="vide"]`);
    await cliquer(page, `[data-preset="360p"]`);
    await cliquer(page, `[data-action="creer"]`);
    await attendreDansPage(page, `document.querySelectorAll(".canvas-1920 .widget-canvas").length === 2`);
    const r = await scenesEcrites((x) => active(x)?.widgets.length === 2);
    egal(active(r).widgets.map((w) => [w.type, w.x, w.y, w.largeur, w.hauteur, w.zIndex]),
      [["chat", 720, 270, 480, 540, 1], ["vide", 640, 360, 640, 360, 2]], "widgets écrits :");
    idDeplace = active(r).widgets[0].id;
  }],

  ["glisser et redimensionner à la souris écrit la géométrie", async () => {
    const s = await echelle(page);
    // The 360p widget lies over the chat's middle: grab the chat by its top strip.
    const chat = await boite(page, `.widget-canvas[data-widget-id="${idDeplace}"]`);
    const [dx, dy] = [-Math.round(600 * s), Math.round(120 * s)];
    await glisser(page, chat.left + chat.width / 2, chat.top + 40 * s, dx, dy);
    const r1 = await scenesEcrites((x) => active(x).widgets[0].x !== 720);
    const w1 = active(r1).widgets[0];
    vrai(Math.abs(w1.x - Math.round(720 + dx / s)) <= 2 && Math.abs(w1.y - Math.round(270 + dy / s)) <= 2, `déplacement écrit ${w1.x},${w1.y} (échelle ${s})`);
    egal(await evaluer(page, `document.querySelector('.widget-canvas[data-widget-id="${idDeplace}"]').style.left`), `${w1.x}px`);
    // A drag leaves the selection as it was (none); the release wipes the guides.
    egal(await evaluer(page, `document.querySelector(".widget-options-panel [data-contexte='widget']")`), null);
    egal(await evaluer(page, `document.querySelector(".alignment-guides").getContext("2d").getImageData(0, 0, 1920, 1080).data.some((v) => v !== 0)`), false, "guides encore dessinés :");

    const poignee = await boite(page, `.widget-canvas[data-widget-id="${idDeplace}"] .poignee`);
    // Towards the window's top-left corner, far past the minimum size.
    const [px, py] = [poignee.left + poignee.width / 2, poignee.top + poignee.height / 2];
    await glisser(page, px, py, 2 - px, 2 - py);
    const r2 = await scenesEcrites((x) => active(x).widgets[0].largeur === 50);
    egal([active(r2).widgets[0].largeur, active(r2).widgets[0].hauteur], [50, 30], "taille minimale :");
    const petite = await boite(page, `.widget-canvas[data-widget-id="${idDeplace}"] .poignee`);
    await glisser(page, petite.left + petite.width / 2, petite.top + petite.height / 2, 120 * s, 100 * s);
    await scenesEcrites((x) => active(x).widgets[0].largeur > 100);
  }],

  ["le panneau d'options : titre, verrou, flottant, trou OBS, plan, import refusé", async () => {
    await cliquer(page, `.widget-canvas[data-widget-id="${idDeplace}"]`);
    await attendreDansPage(page, `!!document.querySelector(".widget-options-panel [data-contexte='widget']")`);
    egal(await evaluer(page, `document.querySelector(".widget-options-panel .entete .texte").textContent.trim()`), "Widget : Chat");
    await taper(page, `.widget-options-panel [data-champ="titre"]`, "Mon chat");
    await cliquer(page, `.widget-options-panel [data-action="verrouiller"]`);
    await cliquer(page, `.widget-options-panel [data-action="flottant"]`);
    await cliquer(page, `.widget-options-panel [data-action="scanlines"]`);
    const r = await scenesEcrites((x) => active(x).widgets[0].titre === "Mon chat" && active(x).widgets[0].scanlines === true);
    const w = active(r).widgets[0];
    egal([w.verrouille, w.modeFlottant, w.scanlines, w.zIndex], [true, true, true, 2], "options du chat :");
    // The chat kind has no OBS-hole button; the 720p widget does.
    egal(await evaluer(page, `document.querySelector(".widget-options-panel [data-action='trou-obs']")`), null);
    // Locked: a drag does nothing.
    const avant = await boite(page, `.widget-canvas[data-widget-id="${idDeplace}"]`);
    await glisser(page, avant.left + 10, avant.top + 10, 150, 150);
    await attendre(500);
    egal((await boite(page, `.widget-canvas[data-widget-id="${idDeplace}"]`)).left, avant.left, "un widget verrouillé a bougé :");

    const autre = active(r).widgets[1].id;
    await cliquer(page, `.widget-canvas[data-widget-id="${autre}"] .corps`);
    await attendreDansPage(page, `document.querySelector(".widget-options-panel .entete .texte").textContent.includes("Vide")`);
    await cliquer(page, `.widget-options-panel [data-action="trou-obs"]`);
    await cliquer(page, `.widget-options-panel [data-action="arriere-plan"]`);
    const r2 = await scenesEcrites((x) => active(x).widgets[1].trouObs === true && active(x).widgets[1].zIndex === 1);
    egal(active(r2).widgets.map((x) => x.zIndex), [2, 1], "plans :");
    await attendreDansPage(page, `document.querySelector('.widget-canvas[data-widget-id="${autre}"]').dataset.trouObs === "true"`);

    // A file that is not there: the import's refusal is shown, nothing changes.
    await page.executerSync(CROCHET, [false, `${ABSENT}/affiche.png`]);
    await cliquer(page, `.widget-options-panel [data-action="importer-media"]`);
    await attendreDansPage(page, `!!document.querySelector(".conteneur-notifications .notification.type-erreur")`);
    const texte = await evaluer(page, `document.querySelector(".conteneur-notifications .notification.type-erreur .message").textContent`);
    vrai(texte.includes("Chemin source introuvable"), `texte de refus : ${texte}`);
    egal(await evaluer(page, `window.__appels.filter((a) => a.cmd === "importer_media").map((a) => a.args)`), [{ cheminSource: `${ABSENT}/affiche.png` }]);
    egal(active(await scenesEcrites()).widgets[1].type, "vide", "le widget a changé malgré le refus :");
    egal(await evaluer(page, `document.querySelector('.widget-canvas[data-widget-id="${autre}"] img')`), null);

    // Dropped files: ignored while drop mode is off; with it armed, an
    // unsupported one is refused at once and a picture goes to the same import.
    const deposer = (chemin) => page.executerSync(
      `window.__KIVO__.recevoir("coquille:depot-fichiers", { type: "drop", chemins: [arguments[0]], position: { x: 400, y: 300 } }); return true;`, [chemin]);
    const importsFaits = () => evaluer(page, `window.__appels.filter((a) => a.cmd === "importer_media").length`);
    await deposer(`${ABSENT}/logo.png`);
    await attendre(300);
    egal(await importsFaits(), 1, "un dépôt hors mode dépôt a été importé :");
    const boutonDepot = `.sidebar button.outil:not([data-carte])`;
    await cliquer(page, boutonDepot);
    await attendreDansPage(page, `!!document.querySelector(".drag-drop-overlay")`);
    await attendre(200);
    await page.capture(path.join(dossierCaptures, "depot-1280x720-fr.png"));
    await deposer("/tmp/clip.MKV");
    await attendreDansPage(page, `[...document.querySelectorAll(".conteneur-notifications .message")].some((m) => m.textContent === "Format non supporté (images et vidéos uniquement)")`);
    await attendreDansPage(page, `!document.querySelector(".drag-drop-overlay")`, 3000);
    await cliquer(page, boutonDepot);
    await attendreDansPage(page, `!!document.querySelector(".drag-drop-overlay")`);
    await deposer(`${ABSENT}/logo.png`);
    await attendreDansPage(page, `window.__appels.filter((a) => a.cmd === "importer_media").length === 2`);
    await attendreDansPage(page, `!document.querySelector(".drag-drop-overlay")`, 3000);
    egal(await evaluer(page, `document.querySelector(".voile [aria-labelledby='titre-depot']")`), null, "choix proposé après un import refusé :");
    egal(active(await scenesEcrites()).widgets.length, 2, "un widget a été ajouté :");
    await page.capture(path.join(dossierCaptures, "options-1280x720-fr.png"));
  }],

  ["un redémarrage rend les onglets, les widgets et leurs options", async () => {
    const avant = await scenesEcrites();
    // The window closes at once, but the process may take its time to exit:
    // the next dashboard, started by a fresh driver on the same private
    // folders, stops any copy still running (single-instance rule).
    await Promise.race([page.fermer(), attendre(3000)]);
    pilote = await demarrerPilote({ display, env });
    page = await ouvrirPret();
    await attendreDansPage(page, `document.querySelectorAll(".scene-switcher .onglet").length === 2`);
    egal(await noms(page), ["Jeu", "•••"]);
    egal(await evaluer(page, `document.querySelector(".scene-switcher .onglet.active .nom").textContent`), "Jeu");
    const r = await scenesEcrites();
    egal(active(r).widgets, active(avant).widgets, "widgets après redémarrage :");
    const [w0, w1] = active(avant).widgets;
    const dom = await evaluer(page, `[...document.querySelectorAll(".canvas-1920 .widget-canvas")].map((e) => [e.dataset.widgetId, e.style.left, e.style.top, e.style.width, e.style.height, e.style.zIndex, e.classList.contains("flottant"), e.dataset.trouObs ?? null])`);
    egal(dom, [
      [w1.id, `${w1.x}px`, `${w1.y}px`, `${w1.largeur}px`, `${w1.hauteur}px`, "1", false, "true"],
      [w0.id, `${w0.x}px`, `${w0.y}px`, `${w0.largeur}px`, `${w0.hauteur}px`, "2", true, null],
    ], "widgets dessinés :");
  }],

  ["captures : les deux langues à 1280 x 720 et à 800 x 500, rien ne dépasse", async () => {
    const [w1] = active(await scenesEcrites()).widgets.slice(1);
    await cliquer(page, `.widget-canvas[data-widget-id="${w1.id}"]`);
    await attendreDansPage(page, `!!document.querySelector(".widget-options-panel [data-contexte='widget']")`);
    for (const langue of ["fr", "en"]) {
      await cliquer(page, `.topbar .langues button:${langue === "fr" ? "first-child" : "last-child"}`);
      await attendreDansPage(page, `document.documentElement.lang === "${langue}"`);
      for (const [largeur, hauteur] of [[1280, 720], [800, 500]]) {
        await taillerFenetre(page, largeur, hauteur);
        const m = await evaluer(page, MESURE);
        egal(m.debord, false, `la page déborde à ${largeur}x${hauteur} :`);
        egal(m.dehors, [], `éléments hors de leur place à ${largeur}x${hauteur} :`);
        await attendre(300);
        await page.capture(path.join(dossierCaptures, `editeur-${largeur}x${hauteur}-${langue}.png`));
      }
    }
    await taillerFenetre(page, 1280, 720);
    if (!(await evaluer(page, `!!document.querySelector('.sidebar [data-carte="gestion-widgets"]')`))) await cliquer(page, `.sidebar [data-section="widget"]`);
    await cliquer(page, `.sidebar [data-carte="gestion-widgets"]`);
    await attendreDansPage(page, `!!document.querySelector('.carte-flottante[data-carte="gestion-widgets"] li')`);
    egal(await evaluer(page, `[...document.querySelectorAll('.carte-flottante[data-carte="gestion-widgets"] li')].length`), 2);
    await attendre(300);
    await page.capture(path.join(dossierCaptures, "liste-1280x720-en.png"));
    await cliquer(page, `.carte-flottante[data-carte="gestion-widgets"] .fermer`);
  }],

  ["le panneau d'options des genres input viewer, caméra et splitter", async () => {
    for (const type of ["input_viewer", "camera", "speedrun"]) {
      const avant = await evaluer(page, `document.querySelectorAll(".canvas-1920 .widget-canvas").length`);
      await cliquer(page, `.sidebar [data-carte="creation-widget"]`);
      await attendreDansPage(page, `!!document.querySelector('[data-type="${type}"]')`);
      await cliquer(page, `[data-type="${type}"]`);
      await cliquer(page, `[data-action="creer"]`);
      await attendreDansPage(page, `document.querySelectorAll(".canvas-1920 .widget-canvas").length === ${avant + 1}`);
      const r = await scenesEcrites((x) => active(x).widgets.length === avant + 1);
      const w = active(r).widgets.at(-1);
      egal(w.type, type);
      await cliquer(page, `.widget-canvas[data-widget-id="${w.id}"]`);
      await attendreDansPage(page, `!!document.querySelector(".widget-options-panel [data-contexte='widget']")`);
      await page.executerSync(`document.querySelector(".sidebar .defilement").scrollTop = 0; return true;`);
      await attendre(400);
      await page.capture(path.join(dossierCaptures, `options-${type}-1280x720-en.png`));
    }
    await page.fermer();
    page = null;
  }],
]);
