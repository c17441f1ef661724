import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import Differe from "./Differe.svelte";
import Sonde from "./__fixtures__/Sonde.svelte";

const attendreImage = () => new Promise((r) => setTimeout(r, 40));

describe("a part of the page loaded after the first frame", () => {
  let cible;
  afterEach(() => cible?.remove());

  it("loads nothing before the frame, then mounts the component with its properties", async () => {
    cible = document.body.appendChild(document.createElement("div"));
    const charger = vi.fn(async () => ({ default: Sonde }));
    const vue = mount(Differe, { target: cible, props: { charger, proprietes: { texte: "arrivé" } } });
    flushSync();
    expect(charger).not.toHaveBeenCalled();
    expect(cible.textContent).toBe("");
    await attendreImage();
    flushSync();
    expect(charger).toHaveBeenCalledTimes(1);
    expect(cible.querySelector("[data-sonde]").textContent).toBe("arrivé");
    unmount(vue);
  });

  it("mounts nothing once destroyed, and a failed load only writes to the console", async () => {
    cible = document.body.appendChild(document.createElement("div"));
    const erreur = vi.spyOn(console, "error").mockImplementation(() => {});
    const tardif = mount(Differe, { target: cible, props: { charger: async () => ({ default: Sonde }) } });
    unmount(tardif);
    const echoue = mount(Differe, { target: cible, props: { charger: async () => Promise.reject(new Error("réseau")) } });
    await attendreImage();
    flushSync();
    expect(cible.querySelector("[data-sonde]")).toBeNull();
    expect(erreur).toHaveBeenCalledTimes(1);
    unmount(echoue);
    erreur.mockRestore();
  });
});
