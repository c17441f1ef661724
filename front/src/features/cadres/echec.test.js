// A generator that throws loses its own frame only.
import { expect, it, vi } from "vitest";

vi.mock("./festifs.js", () => ({
  GENERATEURS_FESTIFS: {
    "jukebox-neon": () => {
      throw new Error("panne");
    },
  },
}));

it("a throwing generator draws nothing, the glow and the other styles still draw", async () => {
  const { balisageCadre } = await import("./cadres.js");
  const erreur = vi.spyOn(console, "error").mockImplementation(() => {});
  const m = balisageCadre({ style: "jukebox-neon", largeur: 200, hauteur: 100, animationBordure: true, idCadre: "w-1" });
  expect(m).toContain("anim-glow-w-1-anim");
  expect(m.match(/<svg /g)).toHaveLength(1);
  expect(balisageCadre({ style: "hexagon", largeur: 200, hauteur: 100 })).toContain("<svg ");
  expect(erreur).toHaveBeenCalled();
  erreur.mockRestore();
});
