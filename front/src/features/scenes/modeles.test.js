import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { brancherLivraison, creerDepuisCarte, MODELES_SCENES, phraseLivraison, tailleCreation } from "./modeles.js";
import { ordreOnglets, validerRenommage } from "./onglets.js";
import { etatInitial, sceneActive, scenesStore } from "./scenes.js";

beforeEach(() => scenesStore.set(etatInitial()));
afterEach(() => brancherLivraison(null));

const sansId = (w) => [w.type, w.x, w.y, w.largeur, w.hauteur, w.zIndex, w.trouObs, w.titre];

describe("creation card sizes", () => {
  it.each([
    ["defaut", 480, 540, { largeur: 480, hauteur: 540 }],
    ["custom", "5000", "", { largeur: 1920, hauteur: 270 }],
    ["custom", "", "abc", { largeur: 480, hauteur: 270 }],
    ["custom", 0, 12, { largeur: 480, hauteur: 50 }],
    ["custom", "640.6", "-30", { largeur: 641, hauteur: 50 }],
    ["720p", 1, 1, { largeur: 1280, hauteur: 720 }],
    ["480p", null, null, { largeur: 854, hauteur: 480 }],
  ])("preset %s with fields %o x %o", (preset, l, h, attendu) => {
    expect(tailleCreation(preset, l, h)).toEqual(attendu);
  });

  it("creates after the delivery, centred, on the scene active when the mascot lands", () => {
    let atterrir = null;
    const livreur = vi.fn((x, y, message, action) => {
      atterrir = action;
    });
    brancherLivraison(livreur);
    creerDepuisCarte("chat", "defaut", 480, 540, () => 0);
    expect(livreur).toHaveBeenCalledWith(720, 270, "J'ai déposé ton Chat au centre, à toi de jouer !", expect.any(Function), {
      largeur: 480,
      hauteur: 540,
      label: "Chat Twitch",
    });
    expect(get(sceneActive).widgets).toHaveLength(0);
    atterrir();
    atterrir();
    const [w] = get(sceneActive).widgets;
    expect(get(sceneActive).widgets).toHaveLength(1);
    expect([w.type, w.x, w.y, w.largeur, w.hauteur]).toEqual(["chat", 720, 270, 480, 540]);
  });

  it("a width of 5000 gives a full-width widget at x 0", () => {
    creerDepuisCarte("vide", "custom", "5000", "270");
    const [w] = get(sceneActive).widgets;
    expect([w.x, w.largeur]).toEqual([0, 1920]);
  });

  it.each([
    ["media", 0.99, "Livraison ! Ton Média est posé au centre."],
    ["speedrun", 0.5, "Voilà ton Widget ! Je te le laisse, personnalise-le bien."],
  ])("delivery phrase for %s", (type, r, texte) => {
    expect(phraseLivraison(type, () => r)).toBe(texte);
  });
});

describe("scene templates", () => {
  it("lists the four templates in order", () => {
    expect(MODELES_SCENES.map((m) => m.id)).toEqual(["jeu-16-9", "jeu-4-3", "just-chatting", "vierge"]);
  });

  it("applying jeu-16-9 twice makes two active-in-turn scenes with three stacked widgets", () => {
    const modele = MODELES_SCENES[0];
    modele.appliquer();
    modele.appliquer();
    const etat = get(scenesStore);
    expect(etat.scenes.map((s) => s.nom)).toEqual(["Scène 1", "Jeu 16:9", "Jeu 16:9"]);
    expect(etat.sceneActiveId).toBe(etat.scenes[2].id);
    for (const s of etat.scenes.slice(1)) {
      expect(s.widgets.map(sansId)).toEqual([
        ["vide", 24, 120, 1280, 720, 1, true, "Zone de jeu"],
        ["chat", 1344, 120, 480, 720, 2, false, "Chat Twitch"],
        ["camera", 1104, 696, 240, 135, 3, true, "Caméra"],
      ]);
    }
  });

  it.each([
    ["just-chatting", "Just Chatting", [["camera", 80, 270, 960, 540, 1, true, "Caméra"], ["chat", 1120, 120, 480, 840, 2, false, "Chat Twitch"]]],
    ["vierge", "Scène", []],
  ])("%s", (id, nom, widgets) => {
    MODELES_SCENES.find((m) => m.id === id).appliquer();
    expect(get(sceneActive).nom).toBe(nom);
    expect(get(sceneActive).widgets.map(sansId)).toEqual(widgets);
  });
});

describe("scene tabs", () => {
  it("puts highlighted scenes first, keeping list order in both groups", () => {
    const s = (id, miseEnAvant = false) => ({ id, miseEnAvant });
    expect(ordreOnglets([s("a"), s("b", true), s("c"), s("d", true)]).map((x) => x.id)).toEqual(["b", "d", "a", "c"]);
  });

  it.each([
    ["  Nouvelle  ", "Nouvelle"],
    ["   ", null],
    ["", null],
  ])("rename %j commits %j", (texte, attendu) => {
    expect(validerRenommage(texte)).toBe(attendu);
  });
});
