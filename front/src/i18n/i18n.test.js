import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { creerFauxMagasin } from "../features/reglages/faux-magasin.js";

const h = vi.hoisted(() => ({ faux: null }));
vi.mock("../lib/coquille.js", () => ({ chargerMagasin: (f) => h.faux.chargerMagasin(f) }));

import { _reinitialiserPourTests as reglagesNeufs } from "../features/reglages/reglages.js";
import en from "./en.js";
import {
  _reinitialiserPourTests,
  changerLangue,
  chargerLangue,
  chargerLangueAvantMontage,
  langueStore,
  segmentsBalises,
  t,
  traduire,
  traduireEn,
} from "./index.js";

beforeEach(() => {
  reglagesNeufs();
  _reinitialiserPourTests();
  h.faux = creerFauxMagasin();
  document.documentElement.lang = "fr";
});

afterEach(() => vi.restoreAllMocks());

describe("lookup", () => {
  it.each([
    ["fr", "panelStreaming.etatDirect", undefined, "En direct"],
    ["en", "panelStreaming.etatDirect", undefined, "Live"],
    ["fr", "x.y", undefined, "x.y"],
    ["fr", "topbar", undefined, "topbar"],
    ["fr", "raccourcis.actions", undefined, "raccourcis.actions"],
    ["fr", "raccourcis.categories.stream", undefined, "Stream & enregistrement"],
    ["fr", "panelEnregistrement.notifErreurs", { erreurs: "a, b" }, "Erreurs : a, b"],
    ["fr", "panelEnregistrement.notifErreurs", undefined, "Erreurs : {erreurs}"],
    ["fr", "panelEnregistrement.notifErreurs", { autre: 1 }, "Erreurs : {erreurs}"],
    ["de", "panelStreaming.etatDirect", undefined, "Live"],
    ["fr", "notifications.mediaImporte", { nom: "<b>x</b>" }, "Média importé : <b>x</b>"],
  ])("%s %s %o gives %s", (langue, cle, valeurs, attendu) => {
    expect(traduireEn(langue, cle, valeurs)).toBe(attendu);
  });

  it("gives the weekday list, Monday first", () => {
    expect(traduireEn("fr", "miniCalendrier.joursSemaine")).toEqual(["Lun", "Mar", "Mer", "Jeu", "Ven", "Sam", "Dim"]);
    expect(traduireEn("en", "miniCalendrier.joursSemaine")[0]).toBe("Mon");
  });

  it("falls back to English for a key only English has", () => {
    en.__essai = { seul: "Only in English" };
    try {
      expect(traduireEn("fr", "__essai.seul")).toBe("Only in English");
    } finally {
      delete en.__essai;
    }
  });

  it("follows the language store through t and traduire", () => {
    expect(get(t)("sidebar.erreur")).toBe("Error");
    langueStore.set("fr");
    expect(get(t)("sidebar.erreur")).toBe("Erreur");
    expect(traduire("sidebar.erreur")).toBe("Erreur");
  });
});

describe("segmentsBalises", () => {
  it("marks <strong> pieces and leaves markup inside parameters as text", () => {
    expect(segmentsBalises("Voir <strong>{nom}</strong> ici", { nom: "<strong>x</strong><img src=y>" })).toEqual([
      { texte: "Voir ", gras: false },
      { texte: "<strong>x</strong><img src=y>", gras: true },
      { texte: " ici", gras: false },
    ]);
  });
});

describe("changerLangue and chargerLangue", () => {
  it("switches, sets the page language and saves ui-langue", async () => {
    await changerLangue("fr");
    expect(get(langueStore)).toBe("fr");
    expect(document.documentElement.lang).toBe("fr");
    expect(h.faux.disque).toEqual({ "ui-langue": "fr" });
  });

  it("ignores an unsupported code", async () => {
    await changerLangue("de");
    expect(get(langueStore)).toBe("en");
    expect(h.faux.ecritures()).toEqual([]);
  });

  it.each([
    ["fr", "fr", "fr"],
    ["en", "en", "en"],
    ["de", "en", "en"],
    [undefined, "en", "en"],
  ])("a stored %s loads as %s with the page attribute %s", async (stockee, langue, attribut) => {
    h.faux = creerFauxMagasin(stockee === undefined ? {} : { "ui-langue": stockee });
    await chargerLangue();
    expect(get(langueStore)).toBe(langue);
    expect(document.documentElement.lang).toBe(attribut);
    expect(h.faux.ecritures()).toEqual([]);
  });

  it("with the store failing at start keeps English and the page's fr", async () => {
    h.faux.echecOuverture = "Coquille KIVO indisponible";
    const avert = vi.spyOn(console, "warn").mockImplementation(() => {});
    await chargerLangue();
    expect(get(langueStore)).toBe("en");
    expect(document.documentElement.lang).toBe("fr");
    expect(avert).toHaveBeenCalledWith("[i18n] Chargement langue échoué :", "Coquille KIVO indisponible");
  });

  it("a choice made while the stored language loads is kept", async () => {
    h.faux = creerFauxMagasin({ "ui-langue": "fr" });
    const chargement = chargerLangue();
    await changerLangue("en");
    await chargement;
    expect(get(langueStore)).toBe("en");
    expect(h.faux.disque["ui-langue"]).toBe("en");
  });

  it("the start-up's step takes over the read made before mounting, once", async () => {
    h.faux = creerFauxMagasin({ "ui-langue": "fr" });
    const avant = chargerLangueAvantMontage();
    expect(chargerLangue()).toBe(avant);
    await avant;
    expect(get(langueStore)).toBe("fr");
    const lectures = () => h.faux.journal.filter(([op]) => op === "entries").length;
    expect(lectures()).toBe(1);
    // A later start-up (after a teardown) reads the store again.
    h.faux.memoire["ui-langue"] = "en";
    await chargerLangue();
    expect(lectures()).toBe(2);
    expect(get(langueStore)).toBe("en");
  });

  it("a failed save keeps the language switched and only warns", async () => {
    h.faux.echecSauvegarde = "disque plein";
    const avert = vi.spyOn(console, "warn").mockImplementation(() => {});
    await changerLangue("fr");
    expect(get(langueStore)).toBe("fr");
    expect(avert).toHaveBeenCalledWith("[i18n] Sauvegarde langue échouée :", "disque plein");
  });
});
