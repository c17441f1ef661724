// A gamepad through the whole path: the dashboard runs with its fake pads
// (--manettes-factices, a local socket standing for the kernel's devices);
// a pad plugged and pressed there must light the input-viewer widget in the
// dashboard and on the broadcast page (headless Chromium on the dashboard's
// own server), and its unplugging must bring both back to waiting.
import fs from "node:fs";
import path from "node:path";
import {
  BIENVENUE_VUE, attendre, attendreDansPage, commande, demarrerPilote, demarrerXvfb, dossiersPrives, egal, executable, lancerChromium,
  ouvrirDashboard, suite, vrai,
} from "./lib/bureau.mjs";
import { Manettes, sceneInputViewer } from "./lib/manettes.mjs";

vrai(fs.existsSync(executable), `exécutable introuvable : ${executable}`);
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

const { env, base } = dossiersPrives("manette");
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
const socket = path.join(base, "manettes.sock");
fs.writeFileSync(path.join(dossierApp, "kivo-config.dat"), JSON.stringify({ ...BIENVENUE_VUE, "ui-langue": "fr", scenes: sceneInputViewer() }));

const display = await demarrerXvfb(1600, 1000);
const pilote = await demarrerPilote({ display, env });
const navigateur = await lancerChromium();
const manettes = new Manettes(socket);

const WIDGET_DASH = `.canvas-area [data-widget-id="iv"]`;
const WIDGET_DIFF = `.diffusion [data-widget-id="iv"]`;
const estAllume = (racine, slot) => `!!document.querySelector('${racine} [data-slot="${slot}"].presse')`;
const statut = (racine) => `document.querySelector('${racine} [data-statut-manette]')?.textContent.trim() ?? ""`;

let page;
let diffusion;
let id;

await suite("manette", [
  ["sans manette, le widget attend sur le dashboard et sur la page de diffusion", async () => {
    page = await ouvrirDashboard(pilote, [`--manettes-factices=${socket}`]);
    await attendreDansPage(page, `!!document.querySelector('${WIDGET_DASH} [data-section="manette"]')`, 30000);
    egal((await attendreDansPage(page, statut(WIDGET_DASH))).startsWith("En attente"), true, "dashboard :");
    // The numeric pad is on by default and holds the capture.
    await attendreDansPage(page, `!document.querySelector('${WIDGET_DASH} [data-avertissement="capture"]')`, 10000);
    const port = await commande(page, "port_diffusion");
    diffusion = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
    await diffusion.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion&wsPort=${port}`);
    await diffusion.waitForSelector(`${WIDGET_DIFF} [data-statut-manette="attente"]`, { timeout: 10000 });
    // The broadcast page never shows the dashboard's capture warning.
    vrai(await diffusion.evaluate((s) => !document.querySelector(`${s} [data-avertissement]`), WIDGET_DIFF), "pas d'avertissement");
  }],
  ["un appui sur la manette factice allume le widget sur les deux pages", async () => {
    await manettes.connecter();
    ({ id } = await manettes.envoyer({ brancher: { nom: "Xbox Wireless Controller", vendor: 1118, produit: 2835, pilote: "xpad" } }));
    egal(typeof id, "number", "id de la manette :");
    await attendreDansPage(page, `${statut(WIDGET_DASH)} === "Xbox — Xbox Wireless Controller"`, 5000);
    // xpad's BTN_X (left button) arrives as code 307: it must light slot 2.
    egal(await manettes.envoyer({ evenements: { id, liste: [[1, 304, 1], [1, 307, 1], [0, 0, 0]] } }), { ok: true });
    await attendreDansPage(page, `${estAllume(WIDGET_DASH, 0)} && ${estAllume(WIDGET_DASH, 2)} && !${estAllume(WIDGET_DASH, 3)}`, 5000);
    await diffusion.waitForSelector(`${WIDGET_DIFF} [data-statut-manette="connectee"] ~ * [data-slot="0"].presse`, { timeout: 5000 });
    vrai(await diffusion.evaluate((s) => !!document.querySelector(`${s} [data-slot="2"].presse`), WIDGET_DIFF), "emplacement 2 allumé");
    // A release and a D-pad press follow on both pages.
    await manettes.envoyer({ evenements: { id, liste: [[1, 304, 0], [3, 16, -1], [0, 0, 0]] } });
    await diffusion.waitForSelector(`${WIDGET_DIFF} [data-dpad="gauche"].presse`, { timeout: 5000 });
    await attendreDansPage(page, `!${estAllume(WIDGET_DASH, 0)} && !!document.querySelector('${WIDGET_DASH} [data-dpad="gauche"].presse')`, 5000);
  }],
  ["allumer puis éteindre un bouton ne relance aucune mise en page ni ne refait les calques de la page de diffusion", async () => {
    const cdp = await diffusion.context().newCDPSession(diffusion);
    await cdp.send("Performance.enable");
    const miseEnPage = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "LayoutCount").value;
    // The compositor's layers as Chromium reports them after each frame it
    // commits (none at rest): a press that adds or drops one makes it
    // rasterise the whole screen again.
    let calques = "";
    cdp.on("LayerTree.layerTreeDidChange", (d) => { if (d.layers) calques = d.layers.map((l) => l.layerId).sort().join(); });
    await cdp.send("LayerTree.enable");
    const vus = [];
    // Two frames after the change, so its layout (if any) has run.
    const dessine = () => diffusion.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    // A face button, a shoulder button and a small one: each shape of control.
    for (const [code, slot] of [[304, 0], [310, 4], [314, 8]]) {
      const avant = await miseEnPage();
      for (const valeur of [1, 0]) {
        await manettes.envoyer({ evenements: { id, liste: [[1, code, valeur], [0, 0, 0]] } });
        await diffusion.waitForSelector(`${WIDGET_DIFF} [data-slot="${slot}"]${valeur ? "" : ":not(.presse)"}${valeur ? ".presse" : ""}`, { timeout: 5000 });
        await dessine();
        vus.push(`${slot} ${valeur ? "allumé" : "éteint"} : ${calques}`);
      }
      egal(await miseEnPage(), avant, `mises en page pour l'emplacement ${slot} :`);
    }
    await cdp.detach();
    vrai(calques !== "", "Chromium n'a rendu compte d'aucun calque");
    const attendu = vus[0].split(" : ")[1];
    egal(vus.filter((v) => !v.endsWith(` : ${attendu}`)), [], "calques changés par un appui :");
  }],
  ["débrancher la manette ramène les deux pages en attente", async () => {
    await manettes.envoyer({ debrancher: id });
    await attendreDansPage(page, `${statut(WIDGET_DASH)}.startsWith("En attente")`, 5000);
    await diffusion.waitForSelector(`${WIDGET_DIFF} [data-statut-manette="attente"]`, { timeout: 5000 });
    manettes.fermer();
    await diffusion.close();
    await navigateur.close();
    await page.fermer();
  }],
]);
