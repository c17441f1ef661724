// Tests: the settings store replaced by an in-memory record. `etat` holds
// {stock: key -> value, ecrits: the writes in order, lectureEchoue}; each
// suite makes it with vi.hoisted and hands it to vi.mock:
//   vi.mock("../reglages/reglages.js", async (original) =>
//     (await import("../reglages/reglages-factices.js")).reglagesFactices(await original(), h));
import { vi } from "vitest";

export function reglagesFactices(original, etat) {
  return {
    ...original,
    lireReglages: vi.fn(async (cles) => {
      if (etat.lectureEchoue) throw "Magasin illisible";
      const r = {};
      for (const c of cles) if (Object.hasOwn(etat.stock, c)) r[c] = structuredClone(etat.stock[c]);
      return r;
    }),
    ecrireReglages: vi.fn(async (v) => {
      etat.ecrits.push(structuredClone(v));
      Object.assign(etat.stock, structuredClone(v));
    }),
  };
}
