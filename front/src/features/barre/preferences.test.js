import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { creerFauxMagasin } from "../reglages/faux-magasin.js";

const h = vi.hoisted(() => ({ faux: null }));
vi.mock("../../lib/coquille.js", () => ({ chargerMagasin: (f) => h.faux.chargerMagasin(f) }));

import { _reinitialiserPourTests as reglagesNeufs } from "../reglages/reglages.js";
import { avecAlpha } from "./couleurs.js";
import {
  _reinitialiserPourTests,
  animationsActives,
  chargerPreferencesUi,
  definirFormatDate,
  definirModeAffichage,
  definirScanlines,
  definirTailleUi,
  formatDateStore,
  formaterDate,
  formaterHeure,
  installerPauseAnimations,
  modeAffichageStore,
  periodeHorloge,
  scanlinesStore,
  tailleUiStore,
} from "./preferences.js";

const racine = document.documentElement;
const variable = (nom) => racine.style.getPropertyValue(nom);
const etat = () => ({
  taille: get(tailleUiStore),
  format: get(formatDateStore),
  scanlines: get(scanlinesStore),
  mode: get(modeAffichageStore),
});

beforeEach(() => {
  reglagesNeufs();
  _reinitialiserPourTests();
  racine.removeAttribute("style");
  h.faux = creerFauxMagasin();
});

afterEach(() => vi.restoreAllMocks());

describe("chargerPreferencesUi", () => {
  it.each([
    ["an empty store", {}, { taille: "normal", format: "compact", scanlines: true, mode: "transparent" }],
    [
      "valid values",
      { "ui-taille-police": "large", "ui-format-date": "millisecondes", "ui-scanlines-actives": false, "ui-mode-affichage": "theme" },
      { taille: "large", format: "millisecondes", scanlines: false, mode: "theme" },
    ],
    [
      "unknown values",
      { "ui-taille-police": "huge", "ui-format-date": "iso", "ui-scanlines-actives": null, "ui-mode-affichage": "opaque" },
      { taille: "normal", format: "compact", scanlines: true, mode: "transparent" },
    ],
  ])("%s loads as %o and writes nothing", async (_nom, contenu, attendu) => {
    h.faux = creerFauxMagasin(contenu);
    await chargerPreferencesUi();
    expect(etat()).toEqual(attendu);
    const taille = { compact: ["11px", "9px"], normal: ["12px", "10px"], large: ["14px", "12px"] }[attendu.taille];
    expect([variable("--dashboard-ui-font-size"), variable("--dashboard-ui-font-size-small")]).toEqual(taille);
    expect(variable("--scanlines-actives")).toBe(attendu.scanlines ? "1" : "0");
    expect(h.faux.ecritures()).toEqual([]);
  });

  it("a failed read applies the defaults and never writes them over the stored values", async () => {
    const stocke = { "ui-taille-police": "large", "ui-scanlines-actives": false };
    h.faux = creerFauxMagasin(stocke);
    h.faux.echecLecture = "Magasin « kivo-config.dat » illisible";
    const avert = vi.spyOn(console, "warn").mockImplementation(() => {});
    await chargerPreferencesUi();
    expect(avert).toHaveBeenCalledWith("[UI] Chargement préférences UI échoué :", "Magasin « kivo-config.dat » illisible");
    expect(etat()).toMatchObject({ taille: "normal", scanlines: true, mode: "transparent" });

    // Another preference changes while the store still cannot be read.
    await definirModeAffichage("theme");
    expect(get(modeAffichageStore)).toBe("theme");
    expect(h.faux.ecritures()).toEqual([]);
    expect(h.faux.disque).toEqual(stocke);
  });

  it("keeps a preference the user changed while the stored ones were loading", async () => {
    h.faux = creerFauxMagasin({ "ui-taille-police": "large", "ui-mode-affichage": "theme" });
    const chargement = chargerPreferencesUi();
    const choix = definirTailleUi("compact");
    await Promise.all([chargement, choix]);
    expect(etat()).toMatchObject({ taille: "compact", mode: "theme" });
    expect(h.faux.disque["ui-taille-police"]).toBe("compact");
  });
});

describe("setting a preference", () => {
  it("applies at once, then saves its key", async () => {
    const ecriture = definirTailleUi("large");
    expect(get(tailleUiStore)).toBe("large");
    expect(variable("--dashboard-ui-font-size")).toBe("14px");
    await ecriture;
    await definirFormatDate("complet");
    await definirScanlines(0);
    expect(variable("--scanlines-actives")).toBe("0");
    await definirModeAffichage("theme");
    expect(h.faux.disque).toEqual({
      "ui-taille-police": "large",
      "ui-format-date": "complet",
      "ui-scanlines-actives": false,
      "ui-mode-affichage": "theme",
    });
  });

  it("ignores values outside the options", async () => {
    await definirTailleUi("huge");
    await definirTailleUi("constructor");
    await definirFormatDate("iso");
    await definirModeAffichage("opaque");
    expect(etat()).toEqual({ taille: "normal", format: "compact", scanlines: true, mode: "transparent" });
    expect(h.faux.ecritures()).toEqual([]);
  });

  it("keeps the in-memory value and warns when the save fails", async () => {
    h.faux.echecSauvegarde = "disque plein";
    const avert = vi.spyOn(console, "warn").mockImplementation(() => {});
    await definirFormatDate("normal");
    expect(get(formatDateStore)).toBe("normal");
    expect(avert).toHaveBeenCalledWith("[UI] Sauvegarde format date échouée :", "disque plein");
  });
});

describe("clock", () => {
  const date = new Date(2026, 11, 27, 9, 5, 7, 42);

  it.each([
    ["compact", "fr-FR", "27/12/2026"],
    ["compact", "en-US", "12/27/2026"],
    ["normal", "fr-FR", "27/12/2026 09:05"],
  ])("the %s date in %s reads %s", (format, locale, attendu) => {
    expect(formaterDate(date, format, locale).replace(/\s+/g, " ").replace(",", "")).toBe(attendu);
  });

  it("shows the seconds' fraction only in the precise format", () => {
    expect(formaterHeure(date, "compact", "fr-FR")).toBe("09:05:07");
    expect(formaterHeure(date, "millisecondes", "fr-FR")).toMatch(/^09:05:07[,.]042$/);
    expect(formaterDate(date, "complet", "fr-FR")).toMatch(/dimanche 27 décembre 2026.*09:05:07$/);
    expect(formaterDate(date, "millisecondes", "fr-FR")).toMatch(/09:05:07[,.]042$/);
  });

  it("refreshes every 50 ms in the precise format, else every second", () => {
    expect(FORMATS.map(periodeHorloge)).toEqual([1000, 1000, 1000, 50]);
  });
});

const FORMATS = ["compact", "normal", "complet", "millisecondes"];

describe("pause of animations while hidden", () => {
  it("follows the page's visibility and stops when removed", async () => {
    let cache = false;
    Object.defineProperty(document, "hidden", { configurable: true, get: () => cache });
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.pauseAnimations = vi.fn();
    svg.unpauseAnimations = vi.fn(() => {
      throw new Error("refus");
    });
    document.body.append(svg);

    const retirer = installerPauseAnimations();
    expect(get(animationsActives)).toBe(true);
    cache = true;
    document.dispatchEvent(new Event("visibilitychange"));
    expect(racine.classList.contains("animations-en-pause")).toBe(true);
    expect(svg.pauseAnimations).toHaveBeenCalledTimes(1);
    // A drawing added while hidden starts paused; one added once shown does not.
    const tard = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    tard.pauseAnimations = vi.fn();
    const hote = document.createElement("div");
    hote.append(tard);
    document.body.append(hote);
    await Promise.resolve();
    expect(tard.pauseAnimations).toHaveBeenCalledTimes(1);
    cache = false;
    document.dispatchEvent(new Event("visibilitychange"));
    expect(racine.classList.contains("animations-en-pause")).toBe(false);
    expect(get(animationsActives)).toBe(true);
    const visible = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    visible.pauseAnimations = vi.fn();
    document.body.append(visible);
    await Promise.resolve();
    expect(visible.pauseAnimations).not.toHaveBeenCalled();
    hote.remove();
    visible.remove();

    retirer();
    cache = true;
    document.dispatchEvent(new Event("visibilitychange"));
    expect(racine.classList.contains("animations-en-pause")).toBe(false);
    svg.remove();
    delete document.hidden;
  });
});

describe("accent colours", () => {
  it("replace the last alpha value", () => {
    expect(avecAlpha("rgba(6, 182, 212, 0.92)", 0.3)).toBe("rgba(6, 182, 212, 0.3)");
    expect(avecAlpha("#fff", 0.3)).toBe("#fff");
  });
});
