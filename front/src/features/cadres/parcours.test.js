import { describe, expect, it } from "vitest";
import { contourArche, contourArrondi, contourBoucles, contourChanfrein } from "./kit.js";
import { deplacer, polylignes, tiretSur } from "./parcours.js";

const longueur = (dd) => polylignes(dd).reduce((t, p) => t + p.cumul.at(-1), 0);
// The length a path's dash stretches add up to.
const couvert = (d) => longueur(d.replace(/M/g, " M"));

describe("outlines walked by length", () => {
  it.each([
    ["rectangle", "M 0 0 L 100 0 L 100 50 L 0 50 Z", 300],
    ["H and V", "M 0 0 H 100 V 50 H 0 Z", 300],
    ["chamfer", contourChanfrein(100, 50, 10), 2 * (80 + 30) + 4 * Math.hypot(10, 10)],
    // Quadratic corners of 8 on a 100 x 50 box: 4 curves of about 12.9 each.
    ["rounded", contourArrondi(100, 50, 8), 2 * (84 + 34) + 4 * 12.99],
    // A half ellipse of 50 x 20 over a 100 x 60 box (Ramanujan's perimeter / 2).
    ["arch", contourArche(100, 60, 20), 40 + 100 + 40 + Math.PI * (3 * 70 - Math.sqrt((3 * 50 + 20) * (50 + 3 * 20))) / 2],
  ])("%s", (_, dd, attendu) => {
    expect(Math.abs(longueur(dd) - attendu)).toBeLessThan(0.2);
  });

  it("keeps what it read before an unknown command, and drops non-finite points", () => {
    expect(longueur("M 0 0 L 10 0 X 5 L 20 0")).toBe(10);
    expect(polylignes("M 0 0 L NaN 0")).toEqual([]);
    expect(polylignes("")).toEqual([]);
    expect(longueur(contourBoucles(160, 120, 16))).toBeGreaterThan(500);
  });
});

describe("the stretch a dash covers", () => {
  const carre = polylignes("M 0 0 L 100 0 L 100 50 L 0 50 Z");
  it.each([
    // offset, path data, box
    [0, "M 0 0 L 36 0", [0, 0, 36, 0]],
    [-80, "M 80 0 L 100 0 L 100 16", [80, 0, 100, 16]],
    // Across the start of the outline: two stretches, both drawn.
    [-280, "M 0 0 L 16 0 M 0 20 L 0 0", [0, 0, 16, 20]],
    [-300, "M 0 0 L 36 0", [0, 0, 36, 0]],
  ])("offset %d", (decalage, d, boite) => {
    const t = tiretSur(carre, 36, 300, decalage);
    expect(t.d).toBe(d);
    expect(t.boite).toEqual(boite);
    expect(Math.abs(couvert(t.d) - 36)).toBeLessThan(1e-9);
  });

  it("a period longer than the outline leaves steps without light; no dash or outline draws nothing", () => {
    expect(tiretSur(carre, 36, 400, -350)).toEqual({ d: "M 0 0", boite: null });
    expect(tiretSur(carre, 0, 300, 0).d).toBe("M 0 0");
    expect(tiretSur([], 36, 300, 0).d).toBe("M 0 0");
  });
});

describe("moving path data", () => {
  it.each([
    ["M 0 0 L 100 0 L 100 50 Z", 10, -5, "M 10 -5 L 110 -5 L 110 45 Z"],
    ["M 8 0 Q 0 0 0 8 C 1 2 3 4 5 6 H 20 V 30", 1, 2, "M 9 2 Q 1 2 1 10 C 2 4 4 6 6 8 H 21 V 32"],
    // An arc's radii, rotation and flags stay; its end moves.
    ["M 0 20 A 50 20 0 0 1 100 20 Z", 5, 5, "M 5 25 A 50 20 0 0 1 105 25 Z"],
    ["m 0 0 l 10 0", 1, 1, null],
  ])("%s moved by (%d, %d)", (dd, dx, dy, attendu) => {
    expect(deplacer(dd, dx, dy)).toBe(attendu);
  });
});
