// The classic script that shows the prerendered frame and starts the modules,
// run as the page runs it: in a document of its own, with scripts enabled.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { describe, expect, it } from "vitest";

const SOURCE = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "cadre-prerendu.js"), "utf8");

function page(kivo) {
  const dom = new JSDOM(
    `<!doctype html><html lang="fr"><head></head><body><div id="app"></div>
    <template id="cadre-fr" data-cadre-prerendu><div class="dashboard">Connexions</div></template>
    <template id="cadre-en" data-cadre-prerendu><div class="dashboard">Connections</div></template></body></html>`,
    { runScripts: "dangerously", pretendToBeVisual: true, url: "http://127.0.0.1/" },
  );
  const { window } = dom;
  // What the shell's document-start script hands the page.
  if (kivo !== undefined) window.__KIVO__ = Object.freeze(kivo);
  const script = window.document.createElement("script");
  script.dataset.entree = "/assets/dashboard-abc.js";
  script.textContent = SOURCE;
  window.document.body.append(script);
  const entrees = () => [...window.document.head.querySelectorAll("script[type=module]")].map((s) => s.getAttribute("src"));
  return { window, app: window.document.getElementById("app"), entrees };
}

const image = (window) => new Promise((r) => window.requestAnimationFrame(() => r()));

describe("prerendered frame at page load", () => {
  it.each([
    ["fr", "Connexions"],
    ["en", "Connections"],
  ])("with %s last shown, paints that frame and starts the modules once, at its first frame", async (langue, texte) => {
    const { window, app, entrees } = page({ fenetre: "main", langueCadre: langue });
    expect(app.textContent).toBe(texte);
    expect(window.document.documentElement.lang).toBe(langue);
    // The templates stay whole for the view's entry to drop.
    expect(window.document.getElementById(`cadre-${langue}`).content.textContent).toBe(texte);
    expect(entrees()).toEqual([]);
    await image(window);
    expect(entrees()).toEqual(["/assets/dashboard-abc.js"]);
    await new Promise((r) => window.setTimeout(r, 150));  // the no-frame fallback finds it started
    expect(entrees()).toEqual(["/assets/dashboard-abc.js"]);
    window.close();
  });

  it.each([
    ["no shell (a plain browser)", undefined],
    ["no saved language (first start)", { fenetre: "main" }],
    ["a language without a frame", { fenetre: "main", langueCadre: "de" }],
    ["a value that is no language", { fenetre: "main", langueCadre: "cadre-fr" }],
    ["a value that is no text", { fenetre: "main", langueCadre: ["fr"] }],
  ])("with %s shows nothing early and starts the modules at once", (_cas, kivo) => {
    const { window, app, entrees } = page(kivo);
    expect(app.children).toHaveLength(0);
    expect(window.document.documentElement.lang).toBe("fr");
    expect(entrees()).toEqual(["/assets/dashboard-abc.js"]);
    window.close();
  });
});
