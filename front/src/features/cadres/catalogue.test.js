import { describe, expect, it } from "vitest";
import { CATALOGUE_CADRES, categoriesCadres, resoudreStyleCadre, trouverCadre } from "./catalogue.js";

describe("frame catalogue", () => {
  it("holds 32 styles with unique ids; only arrondis, carre and automnal take the record's colours", () => {
    expect(CATALOGUE_CADRES).toHaveLength(32);
    expect(new Set(CATALOGUE_CADRES.map((e) => e.id)).size).toBe(32);
    expect(CATALOGUE_CADRES.filter((e) => e.personnalisable).map((e) => e.id)).toEqual(["arrondis", "carre", "automnal"]);
    expect(CATALOGUE_CADRES.filter((e) => e.variantes === null).map((e) => e.id)).toEqual(["arrondis", "carre"]);
  });

  it("lists the 19 categories once each, in code-unit order", () => {
    expect(categoriesCadres()).toEqual([
      "art-deco", "bd", "cinema", "culture-jp", "cyberspace", "espace", "festif", "geometrique", "minimaliste", "musique",
      "nature", "neon", "retro-gaming", "romantique", "saisonnier", "scifi", "tactical", "tribal", "vaporwave",
    ]);
  });

  it.each([["pink-story", undefined], ["__proto__", undefined], ["constructor", undefined], [42, undefined]])("trouverCadre(%s) finds nothing", (id, attendu) => {
    expect(trouverCadre(id)).toBe(attendu);
  });

  it.each([
    ["pink-story", { id: "story", variante: "pink" }],
    ["yellow-story", { id: "story", variante: "yellow" }],
    ["story", { id: "story", variante: null }],
    ["__proto__", { id: "__proto__", variante: null }],
  ])("resoudreStyleCadre(%s)", (style, attendu) => {
    expect(resoudreStyleCadre(style)).toEqual(attendu);
  });
});
