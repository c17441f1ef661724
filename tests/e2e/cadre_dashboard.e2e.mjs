// The dashboard frame in the real application, under Xvfb, driven by
// WebKitWebDriver: floating cards open, move, resize and close; the language
// and the font size apply and survive a restart (a new session on the same
// private folders); a settings file that cannot be read is never
// overwritten; the stop button asks its native yes/no question and quits
// only on yes. Screenshots of both languages at 1280 x 720 and at the
// minimum 800 x 500 go to <build>/artefacts/cadre/.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  artefacts, attendre, attendreDansPage, cliquer, demarrerPilote, demarrerXvfb, dossiersPrives, egal, element,
  evaluer, ouvrirDashboard, suite, taillerFenetre, touche, vrai, wd, DEGROUPER_LOT
} from "./lib/bureau.mjs";

const TOUCHE_ECHAP = "\uE00C";
const dossierCaptures = path.join(artefacts, "cadre");

const display = await demarrerXvfb(1600, 1000);
const { env } = dossiersPrives("cadre");
const fichierReglages = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard", "kivo-config.dat");
const pilote = await demarrerPilote({ display, env });

// --- WebDriver beyond the shared helpers: pointer gestures, window size ---

async function glisser(page, x, y, dx, dy) {
  await wd(page, "POST", "/actions", {
    actions: [{
      type: "pointer", id: "souris", parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", x, y, origin: "viewport", duration: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pointerMove", x: x + dx / 2, y: y + dy / 2, origin: "viewport", duration: 50 },
        { type: "pointerMove", x: x + dx, y: y + dy, origin: "viewport", duration: 50 },
        { type: "pointerUp", button: 0 },
      ],
    }],
  });
  await wd(page, "DELETE", "/actions");
}

const cartesOuvertes = (page) =>
  evaluer(page, `[...document.querySelectorAll(".carte-flottante")].map((c) => c.dataset.carte)`);

async function ouvrirPret() {
  const page = await ouvrirDashboard(pilote);
  // The frame is drawn and the stored language has been applied.
  await attendreDansPage(page, `!!document.querySelector(".topbar .langues") && document.documentElement.lang !== ""`);
  await attendre(500);
  return page;
}

// Boxes of the frame's pieces, and what sticks out of the window or of its box.
const MESURE_CADRE = `(() => {
  const boite = (s) => { const e = document.querySelector(s); return e ? e.getBoundingClientRect().toJSON() : null; };
  const dehors = [];
  for (const e of document.querySelectorAll(".topbar > *, .topbar .groupe > *, .topbar .langues button, .topbar .horloge > *, .topbar .controles-app > *")) {
    const r = e.getBoundingClientRect();
    if (r.width === 0) continue;
    if (r.left < 0 || r.right > innerWidth + 0.5 || r.top < 0 || r.bottom > 48.5) dehors.push(e.className || e.tagName);
  }
  // Texts cut by their own box (an ellipsis or clipping) in the top bar.
  const coupes = [...document.querySelectorAll(".topbar button, .topbar .heure")]
    .filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent.trim());
  return {
    topbar: boite(".topbar"), sidebar: boite(".sidebar"), canvas: boite(".canvas-area"),
    debord: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
    dehors, coupes,
  };
})()`;

function verifierCadre(m, largeur, hauteur) {
  egal(m.debord, false, "la page déborde de la fenêtre :");
  egal(m.dehors, [], "éléments de la barre hors de la fenêtre :");
  egal(m.coupes, [], "textes coupés dans la barre :");
  egal(Math.round(m.topbar.width), largeur, "largeur de la barre :");
  vrai(m.sidebar.top >= 88 && Math.round(m.sidebar.bottom) === hauteur, `barre latérale mal placée : ${JSON.stringify(m.sidebar)}`);
  vrai(m.canvas.left >= m.sidebar.right - 1 && Math.round(m.canvas.right) === largeur, `canvas mal placé : ${JSON.stringify(m.canvas)}`);
}

// --- The native dialog, seen from the X server ------------------------------

function fenetresX() {
  const r = spawnSync("xwininfo", ["-root", "-tree", "-display", display], { encoding: "utf8" });
  return r.status === 0 ? r.stdout : "";
}

function fenetreConfirmation() {
  const ligne = fenetresX().split("\n").find((l) => l.includes('"Confirmation"'));
  const m = ligne && /^\s*(0x[0-9a-f]+)/.exec(ligne);
  return m ? m[1] : null;
}

// Presses Escape in the dialog through XTest (Python's ctypes over libXtst):
// GTK answers "no" for Escape, exactly as a user would.
const ECHAP_PAR_XTEST = String.raw`
import ctypes, sys
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x11.XOpenDisplay(sys.argv[1].encode()))
if not d.value: sys.exit(2)
win = ctypes.c_ulong(int(sys.argv[2], 16))
x11.XRaiseWindow(d, win)
x11.XSetInputFocus(d, win, 2, 0)
x11.XSync(d, 0)
x11.XStringToKeysym.restype = ctypes.c_ulong
code = x11.XKeysymToKeycode(d, ctypes.c_ulong(x11.XStringToKeysym(b"Escape")))
xtst.XTestFakeKeyEvent(d, code, 1, 0)
xtst.XTestFakeKeyEvent(d, code, 0, 0)
x11.XSync(d, 0)
`;

function repondreNonParXTest(fenetre) {
  const r = spawnSync("python3", ["-c", ECHAP_PAR_XTEST, display, fenetre], { encoding: "utf8" });
  if (r.error || r.status !== 0) return `XTest indisponible (${r.error?.message ?? r.stderr?.trim() ?? r.status})`;
  return null;
}

// Wraps the bridge so that the dialog answers `reponse`, the commands named
// in `refus` are refused with their text, and calls are logged.
const CROCHET_DIALOGUE = `
  const [reponse, refus = {}] = arguments;
  ${DEGROUPER_LOT}
  const h = window.webkit.messageHandlers.kivo;
  // Held from window: WebKit may otherwise collect the handler's wrapper and
  // hand the page a fresh one, without the replacement below.
  window.__gestionnaireGarde = h;
  const origine = h.postMessage.bind(h);
  window.__appelsCadre = [];
  h.postMessage = (brut) => {
    const lot = degrouperLot(brut, h.postMessage);
    if (lot) return lot;
    const m = typeof brut === "string" ? JSON.parse(brut) : brut;
    window.__appelsCadre.push({ cmd: m.cmd, args: m.cmd === "coquille:dialogue.message" ? m.args : undefined });
    if (m.cmd === "coquille:dialogue.message") return Promise.resolve(reponse ? "oui" : "non");
    if (Object.hasOwn(refus, m.cmd)) return Promise.reject(new Error(refus[m.cmd]));
    return origine(brut);
  };
  return h.postMessage !== origine;`;

let page;

await suite("cadre", [
  ["le cadre s'ouvre en anglais sur un magasin vide, sans débordement", async () => {
    page = await ouvrirPret();
    // A store without a saved language (the suite's has the welcome seen):
    // the shell hands the page its initial language for the early frame.
    egal(await evaluer(page, "window.__KIVO__.langueCadre"), "en", "langue remise à la page :");
    // The page's markup says "fr" until the stored (here: no) language is read.
    await attendreDansPage(page, `document.documentElement.lang === "en"`, 10000).catch(() => {});
    egal(await evaluer(page, "document.documentElement.lang"), "en");
    egal(await evaluer(page, `document.querySelector(".sidebar .libelle-groupe").textContent`), "⚙ Connections & OBS");
    egal(await evaluer(page, `document.querySelector(".calque-cartes")`), null, "aucune carte ouverte au départ :");
    verifierCadre(await evaluer(page, MESURE_CADRE), 1280, 720);
  }],

  ["une carte s'ouvre depuis la barre latérale et la barre, se ferme par ✕, Échap et le fond", async () => {
    await cliquer(page, `.sidebar [data-section="connexions"]`);
    await cliquer(page, `.sidebar [data-carte="connexions-obs"]`);
    await attendreDansPage(page, `!!document.querySelector('.carte-flottante[data-carte="connexions-obs"]')`);
    // Opened centred over 90 % of the layer, shifted by one cascade step.
    const geo = await evaluer(page, `(() => { const s = document.querySelector('.carte-flottante[data-carte="connexions-obs"]').style; return [s.left, s.top, s.width, s.height]; })()`);
    egal(geo, ["96px", "32px", "1152px", "569px"], "géométrie d'ouverture :");

    // The top bar stays usable above the card layer.
    await cliquer(page, `.topbar [data-carte="transitions"] button`);
    await attendreDansPage(page, `document.querySelectorAll(".carte-flottante").length === 2`);
    egal(await cartesOuvertes(page), ["connexions-obs", "transitions"]);
    egal(await evaluer(page, `document.querySelector('.topbar [data-carte="transitions"] button').getAttribute("aria-pressed")`), "true");
    egal(await evaluer(page, `document.querySelector('.carte-flottante[data-carte="transitions"] .titre').textContent`), "Transition de scène");
    await attendreDansPage(page, `document.querySelector('.carte-flottante[data-carte="transitions"] .corps').textContent.includes("Enable transitions")`);
    await attendre(300);
    await page.capture(path.join(dossierCaptures, "cartes-1280x720-en.png"));

    await cliquer(page, `.carte-flottante[data-carte="connexions-obs"] .fermer`);
    egal(await cartesOuvertes(page), ["transitions"]);

    await cliquer(page, `.topbar [data-carte="planning"] button`);
    await attendreDansPage(page, `document.querySelectorAll(".carte-flottante").length === 2`);
    await attendreDansPage(page, `document.activeElement === document.querySelector(".calque-cartes .fond")`, 3000);
    await touche(page, TOUCHE_ECHAP);
    await attendreDansPage(page, `document.querySelector(".calque-cartes") === null`, 3000);

    await cliquer(page, `.topbar [data-carte="planning"] button`);
    await cliquer(page, `.topbar [data-carte="stats-stream"] button`);
    await attendreDansPage(page, `document.querySelectorAll(".carte-flottante").length === 2`);
    // A click inside a card closes nothing.
    await cliquer(page, `.carte-flottante[data-carte="stats-stream"] .corps`);
    egal(await cartesOuvertes(page), ["planning", "stats-stream"]);
    // The backdrop also lies over the sidebar: a click there closes them all.
    const fond = await evaluer(page, `document.querySelector(".calque-cartes .fond").getBoundingClientRect().toJSON()`);
    await glisser(page, 20, Math.round(fond.bottom) - 10, 0, 0);
    await attendreDansPage(page, `document.querySelector(".calque-cartes") === null`, 3000);
  }],

  ["une carte se déplace par son en-tête et se redimensionne, jamais sous 240 x 160", async () => {
    await cliquer(page, `.topbar [data-carte="planning"] button`);
    await attendreDansPage(page, `!!document.querySelector('.carte-flottante[data-carte="planning"]')`);
    const avant = await evaluer(page, `document.querySelector('.carte-flottante[data-carte="planning"]').getBoundingClientRect().toJSON()`);
    await glisser(page, Math.round(avant.left + 40), Math.round(avant.top + 18), -40, -20);
    const apres = await evaluer(page, `document.querySelector('.carte-flottante[data-carte="planning"]').getBoundingClientRect().toJSON()`);
    egal([Math.round(apres.left - avant.left), Math.round(apres.top - avant.top)], [-40, -20], "déplacement :");
    // Far past the minimum (as far as the window allows).
    const [px, py] = [Math.round(apres.right - 6), Math.round(apres.bottom - 6)];
    await glisser(page, px, py, Math.round(apres.left + 20) - px, Math.round(apres.top + 20) - py);
    const taille = await evaluer(page, `(() => { const r = document.querySelector('.carte-flottante[data-carte="planning"]').getBoundingClientRect(); return [Math.round(r.width), Math.round(r.height)]; })()`);
    egal(taille, [240, 160], "taille minimale :");
    await cliquer(page, `.topbar [data-carte="planning"] button`);
    egal(await cartesOuvertes(page), [], "le bouton de la barre bascule la carte :");
  }],

  ["la taille de police s'applique à toute l'interface", async () => {
    await cliquer(page, ".selecteur-taille .bouton");
    await cliquer(page, `.selecteur-taille [data-taille="large"]`);
    await attendreDansPage(page, `getComputedStyle(document.documentElement).getPropertyValue("--dashboard-ui-font-size").trim() === "14px"`);
    egal(await evaluer(page, `getComputedStyle(document.querySelector(".sidebar .bascule")).fontSize`), "14px");
    egal(await evaluer(page, `document.querySelector(".selecteur-taille .liste")`), null, "la liste se referme :");
    verifierCadre(await evaluer(page, MESURE_CADRE), 1280, 720);
  }],

  ["le passage en français s'applique partout", async () => {
    await cliquer(page, ".topbar .langues button:first-child");
    await attendreDansPage(page, `document.documentElement.lang === "fr"`);
    egal(await evaluer(page, `document.querySelector(".sidebar .libelle-groupe").textContent`), "⚙ Connexions & OBS");
    egal(await evaluer(page, `document.querySelector(".topbar .langues button:first-child").getAttribute("aria-pressed")`), "true");
    // Written after the change is shown: wait for the file.
    let reglages = {};
    for (let i = 0; i < 50 && reglages["ui-langue"] !== "fr"; i++) {
      await attendre(100);
      reglages = JSON.parse(fs.readFileSync(fichierReglages, "utf8"));
    }
    egal([reglages["ui-langue"], reglages["ui-taille-police"]], ["fr", "large"], "réglages enregistrés :");
  }],

  ["la langue et la taille survivent au redémarrage", async () => {
    await page.fermer();
    page = await ouvrirPret();
    await attendreDansPage(page, `document.documentElement.lang === "fr"`);
    egal(await evaluer(page, `document.querySelector(".sidebar .libelle-groupe").textContent`), "⚙ Connexions & OBS");
    // The shell handed the saved language to the page before its scripts ran
    // (its frame script paints that language's prerendered frame from it).
    egal(await evaluer(page, "window.__KIVO__.langueCadre"), "fr", "langue remise par la coquille :");
    await attendreDansPage(page, `getComputedStyle(document.documentElement).getPropertyValue("--dashboard-ui-font-size").trim() === "14px"`);
    // Back to the default size for the screenshots.
    await cliquer(page, ".selecteur-taille .bouton");
    await cliquer(page, `.selecteur-taille [data-taille="normal"]`);
    await attendreDansPage(page, `getComputedStyle(document.documentElement).getPropertyValue("--dashboard-ui-font-size").trim() === "12px"`);
  }],

  ["captures : les deux langues à 1280 x 720 et à 800 x 500, rien ne dépasse ni n'est coupé", async () => {
    for (const langue of ["fr", "en"]) {
      await cliquer(page, `.topbar .langues button:${langue === "fr" ? "first-child" : "last-child"}`);
      await attendreDansPage(page, `document.documentElement.lang === "${langue}"`);
      for (const [largeur, hauteur] of [[1280, 720], [800, 500]]) {
        await taillerFenetre(page, largeur, hauteur);
        verifierCadre(await evaluer(page, MESURE_CADRE), largeur, hauteur);
        await attendre(300);
        await page.capture(path.join(dossierCaptures, `dashboard-${largeur}x${hauteur}-${langue}.png`));
        // A card, then the clock panel with its formats and calendar.
        await cliquer(page, `.topbar [data-carte="lecteur-musique"] button`);
        await attendreDansPage(page, `!!document.querySelector('.carte-flottante[data-carte="lecteur-musique"]')`);
        await attendre(400);
        await page.capture(path.join(dossierCaptures, `carte-${largeur}x${hauteur}-${langue}.png`));
        await cliquer(page, `.topbar [data-carte="lecteur-musique"] button`);
        await cliquer(page, ".horloge .date");
        const dansFenetre = await evaluer(page, `(() => { const r = document.querySelector(".horloge .panneau").getBoundingClientRect(); return r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; })()`);
        vrai(dansFenetre, `panneau de l'horloge hors de la fenêtre à ${largeur}x${hauteur}`);
        await attendre(300);
        await page.capture(path.join(dossierCaptures, `horloge-${largeur}x${hauteur}-${langue}.png`));
        await cliquer(page, ".horloge .date");
      }
    }
    await taillerFenetre(page, 1280, 720);
  }],

  ["arrêter pose la question native, et « non » laisse l'application tourner", async () => {
    vrai(fenetreConfirmation() === null, "une fenêtre « Confirmation » existe déjà");
    // The click answers at once: the native box is not modal for the page.
    await cliquer(page, `.controles-app [data-action="stop"] button`);
    let fenetre = null;
    for (let i = 0; i < 50 && !fenetre; i++) {
      fenetre = fenetreConfirmation();
      if (!fenetre) await attendre(100);
    }
    vrai(fenetre, "la question « Confirmation » n'apparaît pas dans une fenêtre native");
    const echec = repondreNonParXTest(fenetre);
    if (echec) {
      console.log(`     (${echec} : la question est fermée avec la session)`);
      return;
    }
    for (let i = 0; i < 50 && fenetreConfirmation(); i++) await attendre(100);
    egal(fenetreConfirmation(), null, "la question reste ouverte après Échap :");
    await attendre(300);
    egal(await page.titre(), "KIVO Dashboard", "l'application doit encore répondre :");
  }],

  ["« non » n'invoque rien ; « oui » arrête les modules puis appelle app_quitter", async () => {
    if (fenetreConfirmation()) {
      // XTest was not available: start again from a fresh session.
      await page.fermer();
      page = await ouvrirPret();
    }
    vrai(await page.executerSync(CROCHET_DIALOGUE, [false]), "crochet du pont non posé");
    await cliquer(page, `.controles-app [data-action="stop"] button`);
    // The question goes out once the click is handled; give a loaded machine time.
    let appels = [];
    for (let i = 0; i < 50 && appels.length === 0; i++) {
      await attendre(100);
      appels = (await evaluer(page, "window.__appelsCadre")) ?? [];
    }
    await attendre(300);
    appels = await evaluer(page, "window.__appelsCadre");
    egal(appels.map((a) => a.cmd), ["coquille:dialogue.message"], "appels après « non » :");
    const question = appels[0].args;
    egal([question.titre, question.message, question.genre, question.boutons],
      ["Confirmation", "Close the entire Velqo application?", "avertissement", "oui-non"], "question posée :");

    // A refused restart shows its text as an error notification, and the
    // dashboard, torn down for the restart, starts its modules again.
    const refus = "Commande « app_redemarrer » pas encore disponible <b>gras</b>";
    await page.executerSync(CROCHET_DIALOGUE, [true, { app_redemarrer: refus }]);
    await cliquer(page, `.controles-app [data-action="restart"] button`);
    await attendreDansPage(page, `!!document.querySelector(".conteneur-notifications .notification.type-erreur")`);
    egal(await evaluer(page, `document.querySelector(".conteneur-notifications .message").textContent`), refus);
    egal(await evaluer(page, `document.querySelector(".conteneur-notifications b")`), null, "le texte d'erreur est rendu comme du HTML :");
    const cmds = (await evaluer(page, "window.__appelsCadre")).map((a) => a.cmd);
    egal(cmds[0], "coquille:dialogue.message");
    const redemarrage = cmds.indexOf("app_redemarrer");
    vrai(redemarrage > 0, "app_redemarrer n'a pas été appelé");
    // Between the question and the restart: only the teardown's last saves
    // and its stops of the process's input capture and shortcut poll.
    const ARRETS = ["raccourcis_arreter", "input_viewer_arreter"];
    egal(cmds.slice(1, redemarrage).filter((c) => !c.startsWith("coquille:magasin.") && !ARRETS.includes(c)), [], "appels avant app_redemarrer :");
    const lectures = ["coquille:magasin.entrees", "coquille:magasin.lire"];
    vrai(cmds.slice(redemarrage + 1).some((c) => lectures.includes(c)), "le démarrage n'a pas été relancé (aucune lecture des réglages)");
    await attendre(300);
    await page.capture(path.join(dossierCaptures, "notification-1280x720-en.png"));
    // Still working: a card opens.
    await cliquer(page, `.topbar [data-carte="planning"] button`);
    await attendreDansPage(page, `!!document.querySelector('.carte-flottante[data-carte="planning"]')`);
    await cliquer(page, `.topbar [data-carte="planning"] button`);

    // The language changes just before quitting: the saved file must hold it.
    await cliquer(page, ".topbar .langues button:first-child");
    await page.executerSync(CROCHET_DIALOGUE, [true]);
    // The process may go away while WebDriver still answers the click.
    await cliquer(page, `.controles-app [data-action="stop"] button`).catch(() => {});
    let parti = false;
    for (let i = 0; i < 100 && !parti; i++) {
      await attendre(100);
      parti = await page.titre().then(() => false, () => true);
    }
    vrai(parti, "l'application répond encore après « oui »");
    egal(JSON.parse(fs.readFileSync(fichierReglages, "utf8"))["ui-langue"], "fr", "langue enregistrée avant l'arrêt :");
    await page.fermer();
    page = null;
  }],

  ["un fichier de réglages illisible n'est jamais écrasé", async () => {
    await page?.fermer();
    const illisible = '{ "ui-langue": "fr", cassé';
    fs.writeFileSync(fichierReglages, illisible);
    page = await ouvrirPret();
    // An unreadable store opens the welcome (and writes nothing): skip it.
    await attendreDansPage(page, `!!document.querySelector('.voile [data-action="passer"]')`);
    await cliquer(page, `.voile [data-action="passer"]`);
    await attendreDansPage(page, `!document.querySelector(".voile")`);
    // Defaults in memory: English, normal size; the frame works anyway.
    egal(await evaluer(page, "document.documentElement.lang"), "fr", "l'attribut de la page reste celui du fichier HTML :");
    egal(await evaluer(page, `document.querySelector(".sidebar .libelle-groupe").textContent`), "⚙ Connections & OBS");
    await cliquer(page, ".topbar .langues button:first-child");
    await attendreDansPage(page, `document.querySelector(".sidebar .libelle-groupe").textContent === "⚙ Connexions & OBS"`);
    await cliquer(page, ".selecteur-taille .bouton");
    await cliquer(page, `.selecteur-taille [data-taille="compact"]`);
    await attendre(800);
    egal(fs.readFileSync(fichierReglages, "utf8"), illisible, "le fichier illisible a été modifié :");
    await page.fermer();
  }],
]);
