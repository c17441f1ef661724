// Build step: the dashboard's frame (top bar, scene tabs, sidebar, the canvas
// area's box), rendered once per language with Svelte's server renderer and
// written into index.html as one <template> per language, with the small
// classic script that copies the one in use into #app and then starts the
// page's modules (src/features/cadre/cadre-prerendu.js). WebKit then paints
// the real frame as soon as the HTML and its style sheets are in, instead of
// after the modules have loaded, run, read the saved language and mounted the
// view. The view mounts over it in the same task (src/pages/dashboard.js), so
// no frame shows between the two.
//
// The frame is rendered with every store at its neutral value, as the view's
// own first paint shows it until the start-up has run. The scenes store's
// first scene gets a fixed id in place of its random one, so that the same
// sources always build the same index.html (the page's own store is not
// touched: this runs in the build only).
import fs from "node:fs";
import path from "node:path";
import { createServer } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

export const SCRIPT_CHOIX = "assets/cadre-prerendu.js";
export const ID_SCENE_CADRE = "s_cadre";
const SOURCE_CHOIX = "src/features/cadre/cadre-prerendu.js";

/**
 * The markup of one rendered frame as a template's content: Svelte's
 * hydration marks dropped (the view is mounted afresh, never hydrated).
 */
export function nettoyerRendu(corps) {
  return corps.replace(/<!--[^]*?-->/g, "");
}

// The entry's tag as Vite writes it into the head.
const ENTREE = /<script type="module" crossorigin src="([^"]+)"><\/script>\s*/;

/**
 * `html` with the templates and the choosing script right after #app; the
 * page's entry module moves from the head to that script, which starts it.
 */
export function insererCadres(html, cadres, scriptChoix) {
  const ancre = '<div id="app"></div>';
  if (!html.includes(ancre)) throw new Error(`index.html : ${ancre} introuvable`);
  const entree = ENTREE.exec(html);
  if (!entree) throw new Error("index.html : script d'entrée introuvable");
  const modeles = Object.entries(cadres)
    .map(([langue, corps]) => `<template id="cadre-${langue}" data-cadre-prerendu>${corps}</template>`)
    .join("\n    ");
  return html
    .replace(entree[0], "")
    .replace(ancre, `${ancre}\n    ${modeles}\n    <script src="/${scriptChoix}" data-entree="${entree[1]}"></script>`);
}

/** The frame in each language, rendered from the sources under `racine`. */
export async function rendreCadres(racine) {
  const serveur = await createServer({
    root: racine,
    configFile: false,
    // The client build already prints the compiler's warnings once.
    plugins: [svelte({ configFile: false, onwarn: () => {} })],
    server: { middlewareMode: true, hmr: false, watch: null },
    appType: "custom",
    logLevel: "error",
  });
  try {
    const { render } = await serveur.ssrLoadModule("svelte/server");
    const i18n = await serveur.ssrLoadModule("/src/i18n/index.js");
    const { default: App } = await serveur.ssrLoadModule("/src/App.svelte");
    const scenes = await serveur.ssrLoadModule("/src/features/scenes/scenes.js");
    const etat = scenes.etatInitial();
    etat.scenes = etat.scenes.map((scene, i) => ({ ...scene, id: i === 0 ? ID_SCENE_CADRE : `${ID_SCENE_CADRE}_${i}` }));
    etat.sceneActiveId = ID_SCENE_CADRE;
    scenes.scenesStore.set(etat);
    const cadres = {};
    for (const langue of i18n.LANGUES) {
      i18n.langueStore.set(langue);
      cadres[langue] = nettoyerRendu(render(App).body);
    }
    return cadres;
  } finally {
    await serveur.close();
  }
}

export function cadrePrerendu() {
  let racine = process.cwd();
  return {
    name: "kivo-cadre-prerendu",
    apply: "build",
    configResolved(config) {
      racine = config.root;
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: SCRIPT_CHOIX, source: fs.readFileSync(path.join(racine, SOURCE_CHOIX)) });
    },
    transformIndexHtml: {
      order: "post",
      async handler(html, ctx) {
        if (path.basename(ctx.filename) !== "index.html") return html;
        return insererCadres(html, await rendreCadres(racine), SCRIPT_CHOIX);
      },
    },
  };
}
