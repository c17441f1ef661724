import { get } from "svelte/store";
import { describe, expect, it } from "vitest";
import {
  afficherGuides,
  calculerEchelle,
  cheminTrous,
  clipWidgetDiffusion,
  dessinerGuides,
  extensionDe,
  genreDepot,
  guidesEtat,
  masquerGuides,
  nomFichierDe,
  pasEdition,
  positionDepotCanvas,
  rectanglesTrous,
  widgetDepot,
  widgetsDessines,
} from "./edition.js";

describe("canvas scaling", () => {
  it.each([
    [960, 720, { echelle: 0.5, left: 0, top: 90 }],
    [1920, 1080, { echelle: 1, left: 0, top: 0 }],
    [1000, 270, { echelle: 0.25, left: 260, top: 0 }],
  ])("container %i x %i", (w, h, attendu) => {
    expect(calculerEchelle(w, h)).toEqual(attendu);
  });

  it("keeps the previous placement for an empty container", () => {
    const avant = { echelle: 0.4, left: 3, top: 4 };
    expect(calculerEchelle(0, 500, avant)).toBe(avant);
    expect(calculerEchelle(800, 0, avant)).toBe(avant);
  });
});

describe("drag and resize steps", () => {
  const drag = { mode: "drag", departX: 100, departY: 100, x: 200, y: 100, largeur: 480, hauteur: 270 };
  const resize = { mode: "resize", departX: 100, departY: 100, x: 200, y: 100, largeur: 480, hauteur: 270 };

  it.each([
    ["jitter under the threshold is ignored", drag, 103, 103, 1, null],
    ["coming back near the press point freezes", drag, 101, 99, 1, null],
    ["a move at scale 0.5 counts double", drag, 150, 120, 0.5, { x: 300, y: 140 }],
    ["far past the right edge stops at 1440", drag, 5000, 100, 1, { x: 1440, y: 100 }],
    ["past the top-left stops at 0", drag, -900, -900, 1, { x: 0, y: 0 }],
    ["fractions round to whole pixels", drag, 110.4, 100, 1, { x: 210, y: 100 }],
    ["resize towards the top-left stops at 50 x 30", resize, -2000, -2000, 1, { largeur: 50, hauteur: 30 }],
    ["resize grows by the scaled offset", resize, 140, 110, 0.5, { largeur: 560, hauteur: 290 }],
    ["resize is bounded by the canvas edge", resize, 9000, 9000, 1, { largeur: 1720, hauteur: 980 }],
  ])("%s", (_nom, op, cx, cy, s, attendu) => {
    expect(pasEdition(op, cx, cy, s)).toEqual(attendu);
  });

  it("a widget at x 1900 gets at most 20 px of width, below the minimum", () => {
    expect(pasEdition({ ...resize, x: 1900, y: 0 }, 400, 400, 1)).toEqual({ largeur: 20, hauteur: 570 });
  });
});

describe("OBS holes", () => {
  const w = (id, o) => ({ id, x: 0, y: 0, largeur: 100, hauteur: 100, zIndex: 1, trouObs: false, ...o });

  it("collects visible holes with rounded edges and a missing zIndex as 0", () => {
    const trous = rectanglesTrous([
      w("a", { trouObs: true, x: 10.4, y: 20.6, largeur: 100, hauteur: 50, zIndex: undefined }),
      w("b", { trouObs: true, visible: false }),
      w("c"),
    ]);
    expect(trous).toEqual([{ left: 10, top: 21, right: 110, bottom: 71, zIndex: 0 }]);
  });

  it("cuts disjoint holes with the canvas clockwise and each hole the other way", () => {
    const trous = [
      { left: 10, top: 20, right: 110, bottom: 70, zIndex: 1 },
      { left: 500, top: 500, right: 600, bottom: 600, zIndex: 2 },
    ];
    expect(cheminTrous(trous)).toBe(
      "path('M0,0 L1920,0 L1920,1080 L0,1080 Z M10,20 L10,70 L110,70 L110,20 Z M500,500 L500,600 L600,600 L600,500 Z')",
    );
    expect(cheminTrous([])).toBeNull();
  });

  // Winding number of the path at a point (nonzero rule): 0 means cut out.
  function enroulement(clip, px, py) {
    const d = /path\('(.*)'\)/.exec(clip)[1];
    let total = 0;
    for (const sous of d.split("Z").map((s) => s.trim()).filter(Boolean)) {
      const pts = [...sous.matchAll(/(-?[\d.]+),(-?[\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
      for (let i = 0; i < pts.length; i++) {
        const [x1, y1] = pts[i];
        const [x2, y2] = pts[(i + 1) % pts.length];
        if (y1 <= py && y2 > py && (x2 - x1) * (py - y1) - (px - x1) * (y2 - y1) > 0) total++;
        else if (y1 > py && y2 <= py && (x2 - x1) * (py - y1) - (px - x1) * (y2 - y1) < 0) total--;
      }
    }
    return total;
  }

  it("cuts the union of overlapping holes, the common area included", () => {
    const clip = cheminTrous([
      { left: 100, top: 100, right: 400, bottom: 300, zIndex: 3 },
      { left: 300, top: 200, right: 600, bottom: 500, zIndex: 4 },
    ]);
    for (const [x, y] of [[150, 150], [350, 250], [550, 450], [320, 290]]) expect(enroulement(clip, x, y)).toBe(0);
    for (const [x, y] of [[50, 50], [500, 150], [150, 450], [1000, 900]]) expect(enroulement(clip, x, y)).not.toBe(0);
  });

  it("clips a widget only by the holes above it; holes are never clipped", () => {
    const camera = w("cam", { trouObs: true, zIndex: 3, x: 100, y: 100, largeur: 200, hauteur: 100 });
    const trous = rectanglesTrous([camera]);
    expect(clipWidgetDiffusion(w("chat", { zIndex: 2 }), trous)).toContain("M100,100 L100,200 L300,200 L300,100 Z");
    expect(clipWidgetDiffusion(w("media", { zIndex: 4 }), trous)).toBeNull();
    expect(clipWidgetDiffusion(camera, trous)).toBeNull();
  });

  it("draws visible widgets by zIndex, equal values in list order", () => {
    const liste = [w("a", { zIndex: 2 }), w("b", { zIndex: 1 }), w("c", { zIndex: 2 }), w("d", { visible: false, zIndex: 0 })];
    expect(widgetsDessines(liste).map((x) => x.id)).toEqual(["b", "a", "c"]);
  });
});

describe("alignment guides", () => {
  function fauxContexte() {
    const appels = [];
    const ctx = new Proxy(
      { measureText: (t) => ({ width: t.length * 6 }) },
      {
        get(cible, nom) {
          if (nom in cible) return cible[nom];
          return (...args) => appels.push([nom, ...args]);
        },
        set(cible, nom, valeur) {
          appels.push([`=${String(nom)}`, valeur]);
          return true;
        },
      },
    );
    return { ctx, appels };
  }

  it("shows and hides through the store", () => {
    afficherGuides({ x: 1, y: 2, width: 3, height: 4 });
    expect(get(guidesEtat)).toEqual({ afficherGuides: true, visible: true, widgetRect: { x: 1, y: 2, width: 3, height: 4 } });
    masquerGuides();
    expect(get(guidesEtat)).toEqual({ afficherGuides: true, visible: false, widgetRect: null });
  });

  it.each([
    ["centre x at 963 is centred", { x: 963 - 50, y: 150, width: 100, height: 100 }, true],
    ["centre x at 966 is not", { x: 966 - 50, y: 150, width: 100, height: 100 }, false],
    ["centre y at 537 is centred", { x: 250, y: 537 - 50, width: 100, height: 100 }, true],
  ])("%s", (_n, rect, centre) => {
    const { ctx, appels } = fauxContexte();
    dessinerGuides(ctx, { afficherGuides: true, visible: true, widgetRect: rect }, "CENTRE");
    const couleurs = appels.filter(([n]) => n === "=strokeStyle").map(([, v]) => v);
    expect(couleurs).toContain(centre ? "#FFEE00" : "#00E5FF");
    expect(appels.some(([n, t]) => n === "fillText" && t === "CENTRE")).toBe(centre);
    expect(appels.filter(([n]) => n === "arc")[0][3]).toBe(centre ? 10 : 6);
  });

  it("labels the four distances and draws nothing while hidden", () => {
    const { ctx, appels } = fauxContexte();
    dessinerGuides(ctx, { afficherGuides: true, visible: true, widgetRect: { x: 100.4, y: 50, width: 480, height: 270 } }, "CENTRE");
    const textes = appels.filter(([n]) => n === "fillText").map(([, t, x, y]) => [t, x, y]);
    expect(textes).toEqual([
      ["100 px", 100.4, 18],
      ["1340 px", 580.4, 1062],
      ["50 px", 42, 50],
      ["760 px", 1878, 320],
    ]);
    const vide = fauxContexte();
    dessinerGuides(vide.ctx, { afficherGuides: true, visible: false, widgetRect: null }, "CENTRE");
    expect(vide.appels.map(([n]) => n)).toEqual(["clearRect"]);
  });
});

describe("dropped files", () => {
  it.each([
    ["/home/u/clip.MKV", "mkv", "clip.MKV", null],
    ["C:\\img\\logo.PNG", "png", "logo.PNG", "image"],
    ["/v/film.webm", "webm", "film.webm", "video"],
    ["/sans-extension", "", "sans-extension", null],
    ["/dossier/", "", "média", null],
  ])("%s", (chemin, ext, nom, genre) => {
    expect(extensionDe(chemin)).toBe(ext);
    expect(nomFichierDe(chemin)).toBe(nom);
    expect(genreDepot(chemin)).toBe(genre);
  });

  it("maps a drop position through the device ratio and the stage's box", () => {
    const boite = { left: 100, top: 50, width: 960, height: 540 };
    expect(positionDepotCanvas({ x: 1160, y: 640 }, 2, boite)).toEqual({ x: 960, y: 540 });
    expect(positionDepotCanvas({ x: 100, y: 50 }, undefined, boite)).toEqual({ x: 0, y: 0 });
    expect(positionDepotCanvas({ x: 5, y: 5 }, 1, null)).toEqual({ x: 960, y: 540 });
  });

  it.each([
    [{ x: 960, y: 540 }, { x: 720, y: 405 }],
    [{ x: 0, y: 0 }, { x: 0, y: 0 }],
    [{ x: 1920, y: 1080 }, { x: 1440, y: 810 }],
  ])("places the dropped media widget for %o", (pos, attendu) => {
    const o = widgetDepot({ nomFichier: "logo.PNG", kind: "image", url: "ab.png", ...pos }, true);
    expect(o).toEqual({
      titre: "logo.PNG",
      ...attendu,
      largeur: 480,
      hauteur: 270,
      modeFlottant: true,
      contenu: { kind: "image", cheminAbsolu: "ab.png", nomFichier: "logo.PNG", boucle: true, muet: true, volume: 1 },
    });
  });
});
