// The window-to-window route of the overlays, on both sides of the broadcast.
import { writable } from "svelte/store";
import { afterEach, expect, it } from "vitest";
import { fauxWebKit, messages } from "../../lib/faux-webkit.js";
import { synchroniserEntreFenetres } from "./sync-fenetre.js";

afterEach(() => delete window.webkit);

it("the dashboard emits each value, shaped; the preview window hands each payload on", async () => {
  const post = fauxWebKit(() => null);
  const source = writable(1);
  const arret = synchroniserEntreFenetres({ evenement: "x:sync", source, forme: (v) => ({ v }), recevoir: () => {}, diffusion: false });
  source.set(2);
  arret();
  source.set(3);
  await Promise.resolve(); // calls leave at the end of the task
  expect(messages(post).map((m) => m.args.charge)).toEqual([{ v: 1 }, { v: 2 }]);

  const recus = [];
  const arretPage = synchroniserEntreFenetres({ evenement: "x:sync", source, recevoir: (c) => recus.push(c), diffusion: true });
  window.__KIVO__.recevoir("x:sync", { a: 1 });
  arretPage();
  window.__KIVO__.recevoir("x:sync", { a: 2 });
  expect(recus).toEqual([{ a: 1 }]);
});

it("outside the application neither side fails", () => {
  expect(synchroniserEntreFenetres({ evenement: "x:sync", source: writable(1), recevoir: () => {}, diffusion: true })).toBeUndefined();
  expect(() => synchroniserEntreFenetres({ evenement: "x:sync", source: writable(1), recevoir: () => {}, diffusion: false })()).not.toThrow();
});
