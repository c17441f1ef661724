// The numeric-pad card in jsdom: what a bank shows and keeps, imports
// through the card (refused formats, the process's refusal), and the test
// and delete buttons of a key.
import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ stock: {}, ecrits: [], imports: [], refus: null }));
vi.mock("../reglages/reglages.js", async (original) =>
  (await import("../reglages/reglages-factices.js")).reglagesFactices(await original(), h),
);
vi.mock("../notifications/notifications.js", () => ({ notifier: vi.fn() }));
vi.mock("../../lib/coquille.js", async (original) => ({
  ...(await original()),
  invoke: vi.fn(async (cmd, args) => {
    h.imports.push([cmd, args]);
    if (h.refus) throw h.refus;
    return cmd === "lecteur_musique_importer" ? { nom_unique: "son-unique.mp3" } : "copie-unique.png";
  }),
}));

const p = await import("./pad-numerique.js");
const { notifier } = await import("../notifications/notifications.js");
const { langueStore } = await import("../../i18n/index.js");
const { default: PadNumerique } = await import("./PadNumerique.svelte");

let vue = null;
let fichier = null;
function monter() {
  vue = mount(PadNumerique, { target: document.body, props: { choisir: async () => fichier } });
  flushSync();
}
const touche = (code) => document.querySelector(`[data-touche="${code}"]`);
const bouton = (code, action) => touche(code).querySelector(`[data-action="${action}"]`);
async function importer(code, chemin) {
  fichier = chemin;
  vi.mocked(notifier).mockClear();
  bouton(code, "importer").click();
  await vi.waitFor(() => expect(notifier).toHaveBeenCalled());
  flushSync();
}

beforeEach(() => {
  h.stock = {};
  h.ecrits = [];
  h.imports = [];
  h.refus = null;
  langueStore.set("fr");
  p.padNumeriqueStore.set(p.configPadDefaut());
  p.arreterPad();
  vi.mocked(notifier).mockClear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("the numeric-pad card", () => {
  it("a picture imported in bank 2 stays in bank 2, is saved, and its test button shows it on stream", async () => {
    monter();
    document.querySelector('[data-plage="1"]').click();
    flushSync();
    await importer("Numpad7", "/home/moi/logo.png");
    expect(h.imports).toEqual([["importer_media", { cheminSource: "/home/moi/logo.png" }]]);
    expect(vi.mocked(notifier).mock.calls[0].slice(1)).toEqual(["succes", 2000]);
    expect(h.ecrits.at(-1)[p.CLE_CONFIG_PAD].touches.Numpad7_1).toMatchObject({
      mediaType: "image",
      mediaUrl: "copie-unique.png",
      actif: true,
    });
    expect(touche("Numpad7").textContent).toContain("🖼️");

    document.querySelector('[data-plage="0"]').click();
    flushSync();
    expect(bouton("Numpad7", "tester")).toBeNull();
    document.querySelector('[data-plage="1"]').click();
    flushSync();

    vi.useFakeTimers();
    bouton("Numpad7", "tester").click();
    expect(get(p.mediaEnLecturePad)).toMatchObject({ type: "image", url: "copie-unique.png" });
    vi.advanceTimersByTime(5000);
    expect(get(p.mediaEnLecturePad)).toBeNull();
  });

  it("a format the imports refuse sends nothing; a refused import says why and assigns nothing", async () => {
    monter();
    await importer("Numpad1", "/home/moi/dessin.svg");
    expect(h.imports).toEqual([]);
    expect(vi.mocked(notifier).mock.calls[0]).toEqual(["Format non supporté", "erreur", 2500]);

    h.refus = "Fichier introuvable";
    await importer("Numpad1", "/home/moi/son.mp3");
    expect(h.imports.map(([c]) => c)).toEqual(["lecteur_musique_importer"]);
    expect(vi.mocked(notifier).mock.calls[0]).toEqual(["Erreur import: Fichier introuvable", "erreur", 3000]);
    expect(p.obtenirInfoTouche("Numpad1", 0)?.actif ?? false).toBe(false);
    expect(bouton("Numpad1", "tester")).toBeNull();
  });

  it("deleting a key empties it in its bank only", async () => {
    monter();
    await importer("Numpad5", "/home/moi/son.mp3");
    document.querySelector('[data-plage="2"]').click();
    flushSync();
    await importer("Numpad5", "/home/moi/autre.mp3");
    bouton("Numpad5", "supprimer").click();
    flushSync();
    expect(bouton("Numpad5", "tester")).toBeNull();
    expect(p.obtenirInfoTouche("Numpad5", 0)).toMatchObject({ mediaType: "audio", mediaUrl: "son-unique.mp3", actif: true });
  });
});
