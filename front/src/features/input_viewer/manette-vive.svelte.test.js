// The pad's state as the widget reads it: a press must wake only the readers
// of its own slot, and whatever the wire holds must read as the widget expects.
import { flushSync } from "svelte";
import { afterEach, describe, expect, it } from "vitest";
import { etatManette, etatManetteInitial } from "./input-viewer.js";
import { manette } from "./manette-vive.svelte.js";

const pad = (appuyes = [], extra = {}) => ({
  connectee: true,
  id: "Xbox Wireless Controller",
  vendor_id: 1118,
  boutons: Array.from({ length: 20 }, (_, i) => appuyes.includes(i)),
  axes: Array(6).fill(0),
  ...extra,
});

afterEach(() => etatManette.set(etatManetteInitial()));

describe("gamepad state read per slot", () => {
  it("a press and its release wake the readers of that slot only", () => {
    etatManette.set(pad());
    const reveils = { slot0: 0, slot3: 0, nbBoutons: 0, axe0: 0, id: 0 };
    const lire = { slot0: () => manette.boutons[0], slot3: () => manette.boutons[3], nbBoutons: () => manette.boutons.length, axe0: () => manette.axes[0], id: () => manette.id };
    const arret = $effect.root(() => {
      for (const [nom, f] of Object.entries(lire)) $effect(() => { f(); reveils[nom]++; });
    });
    flushSync();
    for (const k of Object.keys(reveils)) reveils[k] = 0;
    etatManette.set(pad([0]));
    flushSync();
    etatManette.set(pad());
    flushSync();
    // The same state again, as a new object: nothing moves.
    etatManette.set(pad());
    flushSync();
    expect(reveils).toEqual({ slot0: 2, slot3: 0, nbBoutons: 0, axe0: 0, id: 0 });
    arret();
  });

  it.each([
    ["no state", null, { connectee: false, id: "", vendor_id: undefined, boutons: [], axes: [] }],
    ["a text instead of a state", "Pad", { connectee: false, id: "", vendor_id: undefined, boutons: [], axes: [] }],
    [
      "members of the wrong type",
      { connectee: "oui", id: 42, vendor_id: "1118", boutons: [1, true, "x", null], axes: ["0.5", null, "a", -1] },
      { connectee: false, id: "42", vendor_id: undefined, boutons: [false, true, false, false], axes: [0.5, 0, 0, -1] },
    ],
    ["lists that are not lists", { connectee: true, id: "P", boutons: { 0: true }, axes: "0" }, { connectee: true, id: "P", vendor_id: undefined, boutons: [], axes: [] }],
  ])("%s", (_, etat, attendu) => {
    etatManette.set(pad([1, 2]));
    etatManette.set(etat);
    expect($state.snapshot(manette)).toEqual(attendu);
  });

  it("follows a pad with fewer buttons, then more, slot by slot", () => {
    etatManette.set(pad([0, 19]));
    etatManette.set({ connectee: true, id: "Retro", boutons: [false, true], axes: [0, 0] });
    expect([manette.boutons.length, manette.boutons[19], [...manette.boutons]]).toEqual([2, undefined, [false, true]]);
    etatManette.set(pad([19]));
    expect([manette.boutons.length, manette.boutons[0], manette.boutons[1], manette.boutons[19]]).toEqual([20, false, false, true]);
  });
});
