// @vitest-environment node
// The server renderer runs as it does in the build: in Node, without a DOM.
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { ID_SCENE_CADRE, insererCadres, rendreCadres } from "./vite-cadre-prerendu.mjs";

const RACINE = fileURLToPath(new URL("..", import.meta.url));

describe("the frame rendered at build time", () => {
  it("is the real frame in each language, without hydration marks, a time or an id of its own", async () => {
    const cadres = await rendreCadres(RACINE);
    expect(Object.keys(cadres)).toEqual(["fr", "en"]);
    // The same sources build the same page.
    expect(await rendreCadres(RACINE)).toEqual(cadres);
    for (const [langue, connexions] of [["fr", "Connexions"], ["en", "Connections"]]) {
      const html = cadres[langue];
      for (const classe of ["dashboard", "topbar", "sidebar", "main-content"]) expect(html).toMatch(new RegExp(`class="[^"]*\\b${classe}\\b`));
      expect(html).toContain(`>${connexions}<`);
      expect(html).not.toContain("<!--");
      // The clock keeps its place, hidden until the view has the real time.
      expect(html).toMatch(/class="horloge en-attente/);
      expect(html).toContain(`data-scene-id="${ID_SCENE_CADRE}"`);
    }
  }, 60000);
});

describe("index.html with the frames", () => {
  const page = `<html><head>
    <script type="module" crossorigin src="/assets/dashboard-ab12.js"></script>
    <link rel="stylesheet" href="/assets/dashboard-cd34.css">
  </head><body>
    <div id="app"></div>
  </body></html>`;

  it("puts each frame in a template after #app and hands the entry to the choosing script", () => {
    const html = insererCadres(page, { fr: "<p>Bonjour</p>", en: "<p>Hello</p>" }, "assets/choix.js");
    expect(html).not.toContain('type="module"');
    expect(html).toContain('<link rel="stylesheet" href="/assets/dashboard-cd34.css">');
    const apres = html.slice(html.indexOf('<div id="app"></div>'));
    expect(apres).toMatch(
      /^<div id="app"><\/div>\s*<template id="cadre-fr" data-cadre-prerendu><p>Bonjour<\/p><\/template>\s*<template id="cadre-en" data-cadre-prerendu><p>Hello<\/p><\/template>\s*<script src="\/assets\/choix.js" data-entree="\/assets\/dashboard-ab12.js"><\/script>/,
    );
  });

  it.each([
    ["#app", page.replace('<div id="app"></div>', "")],
    ["the entry", page.replace(/<script[^]*?<\/script>/, "")],
  ])("fails the build without %s", (_manque, html) => {
    expect(() => insererCadres(html, { fr: "" }, "assets/choix.js")).toThrow(/introuvable/);
  });
});
