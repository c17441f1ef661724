import { describe, expect, it } from "vitest";
import { prochainAffichage } from "./affichage-progressif.js";
import { _oublierEchecsImagesPourTests, OUBLI_ECHEC_MS, imageEchouee, noterEchecImage } from "./images-echouees.js";

const liste = (debut, fin) => Array.from({ length: fin - debut }, (_, i) => ({ cle: `m${debut + i}` }));
const cles = (l) => l.map((m) => m.cle);

// Draws from `affiches` until the list's tail, one step a frame.
function jusquAuBout(affiches, messages, limite, parImage) {
  const etapes = [];
  let courant = affiches;
  for (let n = 0; n < 100; n++) {
    const { liste: suite, fini } = prochainAffichage(courant, messages, limite, parImage);
    etapes.push(cles(suite));
    courant = suite;
    if (fini) return etapes;
  }
  throw new Error("jamais fini");
}

describe("rows drawn a few new ones per frame", () => {
  it.each([
    // [case, drawn, list, limit, per frame, steps]
    ["nothing drawn, no cap (the first draw): the whole tail at once", [], liste(0, 200), 5, Infinity, [["m195", "m196", "m197", "m198", "m199"]]],
    ["nothing drawn, capped: the tail a few a frame", [], liste(0, 200), 5, 2, [["m195", "m196"], ["m195", "m196", "m197", "m198"], ["m195", "m196", "m197", "m198", "m199"]]],
    // A flood that moved past every drawn row: the old rows go, the new tail comes a few a frame.
    ["the list moved past every drawn row", liste(0, 3), liste(300, 500), 4, 2, [["m496", "m497"], ["m496", "m497", "m498", "m499"]]],
    ["few new rows: at once", liste(0, 3), liste(0, 5), 10, 2, [["m0", "m1", "m2", "m3", "m4"]]],
    ["more: a few a frame, the oldest drawn going", liste(0, 3), liste(0, 6), 4, 1, [["m0", "m1", "m2", "m3"], ["m1", "m2", "m3", "m4"], ["m2", "m3", "m4", "m5"]]],
    // The rows between the drawn ones and the tail would never show: skipped.
    ["far behind: straight to the tail's rows", liste(0, 3), liste(0, 100), 3, 2, [["m2", "m97", "m98"], ["m97", "m98", "m99"]]],
    ["no limit: every row", liste(0, 2), liste(0, 4), Infinity, 1, [["m0", "m1", "m2"], ["m0", "m1", "m2", "m3"]]],
    ["the list emptied", liste(0, 3), [], 5, 2, [[]]],
  ])("%s", (_cas, affiches, messages, limite, parImage, etapes) => {
    expect(jusquAuBout(affiches, messages, limite, parImage)).toEqual(etapes);
  });

  it("a removed row goes and a changed record is taken at once, even with no new row allowed", () => {
    const messages = liste(0, 4).filter((m) => m.cle !== "m1");
    messages[0] = { cle: "m0", avatar_url: "https://e/a.png" };
    const { liste: suite, fini } = prochainAffichage(liste(0, 3), messages, 10, 0);
    expect(cles(suite)).toEqual(["m0", "m2"]);
    expect(suite[0]).toBe(messages[0]);
    expect(fini).toBe(false);
    expect(prochainAffichage(suite, messages.slice(0, 2), 10, 0).fini).toBe(true);
  });
});

describe("failed image addresses", () => {
  it("are skipped for a while, then tried again; the record stays bounded", () => {
    _oublierEchecsImagesPourTests();
    noterEchecImage("https://e/1", 1000);
    expect(imageEchouee("https://e/1", 1000 + OUBLI_ECHEC_MS - 1)).toBe(true);
    expect(imageEchouee("https://e/2", 1000)).toBe(false);
    expect(imageEchouee("https://e/1", 1000 + OUBLI_ECHEC_MS)).toBe(false);
    for (let i = 0; i < 600; i++) noterEchecImage(`https://e/n${i}`, 2000);
    expect(imageEchouee("https://e/n0", 2000)).toBe(false);
    expect(imageEchouee("https://e/n599", 2000)).toBe(true);
    _oublierEchecsImagesPourTests();
  });
});
