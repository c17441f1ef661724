import { get } from "svelte/store";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { langueStore } from "../../i18n/index.js";
import { notifications, _reinitialiserPourTests as viderNotifications } from "../notifications/notifications.js";
import { choisirDepot, depotEnAttente, importerDepotFichiers, oublierDepot } from "./depot.js";
import { choisirMedia, compterSegmentsLss, patchBoutonSon, patchVolume, reglagesAsl } from "./options.js";
import { dragDropActif, etatInitial, sceneActive, scenesStore } from "./scenes.js";

beforeEach(() => {
  langueStore.set("fr");
  scenesStore.set(etatInitial());
  viderNotifications();
  oublierDepot();
  dragDropActif.set(true);
});

describe("media pick", () => {
  const facilites = (chemin, importer = vi.fn(async () => "0123.mp4")) => ({
    ouvrir: vi.fn(async () => chemin),
    message: vi.fn(async () => null),
    importer,
  });

  it("refuses .MKV with a warning naming mkv and imports nothing", async () => {
    const f = facilites("/v/film.MKV");
    expect(await choisirMedia(f)).toBeNull();
    expect(f.importer).not.toHaveBeenCalled();
    expect(f.message).toHaveBeenCalledTimes(1);
    expect(f.message.mock.calls[0][0]).toContain(".mkv");
    expect(f.message.mock.calls[0][1].genre).toBe("avertissement");
  });

  it.each([
    ["/v/Clip.MP4", { url: "0123.mp4", kind: "video", nomFichier: "Clip.MP4" }],
    ["C:\\img\\logo.png", { url: "0123.mp4", kind: "image", nomFichier: "logo.png" }],
  ])("imports %s", async (chemin, attendu) => {
    const f = facilites(chemin);
    expect(await choisirMedia(f)).toEqual(attendu);
    expect(f.importer).toHaveBeenCalledWith(chemin);
  });

  it("a cancelled dialog or a refused import gives nothing; the refusal reaches the user", async () => {
    expect(await choisirMedia(facilites(null))).toBeNull();
    const signaler = vi.fn();
    const refus = "Commande « importer_media » pas encore disponible";
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await choisirMedia(facilites("/a.png", async () => Promise.reject(refus)), signaler)).toBeNull();
    expect(signaler).toHaveBeenCalledWith(refus);
  });
});

describe("sound and splits", () => {
  it.each([
    [{ muet: true, volume: 0 }, { muet: false, volume: 1 }],
    [{ muet: true, volume: 0.4 }, { muet: false, volume: 0.4 }],
    [{ muet: false, volume: 0.7 }, { muet: true }],
  ])("sound button on %o", (contenu, patch) => {
    expect(patchBoutonSon(contenu)).toEqual(patch);
  });

  it("the slider at 0 mutes", () => {
    expect(patchVolume("0")).toEqual({ volume: 0, muet: true });
    expect(patchVolume("0.35")).toEqual({ volume: 0.35, muet: false });
  });

  it("counts segment entries, ignoring case and <Segments>", () => {
    const lss = `<Run><Segments>${"<Segment>x</Segment>".repeat(10)}<segment\n a/><SEGMENT>y</SEGMENT></Segments></Run>`;
    expect(compterSegmentsLss(lss)).toBe(12);
  });

  it("reads the script's automatic actions, missing entries true", () => {
    expect(reglagesAsl([{ id: "start", value: false }, { id: "reset", value: true }])).toEqual({ start: false, split: true, reset: true });
  });
});

describe("dropped file", () => {
  const texteNotifs = () => get(notifications).map((n) => [n.type, n.message]);

  it("an unsupported file is refused, nothing is imported, drop mode disarmed", async () => {
    const importer = vi.fn();
    await importerDepotFichiers({ type: "drop", chemins: ["/v/clip.MKV"], position: { x: 1, y: 1 } }, { importer });
    expect(importer).not.toHaveBeenCalled();
    expect(texteNotifs()).toEqual([["erreur", "Format non supporté (images et vidéos uniquement)"]]);
    expect(get(dragDropActif)).toBe(false);
  });

  it("a refused import shows the process's text and leaves the scene unchanged", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const avant = get(scenesStore);
    await importerDepotFichiers(
      { type: "drop", chemins: ["/img/logo.PNG"], position: null },
      { importer: async () => Promise.reject("Commande « importer_media » pas encore disponible") },
    );
    expect(get(scenesStore)).toBe(avant);
    expect(get(depotEnAttente)).toBeNull();
    expect(texteNotifs()[0][1]).toContain("pas encore disponible");
    expect(get(dragDropActif)).toBe(false);
  });

  it("an imported drop waits for the choice, then becomes a floating media widget", async () => {
    await importerDepotFichiers({ type: "drop", chemins: ["/img/logo.PNG"], position: { x: 0, y: 0 } }, { importer: async () => "ab12.png" });
    // Not on screen in this page: the drop counts as the canvas centre.
    expect(get(depotEnAttente)).toEqual({ nomFichier: "logo.PNG", kind: "image", x: 960, y: 540, url: "ab12.png" });
    expect(get(sceneActive).widgets).toHaveLength(0);
    choisirDepot(true);
    const [w] = get(sceneActive).widgets;
    expect([w.type, w.titre, w.x, w.y, w.largeur, w.hauteur, w.modeFlottant, w.contenu.cheminAbsolu]).toEqual([
      "media", "logo.PNG", 720, 405, 480, 270, true, "ab12.png",
    ]);
    expect(get(depotEnAttente)).toBeNull();
    expect(texteNotifs()).toEqual([["succes", "Média importé : logo.PNG"]]);
  });
});
