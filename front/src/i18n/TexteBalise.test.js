import { flushSync, mount, unmount } from "svelte";
import { describe, expect, it, vi } from "vitest";

vi.mock("../lib/coquille.js", () => ({ chargerMagasin: async () => ({}) }));

import { langueStore } from "./index.js";
import TexteBalise from "./TexteBalise.svelte";

describe("TexteBalise", () => {
  it("draws the dictionary's <strong> as an element and a parameter's markup as text", () => {
    langueStore.set("fr");
    const cible = document.createElement("p");
    const vue = mount(TexteBalise, { target: cible, props: { cle: "guideDemarrage.connexionsTexte3" } });
    flushSync();
    expect(cible.querySelector("strong")?.textContent).toBe("Important :");
    unmount(vue);

    const autre = document.createElement("p");
    const v2 = mount(TexteBalise, {
      target: autre,
      props: { cle: "notifications.mediaImporte", valeurs: { nom: "<strong>x</strong><img src=y onerror=alert(1)>" } },
    });
    flushSync();
    expect(autre.querySelector("strong, img")).toBeNull();
    expect(autre.textContent).toBe("Média importé : <strong>x</strong><img src=y onerror=alert(1)>");
    unmount(v2);
  });
});
