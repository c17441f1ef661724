import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CATALOGUE_CARTES,
  auMoinsUneCarte,
  basculerCarte,
  cartesOuvertes,
  fermerCarte,
  fermerToutesCartes,
  geometrieOuverture,
  getDefCarte,
  isCarteOuverte,
  listeCartesOuvertes,
  mettreAJourPositionCarte,
  mettreAJourTailleCarte,
  ouvrirCarte,
  tailleRedimensionnee,
} from "./cartes-flottantes.js";
import { CONTENUS_CARTES, _reinitialiserPourTests, chargerContenus, etatsContenus } from "./contenus.js";

beforeEach(() => {
  fermerToutesCartes();
  _reinitialiserPourTests();
});

afterEach(() => vi.restoreAllMocks());

describe("opening geometry", () => {
  it.each([
    // window W x H, cascade -> x, y, largeur, hauteur
    [1000, 700, 0, { x: 50, y: 31, largeur: 900, hauteur: 551 }],
    [1000, 700, 1, { x: 50 + 32, y: 31, largeur: 900, hauteur: 551 }],
    [1280, 720, 1, { x: 64 + 32, y: 32, largeur: 1152, hauteur: 569 }],
    // Past the right edge the cascade wraps to the left of the centre, then
    // one row lower: the card stays whole on the layer.
    [1000, 700, 2, { x: 18, y: 31, largeur: 900, hauteur: 551 }],
    // A layer only 61 px taller than the card: the next row comes 16 px lower.
    [1000, 700, 3, { x: 50, y: 47, largeur: 900, hauteur: 551 }],
    [1280, 720, 3, { x: 0, y: 32, largeur: 1152, hauteur: 569 }],
    [1280, 720, 5, { x: 64, y: 0, largeur: 1152, hauteur: 569 }],
    [800, 600, 2, { x: 8, y: 26, largeur: 720, hauteur: 461 }],
    [800, 500, 6, { x: 40, y: 5, largeur: 720, hauteur: 371 }],
    // Halves round up: 0.9 x 1005 = 904.5 -> 905, (1005 - 905) / 2 = 50
    [1005, 88 + 5, 0, { x: 50, y: 0, largeur: 905, hauteur: 5 }],
  ])("a %i x %i window, cascade %i, gives %o", (W, H, cascade, attendu) => {
    expect(geometrieOuverture(cascade, { innerWidth: W, innerHeight: H })).toEqual(attendu);
  });

  // Every cascade step of the catalogue (0 to 6) on its own spot, inside the layer.
  it.each([
    [1280, 720],
    [1280, 800],
    [800, 600],
    [800, 500],
    [1920, 1080],
  ])("a %i x %i window keeps the cascade apart and inside the layer", (W, H) => {
    const fenetre = { innerWidth: W, innerHeight: H };
    const places = new Set();
    for (let cascade = 0; cascade <= 6; cascade++) {
      const g = geometrieOuverture(cascade, fenetre);
      expect(g.x).toBeGreaterThanOrEqual(0);
      expect(g.y).toBeGreaterThanOrEqual(0);
      expect(g.x + g.largeur).toBeLessThanOrEqual(W);
      expect(g.y + g.hauteur).toBeLessThanOrEqual(H - 88);
      places.add(`${g.x},${g.y}`);
    }
    expect(places.size).toBe(7);
  });

  it("opens the OBS cards of a 1280 px window on distinct spots", () => {
    const taille = { innerWidth: window.innerWidth, innerHeight: window.innerHeight };
    const redimensionner = (l, h) => {
      Object.defineProperty(window, "innerWidth", { value: l, configurable: true, writable: true });
      Object.defineProperty(window, "innerHeight", { value: h, configurable: true, writable: true });
    };
    redimensionner(1280, 720);
    try {
      for (const id of ["sources-obs", "wallpaper", "enregistrement", "profils", "lancement-applications"])
        ouvrirCarte(id);
    } finally {
      redimensionner(taille.innerWidth, taille.innerHeight);
    }
    const places = Object.values(get(cartesOuvertes)).map((g) => `${g.x},${g.y}`);
    expect(new Set(places).size).toBe(5);
  });

  it("assumes 1920 x 1080 without a window", () => {
    expect(geometrieOuverture(0, null)).toEqual({ x: 96, y: 50, largeur: 1728, hauteur: 893 });
  });

  it("never resizes below 240 x 160", () => {
    expect(tailleRedimensionnee(400, 300, -500, -500)).toEqual({ largeur: 240, hauteur: 160 });
    expect(tailleRedimensionnee(400, 300, 20, -10)).toEqual({ largeur: 420, hauteur: 290 });
  });
});

describe("the open cards", () => {
  it("has 38 cards, each with a known section colour and a title", () => {
    expect(Object.keys(CATALOGUE_CARTES)).toHaveLength(38);
    expect(getDefCarte("enregistrement")).toEqual({ section: "obs", titre: "Enregistrement", cascade: 4 });
    expect(getDefCarte("inconnue")).toBeNull();
    expect(getDefCarte("toString")).toBeNull();
  });

  it("opens in order, keeps a moved card where it is, closes and toggles", () => {
    ouvrirCarte("planning");
    ouvrirCarte("diagnostic");
    expect(get(listeCartesOuvertes)).toEqual(["planning", "diagnostic"]);
    expect(get(auMoinsUneCarte)).toBe(true);

    mettreAJourPositionCarte("planning", 12, 34);
    ouvrirCarte("planning");
    expect(get(cartesOuvertes).planning).toMatchObject({ x: 12, y: 34 });
    expect(get(listeCartesOuvertes)).toEqual(["planning", "diagnostic"]);

    basculerCarte("planning");
    basculerCarte("planning");
    basculerCarte("planning");
    expect(isCarteOuverte("planning")).toBe(false);
    fermerCarte("planning");
    fermerToutesCartes();
    expect(get(auMoinsUneCarte)).toBe(false);
  });

  it("warns about an unknown id and opens nothing", () => {
    const avert = vi.spyOn(console, "warn").mockImplementation(() => {});
    ouvrirCarte("carte-fantome");
    expect(avert).toHaveBeenCalledWith("Carte inconnue : carte-fantome");
    expect(get(cartesOuvertes)).toEqual({});
  });

  it("ignores moves and resizes of a closed card and non-numbers", () => {
    mettreAJourPositionCarte("planning", 1, 2);
    mettreAJourTailleCarte("planning", 500, 500);
    expect(get(cartesOuvertes)).toEqual({});
    ouvrirCarte("guide");
    const avant = get(cartesOuvertes).guide;
    mettreAJourPositionCarte("guide", NaN, Infinity);
    mettreAJourTailleCarte("guide", 10, 10);
    expect(get(cartesOuvertes).guide).toEqual({ ...avant, largeur: 240, hauteur: 160 });
  });
});

describe("content modules", () => {
  const attendreChargements = () => new Promise((r) => setTimeout(r, 0));

  it("has a module for every card with one, and none for the layer's own and the empty cards", () => {
    const sans = Object.keys(CATALOGUE_CARTES).filter((id) => !Object.hasOwn(CONTENUS_CARTES, id));
    expect(sans.sort()).toEqual(["camera", "creation-widget", "import-media", "scenes-obs"]);
    expect(Object.keys(CONTENUS_CARTES).every((id) => getDefCarte(id))).toBe(true);
  });

  it("loads a module once, keeps it, and never retries a failed one", async () => {
    const composant = () => {};
    const chargerOk = vi.fn(async () => ({ default: composant }));
    const chargerKo = vi.fn(async () => {
      throw new Error("réseau");
    });
    const contenus = { a: { charger: chargerOk }, b: { charger: chargerKo } };
    const erreur = vi.spyOn(console, "error").mockImplementation(() => {});

    chargerContenus(["a", "b", "sans-module"], contenus);
    expect(get(etatsContenus)).toEqual({ a: { etat: "chargement" }, b: { etat: "chargement" } });
    await attendreChargements();
    expect(get(etatsContenus)).toEqual({ a: { etat: "pret", composant }, b: { etat: "echec" } });
    expect(erreur).toHaveBeenCalledWith("[CalqueCartes] Échec chargement panel b :", expect.any(Error));

    chargerContenus(["a", "b"], contenus);
    await attendreChargements();
    expect(chargerOk).toHaveBeenCalledTimes(1);
    expect(chargerKo).toHaveBeenCalledTimes(1);
    expect(get(etatsContenus).b).toEqual({ etat: "echec" });
  });

  it("every content module of the catalogue loads a component", async () => {
    const modules = await Promise.all(Object.values(CONTENUS_CARTES).map((c) => c.charger()));
    expect(modules.every((m) => typeof m.default === "function")).toBe(true);
  });
});
