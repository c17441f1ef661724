// Camera widgets followed in a real OBS Studio: a camera widget added from
// the creation card gets its OBS camera input at the bottom of the program
// scene, scaled to OBS's 640 x 360 canvas; dragging the widget moves it;
// a reload of the dashboard with OBS still connected removes no camera;
// deleting the widget removes its input (all seen from an outside
// obs-websocket client).
import path from "node:path";
import {
  artefacts, attendre, attendreDansPage, cliquer, glisser, demarrerPilote, demarrerXvfb, dossiersPrives, evaluer,
  ouvrirDashboard, suite, vrai,
} from "./lib/bureau.mjs";
import { demarrerObs } from "./lib/obs_reel.mjs";

const dossierCaptures = path.join(artefacts, "cameras_obs");

let obs;
try {
  obs = await demarrerObs("cameras");
} catch (e) {
  console.log(`ÉCHEC cameras_obs › OBS Studio ne démarre pas ici : ${e.message}`);
  console.log("0 passed, 1 failed");
  process.exit(1);
}
const client = await obs.client();
// The program scene, as the set-up leaves it (Debian's OBS cannot make "KIVO").
await client.call("CreateScene", { sceneName: "Velqorama" });

const display = await demarrerXvfb(1600, 1000);
const { env: envPrive } = dossiersPrives("cameras-obs");
const env = { ...envPrive, HOME: obs.home, XDG_CONFIG_HOME: path.join(obs.home, ".config") };
const pilote = await demarrerPilote({ display, env });

async function attendreObs(description, fn, delaiMs = 15000) {
  const fin = Date.now() + delaiMs;
  let dernier;
  while (Date.now() < fin) {
    dernier = await fn();
    if (dernier === true) return;
    await attendre(200);
  }
  throw new Error(`OBS : ${description} jamais vrai (dernier : ${JSON.stringify(dernier)})`);
}
const cameras = async () => (await client.call("GetSceneItemList", { sceneName: "Velqorama" })).sceneItems.filter((i) => i.sourceName.startsWith("KIVO-Camera-"));


async function ouvrirPret() {
  const p = await ouvrirDashboard(pilote);
  await attendreDansPage(p, `!!document.querySelector(".canvas-1920")`, 30000);
  return p;
}

let page;
let idWidget;
let avant;

await suite("cameras_obs", [
  ["un widget caméra ajouté a sa caméra OBS en bas de la scène, à l'échelle du canvas", async () => {
    page = await ouvrirPret();
    await cliquer(page, `.sidebar [data-section="widget"]`);
    await cliquer(page, `.sidebar [data-carte="creation-widget"]`);
    await attendreDansPage(page, `!!document.querySelector('[data-type="camera"]')`);
    await cliquer(page, `[data-type="camera"]`);
    await cliquer(page, `[data-action="creer"]`);
    await attendreDansPage(page, `document.querySelectorAll(".canvas-1920 .widget-canvas").length === 1`);
    idWidget = await evaluer(page, `document.querySelector(".canvas-1920 .widget-canvas").dataset.widgetId`);
    await attendreObs("la caméra du widget", async () => {
      const c = await cameras();
      return c.length === 1 && c[0].sourceName === `KIVO-Camera-${idWidget}` || c;
    });
    const [c] = await cameras();
    vrai(c.sceneItemIndex === 0, `index ${c.sceneItemIndex}`);
    const t = c.sceneItemTransform;
    // 480 x 270 on the 1920 x 1080 canvas is 160 x 90 on OBS's 640 x 360.
    vrai(Math.abs(t.boundsWidth - 160) < 0.01 && Math.abs(t.boundsHeight - 90) < 0.01, `bornes ${t.boundsWidth} x ${t.boundsHeight}`);
    avant = t;
    await page.capture(path.join(dossierCaptures, "camera-ajoutee.png"));
  }],

  ["déplacer le widget déplace la caméra dans OBS", async () => {
    const b = await evaluer(page, `document.querySelector('.widget-canvas[data-widget-id="${idWidget}"]').getBoundingClientRect().toJSON()`);
    await glisser(page, b.left + b.width / 2, b.top + b.height / 2, -150, -100);
    await attendreObs("la caméra déplacée", async () => {
      const [c] = await cameras();
      return (c && Math.abs(c.sceneItemTransform.positionX - avant.positionX) > 1) || c?.sceneItemTransform;
    });
  }],

  ["recharger le tableau de bord, OBS toujours connecté, ne supprime aucune caméra", async () => {
    await page.executerSync("location.reload(); return true;");
    await attendreDansPage(page, `!!document.querySelector(".canvas-1920 .widget-canvas")`, 30000);
    await attendre(4000);
    const c = await cameras();
    vrai(c.length === 1 && c[0].sourceName === `KIVO-Camera-${idWidget}`, `caméras après rechargement : ${JSON.stringify(c.map((i) => i.sourceName))}`);
  }],

  ["supprimer le widget supprime sa caméra", async () => {
    if (!(await evaluer(page, `!!document.querySelector('.sidebar [data-carte="gestion-widgets"]')`))) {
      await cliquer(page, `.sidebar [data-section="widget"]`);
      await attendreDansPage(page, `!!document.querySelector('.sidebar [data-carte="gestion-widgets"]')`);
    }
    await cliquer(page, `.sidebar [data-carte="gestion-widgets"]`);
    await attendreDansPage(page, `!!document.querySelector('.carte-flottante[data-carte="gestion-widgets"] .supprimer')`);
    await cliquer(page, `.carte-flottante[data-carte="gestion-widgets"] .supprimer`);
    await attendreObs("la caméra supprimée", async () => {
      const c = await cameras();
      return c.length === 0 || c.map((i) => i.sourceName);
    });
    const entrees = (await client.call("GetInputList", {})).inputs.map((i) => i.inputName);
    vrai(!entrees.includes(`KIVO-Camera-${idWidget}`), `entrée restée : ${JSON.stringify(entrees)}`);
  }],
]);
