import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { creerFauxMagasin } from "./faux-magasin.js";

const h = vi.hoisted(() => ({ faux: null }));
vi.mock("../../lib/coquille.js", () => ({ chargerMagasin: (f) => h.faux.chargerMagasin(f) }));

import {
  _reinitialiserPourTests,
  attendreEcrituresReglages,
  creerSauvegardeDifferee,
  ecrireReglages,
  lireReglages,
  poserSchemaVersion,
  reglageLu,
} from "./reglages.js";

beforeEach(() => {
  _reinitialiserPourTests();
  h.faux = creerFauxMagasin();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("reading and writing keys", () => {
  it("reads from kivo-config.dat, leaves absent keys out and keeps null", async () => {
    h.faux = creerFauxMagasin({ a: 1, n: null });
    await expect(lireReglages(["a", "n", "absente"])).resolves.toEqual({ a: 1, n: null });
    expect(h.faux.journal[0]).toEqual(["ouvrir", "kivo-config.dat"]);
    expect(["a", "n", "absente"].every(reglageLu)).toBe(true);
  });

  it("answers reads asked together with one request, and a later read with its own", async () => {
    h.faux = creerFauxMagasin({ a: { n: 1 }, b: 2 });
    const liberer = h.faux.retenirProchaineOuverture();
    const lectures = [lireReglages(["a"]), lireReglages(["a", "b"]), lireReglages(["c"])];
    liberer();
    const [l1, l2, l3] = await Promise.all(lectures);
    expect([l1, l2, l3]).toEqual([{ a: { n: 1 } }, { a: { n: 1 }, b: 2 }, {}]);
    expect(h.faux.journal.filter(([op]) => op === "entries")).toHaveLength(1);
    // Each caller owns its values.
    l1.a.n = 9;
    expect(l2.a.n).toBe(1);

    // A read asked once the content was requested never gets an older answer.
    const premiere = lireReglages(["b"]);
    await vi.waitFor(() => expect(h.faux.journal.filter(([op]) => op === "entries")).toHaveLength(2));
    h.faux.memoire.b = 3;
    const seconde = lireReglages(["b"]);
    await expect(premiere).resolves.toEqual({ b: 2 });
    await expect(seconde).resolves.toEqual({ b: 3 });
    expect(h.faux.journal.filter(([op]) => op === "entries")).toHaveLength(3);
  });

  it("fails every read sharing a failed request, and reads again afterwards", async () => {
    h.faux = creerFauxMagasin({ a: 1 });
    h.faux.echecLecture = "Magasin illisible";
    const lectures = [lireReglages(["a"]), lireReglages(["a"])];
    await expect(Promise.all(lectures)).rejects.toBe("Magasin illisible");
    await expect(lectures[1]).rejects.toBe("Magasin illisible");
    expect(reglageLu("a")).toBe(false);
    h.faux.echecLecture = null;
    await expect(lireReglages(["a"])).resolves.toEqual({ a: 1 });
  });

  it("writes a key read before without reading it again, then saves", async () => {
    await lireReglages(["ui-langue"]);
    h.faux.journal.length = 0;
    await ecrireReglages({ "ui-langue": "en" });
    expect(h.faux.journal.filter(([op]) => op !== "ouvrir")).toEqual([["set", "ui-langue", "en"], ["save"]]);
    expect(h.faux.disque).toEqual({ "ui-langue": "en" });
  });

  it("never writes a key whose stored value cannot be read", async () => {
    h.faux = creerFauxMagasin({ "ui-taille-police": "large" });
    h.faux.echecLecture = "Magasin illisible";
    await expect(lireReglages(["ui-taille-police"])).rejects.toBe("Magasin illisible");
    await expect(ecrireReglages({ "ui-taille-police": "normal" })).rejects.toBe("Magasin illisible");
    expect(h.faux.ecritures()).toEqual([]);
    expect(h.faux.disque).toEqual({ "ui-taille-police": "large" });

    // Once the store reads again, the key is read first and then written.
    h.faux.echecLecture = null;
    await ecrireReglages({ "ui-taille-police": "compact" });
    expect(h.faux.disque).toEqual({ "ui-taille-police": "compact" });
  });

  it("runs writes one at a time in the order they were asked, whatever fails", async () => {
    const ordre = [];
    const fauxSet = h.faux;
    let liberer;
    const bloque = new Promise((r) => (liberer = r));
    const origine = fauxSet.chargerMagasin;
    let n = 0;
    fauxSet.chargerMagasin = async (f) => {
      const p = await origine(f);
      const moi = ++n;
      if (moi === 1) await bloque;
      ordre.push(moi);
      return p;
    };
    const a = ecrireReglages({ k: "premier" });
    fauxSet.echecSauvegarde = null;
    const b = ecrireReglages({ k: "second" });
    liberer();
    await Promise.all([a, b]);
    await attendreEcrituresReglages();
    expect(ordre).toEqual([1, 2]);
    expect(fauxSet.disque.k).toBe("second");

    fauxSet.echecSauvegarde = "disque plein";
    const c = ecrireReglages({ k: "troisieme" });
    await expect(c).rejects.toBe("disque plein");
    fauxSet.echecSauvegarde = null;
    await ecrireReglages({ k: "quatrieme" });
    expect(fauxSet.disque.k).toBe("quatrieme");
  });
});

describe("poserSchemaVersion", () => {
  it.each([
    ["absent", {}, 1, true],
    ["null", { schemaVersion: null }, 1, true],
    ["0", { schemaVersion: 0 }, 0, false],
    ["a text", { schemaVersion: "v3" }, "v3", false],
    ["2", { schemaVersion: 2 }, 2, false],
  ])("a stored value %s gives %s", async (_nom, contenu, attendu, ecrit) => {
    h.faux = creerFauxMagasin(contenu);
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    await poserSchemaVersion();
    expect(h.faux.disque.schemaVersion).toEqual(attendu);
    expect(h.faux.ecritures().length > 0).toBe(ecrit);
    if (ecrit) expect(info).toHaveBeenCalledWith("[Migrations] kivo-config.dat : schemaVersion=1 posé (v0 → v1)");
  });

  it("is silent when the store fails", async () => {
    h.faux.echecOuverture = "Coquille KIVO indisponible";
    const espions = ["warn", "error", "info"].map((n) => vi.spyOn(console, n).mockImplementation(() => {}));
    await expect(poserSchemaVersion()).resolves.toBeUndefined();
    for (const e of espions) expect(e).not.toHaveBeenCalled();
  });
});

describe("creerSauvegardeDifferee", () => {
  function sauvegarde({ pret = () => true } = {}) {
    const ecrits = [];
    let etat = 0;
    const liberations = [];
    const s = creerSauvegardeDifferee({
      delai: 300,
      pret,
      ecrire: () => {
        const valeur = etat;
        return new Promise((r) => liberations.push(() => (ecrits.push(valeur), r())));
      },
    });
    return {
      s,
      ecrits,
      changer: (v) => {
        etat = v;
        s.planifier();
      },
      terminer: async () => {
        liberations.shift()?.();
        await vi.advanceTimersByTimeAsync(0);
      },
      enAttente: () => liberations.length,
    };
  }

  it("writes once, 300 ms after the last change of a burst", async () => {
    vi.useFakeTimers();
    const t = sauvegarde();
    t.changer(1);
    await vi.advanceTimersByTimeAsync(200);
    t.changer(2);
    await vi.advanceTimersByTimeAsync(299);
    expect(t.enAttente()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.enAttente()).toBe(1);
    await t.terminer();
    expect(t.ecrits).toEqual([2]);
  });

  it("does not lose a change made while a save runs", async () => {
    vi.useFakeTimers();
    const t = sauvegarde();
    t.changer(1);
    await vi.advanceTimersByTimeAsync(300);
    t.changer(2); // falls due while the first save still runs
    await vi.advanceTimersByTimeAsync(300);
    expect(t.enAttente()).toBe(1);
    await t.terminer();
    expect(t.enAttente()).toBe(1);
    await t.terminer();
    expect(t.ecrits).toEqual([1, 2]);
  });

  it("writes nothing before the stored values are loaded", async () => {
    vi.useFakeTimers();
    let charge = false;
    const t = sauvegarde({ pret: () => charge });
    t.changer(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.enAttente()).toBe(0);
    charge = true;
    t.changer(2);
    await vi.advanceTimersByTimeAsync(300);
    await t.terminer();
    expect(t.ecrits).toEqual([2]);
  });

  it("vider writes the pending change at once and waits for it", async () => {
    vi.useFakeTimers();
    const t = sauvegarde();
    t.changer(7);
    const vide = t.s.vider();
    expect(t.enAttente()).toBe(1);
    let fini = false;
    vide.then(() => (fini = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(fini).toBe(false);
    await t.terminer();
    expect(fini).toBe(true);
    expect(t.ecrits).toEqual([7]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.enAttente()).toBe(0);
  });
});
