import { describe, expect, it } from "vitest";
import { importsTransitifs, lignesAjoutees } from "./vite-imports-directs.mjs";

// entry -> a -> b -> c, entry -> d -> b (a diamond), c -> a (a cycle back).
const paquet = {
  "assets/entree.js": { imports: ["assets/a.js", "assets/d.js"] },
  "assets/a.js": { imports: ["assets/b.js"] },
  "assets/b.js": { imports: ["assets/c.js"] },
  "assets/c.js": { imports: ["assets/a.js"] },
  "assets/d.js": { imports: ["assets/b.js"] },
  "pages/ailleurs.js": { imports: ["assets/b.js"] },
};

describe("direct imports of an entry", () => {
  it("reaches every chunk once through diamonds and cycles", () => {
    expect(importsTransitifs(paquet, "assets/entree.js")).toEqual(["assets/a.js", "assets/b.js", "assets/c.js", "assets/d.js"]);
  });

  it.each([
    ["assets/entree.js", ['import"./b.js";', 'import"./c.js";']],
    ["pages/ailleurs.js", ['import"../assets/c.js";', 'import"../assets/a.js";']],
    ["assets/d.js", ['import"./c.js";', 'import"./a.js";']],
    ["assets/b.js", ['import"./a.js";']],
  ])("adds to %s only what it does not import itself, as relative paths", (entree, attendu) => {
    expect(lignesAjoutees(paquet, entree)).toEqual(attendu);
  });
});
