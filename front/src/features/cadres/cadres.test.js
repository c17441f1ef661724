import { describe, expect, it } from "vitest";
import { AIRE_LUEUR_PAR_TRONCON, balisageCadre, cheminDecoupeCadre, decoupeDeCadre, genererLueurCadre } from "./cadres.js";
import { reglesDeclarees } from "./kit.js";

function svgs(html) {
  const d = document.createElement("div");
  d.innerHTML = html;
  return [...d.querySelectorAll(":scope > svg")];
}

describe("plain frame drawing", () => {
  it("a carre frame of stroke 4 around 100 x 50 sits at (-2, -2), 104 x 54, square", () => {
    const [svg, ...reste] = svgs(balisageCadre({ style: "carre", largeur: 100, hauteur: 50, strokeWidth: 4, idCadre: "w-a b" }));
    expect(reste).toHaveLength(0);
    expect(svg.getAttribute("width")).toBe("104");
    expect(svg.getAttribute("height")).toBe("54");
    expect(svg.getAttribute("viewBox")).toBe("-2 -2 104 54");
    expect(svg.getAttribute("style")).toContain("top:-2px;left:-2px");
    const rect = svg.querySelector("rect");
    expect(rect.getAttribute("rx")).toBe("0");
    expect(rect.getAttribute("stroke")).toBe("url(#grad-cadre-w-a-b-carre)");
  });

  it.each([
    ["red", "#00ff00", "#ffffff", "#00ff00"],
    ["#fff", undefined, "#ffffff", "#000000"],
    ["#A0b1C2", "bleu", "#A0b1C2", "#A0b1C2"],
    ['#ffffff"><script>', "#000000", "#ffffff", "#000000"],
  ])("colours %s / %s fall back to checked values", (couleur, couleurFin, debut, fin) => {
    const [svg] = svgs(balisageCadre({ style: "arrondis", couleur, couleurFin }));
    const stops = [...svg.querySelectorAll("stop")].map((s) => s.getAttribute("stop-color"));
    expect(stops).toEqual([debut, fin]);
    expect(svg.querySelector("rect").getAttribute("rx")).toBe("8");
    expect(svg.querySelector("script")).toBeNull();
  });

  it("an unknown style draws nothing; the glow follows animationBordure except for tribal styles", () => {
    expect(balisageCadre({ style: "inconnu" })).toBe("");
    expect(svgs(balisageCadre({ style: "carre", animationBordure: true, idCadre: "x" }))).toHaveLength(2);
    expect(svgs(balisageCadre({ style: "scorpion-rouge", animationBordure: true }))).toHaveLength(1);
  });
});

describe("frame clip paths", () => {
  it.each([
    ["carre", 100, 50, 4, null],
    ["inconnu", 100, 50, 4, null],
    ["pixel-retro", 100, 50, 4, null],
    ["arrondis", 20, 20, 4, "path('M 5 0 L 15 0 Q 20 0 20 5 L 20 15 Q 20 20 15 20 L 5 20 Q 0 20 0 15 L 0 5 Q 0 0 5 0 Z')"],
    ["diamond-cut", 200, 100, 4, "path('M 16 0 L 184 0 L 200 16 L 200 84 L 184 100 L 16 100 L 0 84 L 0 16 Z')"],
    ["hexagon", 200, 100, 2, "path('M 12 0 L 188 0 L 200 6 L 200 94 L 188 100 L 12 100 L 0 94 L 0 6 Z')"],
    ["jukebox-neon", 400, 300, 4, "path('M 0 80.00 A 200.00 80.00 0 0 1 400.00 80.00 L 400.00 300.00 L 0 300.00 Z')"],
    ["jukebox-neon", 60, 40, 4, "path('M 0 20.00 A 30.00 20.00 0 0 1 60.00 20.00 L 60.00 40.00 L 0 40.00 Z')"],
  ])("%s on %i x %i stroke %i", (style, w, h, s, attendu) => {
    expect(cheminDecoupeCadre(style, null, w, h, s)).toBe(attendu);
  });

  it("clips only an active frame with a stroke, resolving story ids", () => {
    expect(decoupeDeCadre({ style: "arrondis", actif: true, strokeWidth: 0 }, 100, 100)).toBeNull();
    expect(decoupeDeCadre({ style: "arrondis", actif: false, strokeWidth: 4 }, 100, 100)).toBeNull();
    expect(decoupeDeCadre({ style: "pink-story", actif: true, strokeWidth: 4 }, 100, 100)).toBe(cheminDecoupeCadre("story", "pink", 100, 100, 4));
  });
});

describe("glow moved by SVG animation elements (the dashboard)", () => {
  it("a 100 x 50 box has a dash of 36, a gap of 264 and one lap in 4 s", () => {
    const [svg] = svgs(genererLueurCadre({ style: "carre", largeur: 100, hauteur: 50, idCadre: "w-1" }));
    const chemin = svg.querySelector("path");
    expect(chemin.getAttribute("stroke-dasharray")).toBe("36 264");
    expect(chemin.getAttribute("stroke")).toBe("#67e8f9");
    // One lap in 4 s, in 36 steps of 300 / 36 px; the pulse changes on the same grid.
    const tour = svg.querySelector("animate[attributeName='stroke-dashoffset']");
    const pouls = svg.querySelector("animate[attributeName='opacity']");
    const pas = tour.getAttribute("values").split(";").map(Number);
    expect([tour.getAttribute("calcMode"), tour.getAttribute("dur"), pas.length]).toEqual(["discrete", "4s", 36]);
    expect([pas[0], pas[1], pas[35]]).toEqual([0, -8.333, -291.667]);
    expect(pouls.getAttribute("keyTimes")).toBe(tour.getAttribute("keyTimes"));
    expect(pouls.getAttribute("values").split(";").map(Number)[18]).toBe(1);
    expect(svg.querySelector("filter").id).toBe("anim-glow-w-1");
    expect(svg.outerHTML).not.toContain("animation:");
  });

  it("on a large box the light is the stretch it covers at each step, blurred over that stretch alone", () => {
    const [svg] = svgs(genererLueurCadre({ style: "carre", largeur: 1000, hauteur: 500, idCadre: "cadre-app" }));
    const chemin = svg.querySelector("path");
    expect(chemin.getAttribute("d")).toBe("M 0 0 L 360 0");
    const tour = svg.querySelector("animate[attributeName='d']");
    const pas = tour.getAttribute("values").split(";");
    expect([tour.getAttribute("calcMode"), tour.getAttribute("dur"), pas.length]).toEqual(["discrete", "4s", 36]);
    expect([pas[1], pas[11], pas[35]]).toEqual(["M 83.333 0 L 443.333 0", "M 916.667 0 L 1000 0 L 1000 276.667", "M 0 0 L 276.667 0 M 0 83.333 L 0 0"]);
    const filtre = svg.querySelector("filter");
    expect(["x", "y", "width", "height"].map((a) => filtre.getAttribute(a))).toEqual(["-24", "-24", "408", "48"]);
    for (const a of ["x", "y", "width", "height"]) {
      const zone = filtre.querySelector(`animate[attributeName='${a}']`);
      expect(zone.getAttribute("keyTimes"), a).toBe(tour.getAttribute("keyTimes"));
      expect(zone.getAttribute("values").split(";")[0], a).toBe(filtre.getAttribute(a));
    }
  });
});

describe("glow moved by the compositor (the broadcast page)", () => {
  // The keyframes of the CSS animation `nom`, as declared to the page: [[offset %, declarations]].
  const images = (nom) =>
    [...new RegExp(`^@keyframes ${nom}\\{((?:[\\d.]+%\\{[^}]*\\})*)\\}$`).exec(reglesDeclarees().get(nom))[1].matchAll(/([\d.]+)%\{([^}]*)\}/g)].map((m) => [Number(m[1]), m[2]]);

  it("a 100 x 50 box: a dash of 36 and a gap of 264 running round in 4 s, one step per picture of a sheet that slides under the box", () => {
    const balisage = genererLueurCadre({ style: "carre", largeur: 100, hauteur: 50, idCadre: "w-1", compositeur: true });
    const [svg, ...reste] = svgs(balisage);
    expect(reste).toHaveLength(0);
    expect(svg.querySelector("animate, set, style")).toBeNull();
    // The keyframes are the page's, in one sheet.
    // The window: the box and the light's reach (24 px), the rest of the sheet cut off.
    expect([svg.getAttribute("viewBox"), svg.getAttribute("style")]).toEqual(["-24 -24 148 98", expect.stringContaining("top:-24px;left:-24px;pointer-events:none;overflow:hidden")]);
    const feuille = svg.querySelector("g[style]");
    const [, nom, duree] = /animation:([\w-]+) ([\d.]+)s step-end/.exec(feuille.getAttribute("style"));
    expect(duree).toBe("4");
    expect([...document.head.querySelectorAll("style")].filter((st) => st.textContent.includes(`@keyframes ${nom}{`))).toHaveLength(1);
    const positions = images(nom);
    const photos = [...feuille.children];
    expect([photos.length, positions.length]).toEqual([36, 37]);
    const [filtre, ...autres] = svg.querySelectorAll("filter");
    expect(autres).toHaveLength(0);
    photos.forEach((photo, i) => {
      // During step i the sheet brings picture i onto the box: its light lies where the slide cancels.
      // (in shares of the window, 148 x 98, the root's view box)
      const [, x, y] = /^transform:translate\(([-\d.]+)%,([-\d.]+)%\)$/.exec(positions[i][1]).map(Number);
      expect(positions[i][0], `step ${i}`).toBe(Math.round((100 * i * 1000) / 36) / 1000);
      const [X, Y] = [(-x / 100) * 148 || 0, (-y / 100) * 98 || 0];
      // The stretch the dash covers, back in the box's coordinates: points on its outline.
      const chemin = photo.querySelector("path");
      const pts = [...chemin.getAttribute("d").matchAll(/([-\d.]+) ([-\d.]+)/g)].map((m) => [Number(m[1]) - X, Number(m[2]) - Y]);
      for (const [px, py] of pts) expect([0, 100].includes(Math.round(px * 1000) / 1000) || [0, 50].includes(Math.round(py * 1000) / 1000), `step ${i}: ${px} ${py}`).toBe(true);
      expect(chemin.getAttribute("stroke")).toBe("#67e8f9");
      // Every step blurred by the one filter, over its own stretch and the light's reach (24 px).
      expect(photo.getAttribute("filter")).toBe(`url(#${filtre.id})`);
      const etendue = photo.querySelector("rect");
      const [bx, by] = [pts.map(([v]) => v), pts.map(([, v]) => v)];
      const r3 = (v) => Math.round(v * 1000) / 1000;
      expect(["x", "y", "width", "height"].map((a) => Number(etendue.getAttribute(a))), `step ${i}`).toEqual(
        [Math.min(...bx) + X - 24, Math.min(...by) + Y - 24, Math.max(...bx) - Math.min(...bx) + 48, Math.max(...by) - Math.min(...by) + 48].map(r3),
      );
      expect(etendue.getAttribute("fill")).toBe("none");
    });
    // The dash of 36 moves 300 / 36 a step; the last step wraps round the start
    // (at its picture's place, 23 windows right and 12 down).
    const d = (i) => photos[i].querySelector("path").getAttribute("d");
    expect([d(0), d(1), d(35)]).toEqual(["M 0 0 L 36 0", "M 156.333 0 L 192.333 0", "M 3404 1176 L 3431.667 1176 M 3404 1184.333 L 3404 1176"]);
    expect(["x", "y", "width", "height"].map((a) => filtre.getAttribute(a))).toEqual(["0%", "0%", "100%", "100%"]);
    // The pulse on the same grid, brightest half-way.
    expect(photos.map((p) => Number(p.querySelector("path").getAttribute("stroke-opacity"))).filter((_, i) => i % 9 === 0)).toEqual([0.4, 0.7, 1, 0.7]);
    // Pictures lie a whole window apart: one shows at a time.
    const places = positions.slice(0, 36).map(([, v]) => v);
    expect(new Set(places).size).toBe(36);
    // Each picture lies next to the one before, in the way its stretch runs
    // (right along the top and bottom, down along the sides).
    const cases = places.map((v) => /translate\(([-\d.]+)%,([-\d.]+)%\)/.exec(v).slice(1).map((k) => -Number(k) / 100 || 0));
    const debout = photos.map((p) => {
      const r = p.querySelector("rect");
      return Number(r.getAttribute("height")) > Number(r.getAttribute("width"));
    });
    cases.slice(1).forEach(([c, r], i) => expect([c - cases[i][0], r - cases[i][1]], `step ${i + 1}`).toEqual(debout[i + 1] ? [0, 1] : [1, 0]));
    expect(debout.filter(Boolean).length).toBeGreaterThan(4);
  });

  it("on a large box the light is the stretch it covers at each step, blurred over that stretch alone, shown during its step only", () => {
    const [w, h] = [1000, 500];
    expect(w * h).toBeGreaterThanOrEqual(AIRE_LUEUR_PAR_TRONCON);
    const balisage = genererLueurCadre({ style: "carre", largeur: w, hauteur: h, idCadre: "cadre-app", compositeur: true });
    const [svg] = svgs(balisage);
    expect(svg.querySelector("animate, set")).toBeNull();
    const pas = [...svg.querySelectorAll(":scope > g")];
    expect(pas).toHaveLength(36);
    // Dash 360 of a 3000 lap, moving 3000 / 36 a step: step 11 turns the first corner.
    const d = (i) => pas[i].querySelector("path").getAttribute("d");
    expect(pas[0].querySelector("path").getAttribute("stroke-dasharray")).toBeNull();
    expect([d(0), d(1), d(11), d(35)]).toEqual(["M 0 0 L 360 0", "M 83.333 0 L 443.333 0", "M 916.667 0 L 1000 0 L 1000 276.667", "M 0 0 L 276.667 0 M 0 83.333 L 0 0"]);
    pas.forEach((g, i) => {
      const [, nom, duree] = /animation:([\w-]+) ([\d.]+)s step-end/.exec(g.getAttribute("style"));
      expect(g.getAttribute("style")).toMatch(/^opacity:0;/);
      expect(duree).toBe("4");
      // Opaque from the start of its step to the start of the next, transparent otherwise.
      const allume = images(nom).filter(([o, v]) => o < 100 && v === "opacity:1").map(([o]) => o);
      expect(allume, `step ${i}`).toEqual([Math.round((100 * i * 1000) / 36) / 1000]);
    });
    // One filter for every step, over each step's own box: step 0 the dash
    // from (0, 0) to (360, 0) and 24 px of reach on every side.
    const filtres = svg.querySelectorAll("filter");
    expect(filtres).toHaveLength(1);
    expect(pas.every((g) => g.querySelector("[filter]").getAttribute("filter") === `url(#${filtres[0].id})`)).toBe(true);
    expect(["x", "y", "width", "height"].map((a) => pas[0].querySelector("rect").getAttribute(a))).toEqual(["-24", "-24", "408", "48"]);
  });

  it("is empty for a box without size", () => {
    expect(genererLueurCadre({ style: "carre", largeur: 0, hauteur: 50 })).toBe("");
    expect(genererLueurCadre({ style: "carre", largeur: NaN, hauteur: 50 })).toBe("");
  });
});
