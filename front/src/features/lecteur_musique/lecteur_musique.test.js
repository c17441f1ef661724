import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const ecrits = [];
vi.mock("../reglages/reglages.js", async (original) => ({
  ...(await original()),
  ecrireReglages: vi.fn(async (v) => {
    ecrits.push(v);
  }),
}));

const m = await import("./lecteur_musique.js");
const etat = () => get(m.lecteurMusique);
const courante = () => get(m.pisteCourante);

beforeEach(() => {
  m._reinitialiserPourTests();
  ecrits.length = 0;
});
afterEach(() => vi.useRealTimers());

describe("noms des pistes", () => {
  it.each([
    ["Artist - Title.mp3", null, { artiste: "Artist", nom: "Title" }],
    [" - Titre.mp3", null, { artiste: "Inconnu", nom: "- Titre" }],
    ["abc.mp3", "Daft Punk - One More Time", { artiste: "Daft Punk", nom: "One More Time" }],
    ["https://x.test/a/b/Son.ogg?t=1", null, { artiste: "Inconnu", nom: "Son" }],
    ["", null, { artiste: "Inconnu", nom: "Piste inconnue" }],
  ])("%s (%s)", (fichier, affiche, attendu) => {
    expect(m.nomEtArtiste(fichier, affiche)).toEqual(attendu);
  });
});

describe("lecture et file", () => {
  it("la première piste démarre, les suivantes s'ajoutent seulement", () => {
    const a = m.ajouterPiste("a.mp3");
    expect(etat().enLecture).toBe(true);
    expect(courante().id).toBe(a);
    m.ajouterPiste("b.mp3");
    expect(courante().id).toBe(a);
    m.pause();
    m.ajouterPiste("c.mp3");
    expect(etat().enPause).toBe(true);
    expect(courante().id).toBe(a);
    expect(m.ajouterPiste("")).toBeNull();
  });

  it("ajouter, déplacer et mélanger gardent la piste courante", () => {
    const ids = ["a", "b", "c", "d", "e"].map((n) => m.ajouterPiste(`${n}.mp3`));
    m.jouerPiste(ids[2]);
    m.basculerModeAleatoire();
    expect(courante().id).toBe(ids[2]);
    m.ajouterPiste("f.mp3");
    expect(courante().id).toBe(ids[2]);
    m.basculerModeAleatoire();
    expect(courante().id).toBe(ids[2]);
    m.deplacerPiste(ids[2], -2);
    expect(etat().playlist[0].id).toBe(ids[2]);
    expect(courante().id).toBe(ids[2]);
  });

  it("suivante et précédente selon le mode de répétition", () => {
    const [a, b] = ["a", "b"].map((n) => m.ajouterPiste(`${n}.mp3`));
    m.pisteSuivante();
    expect(courante().id).toBe(b);
    m.pisteSuivante(); // "aucun": stops on the first track
    expect(etat()).toMatchObject({ enLecture: false, enPause: false, indexCourant: 0 });
    expect(courante().id).toBe(a);
    m.basculerModeRepetition(); // tout
    m.lecture();
    m.pistePrecedente();
    expect(courante().id).toBe(b);
    m.mettreAJourPosition(3.1);
    m.pistePrecedente();
    expect(courante().id).toBe(b);
    expect(etat().positionCourante).toBe(0);
    m.mettreAJourPosition(3);
    m.pistePrecedente();
    expect(courante().id).toBe(a);
    m.basculerModeRepetition(); // un
    m.pisteSuivante();
    expect(courante().id).toBe(a);
    expect(etat().modeRepetition).toBe("un");
  });

  it("retirer avant la courante ou la courante", () => {
    const [a, b, c] = ["a", "b", "c"].map((n) => m.ajouterPiste(`${n}.mp3`));
    m.jouerPiste(b);
    m.supprimerPiste(a);
    expect(courante().id).toBe(b);
    m.supprimerPiste(b);
    expect(courante().id).toBe(c);
    m.supprimerPiste(c);
    expect(etat()).toMatchObject({ queue: [], enLecture: false, indexCourant: 0 });
  });

  it("gains et volume bornés", () => {
    m.definirGainBande(10, 5);
    m.definirGainBande(3, 40);
    m.definirGainBande(2, Number.NaN);
    expect(etat().equalizer).toEqual([0, 0, 0, 12, 0, 0, 0, 0, 0, 0]);
    m.definirVolume(1.5);
    expect(etat().volume).toBe(1);
  });
});

describe("sauvegarde et chargement", () => {
  it("seuls les cinq champs sauvés planifient une sauvegarde, après le chargement", async () => {
    vi.useFakeTimers();
    m.ajouterPiste("avant.mp3");
    await vi.advanceTimersByTimeAsync(1000);
    expect(ecrits).toHaveLength(0); // never before the stored values are loaded
    await m.chargerConfigLecteurMusique({ lire: async () => ({}) });
    m.mettreAJourPosition(12);
    m.mettreAJourDureeCourante(200);
    await vi.advanceTimersByTimeAsync(1000);
    expect(ecrits).toHaveLength(0);
    m.definirVolume(0.3);
    m.definirGainBande(0, 2);
    await vi.advanceTimersByTimeAsync(399);
    expect(ecrits).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(ecrits).toHaveLength(1);
    expect(ecrits[0]["lecteur-musique-volume"]).toBe(0.3);
    expect(Object.keys(ecrits[0])).toHaveLength(5);
  });

  it.each([
    [{ "lecteur-musique-volume": 1.5 }, { volume: 1 }],
    [{ "lecteur-musique-equalizer": [1, 2, 3, 4, 5, 6, 7, 8, 9] }, { equalizer: new Array(10).fill(0) }],
    [{ "lecteur-musique-mode-repetition": "parfois" }, { modeRepetition: "aucun" }],
    [{ "lecteur-musique-mode-aleatoire": "oui" }, { modeAleatoire: false }],
    [{ "lecteur-musique-playlist": [{ id: "x", nom: "X", artiste: "Y", nomFichier: "x.mp3", duree: 3 }] }, { queue: ["x"] }],
  ])("charge %j", async (stocke, attendu) => {
    await m.chargerConfigLecteurMusique({ lire: async () => stocke });
    expect(etat()).toMatchObject(attendu);
  });
});

it.each([
  [0, "0:00"],
  [59.9, "0:59"],
  [61, "1:01"],
  [3661, "1:01:01"],
  [-1, "0:00"],
  [Number.NaN, "0:00"],
])("formaterDuree(%s) = %s", (s, t) => expect(m.formaterDuree(s)).toBe(t));
