// The planning: calendar rules, the operations, the waiting-screen
// programme, the game search, and the persistence of the two lists over a
// fake store (failed read then recovery, queued saves).
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { creerFauxMagasin } from "../reglages/faux-magasin.js";

const h = vi.hoisted(() => ({ faux: null }));
vi.mock("../../lib/coquille.js", async (origine) => ({
  ...(await origine()),
  chargerMagasin: (f) => h.faux.chargerMagasin(f),
}));

import { configEcranAttenteEnMemoire } from "../ecran_attente/ecran-attente.js";
import { _reinitialiserPourTests as reinitialiserReglages } from "../reglages/reglages.js";
import { comparerDateDebut, dateCourte, minutesDe, texteMinutes } from "./calendrier.js";
import {
  _reinitialiserPourTests,
  ajouterJeuPersonnalise,
  chargerPlanning,
  deplacerEvenement,
  enregistrerEvenement,
  evenementsStore,
  jeuxPersonnalisesStore,
  programmeEcranAttente,
  programmerJeu,
  rechercherJeuxTwitch,
  supprimerEvenement,
  tousJeuxStore,
} from "./planning.js";
import { evenementCellule, lignesSemaine, titrePeriode } from "./vues.js";

const evt = (champs) => ({
  id: "e1", titre: "Stream", date: "2026-12-27", heureDebut: "20:00", heureFin: "22:00",
  description: "", image: "", categorie: "stream", type: "stream", ...champs,
});

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  reinitialiserReglages();
  _reinitialiserPourTests();
  h.faux = creerFauxMagasin();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("calendar rules", () => {
  it.each([
    ["9:00", 540], ["09:00", 540], [" 20:00 ", 1200], ["25:30", 1530], ["0:05", 5],
    ["20:7", Number.NaN], ["20:75", Number.NaN], ["abc", Number.NaN], ["", Number.NaN], [null, Number.NaN], ["120:00", Number.NaN],
  ])("minutesDe(%j) = %s", (texte, minutes) => expect(minutesDe(texte)).toBe(minutes));

  it.each([[540, "09:00"], [1530, "25:30"], [-5, "00:00"], [Number.NaN, "00:00"], [61.9, "01:01"]])(
    "texteMinutes(%s) = %s",
    (m, texte) => expect(texteMinutes(m)).toBe(texte),
  );

  it("sorts by date then start as minutes: 9:00 before 10:00, unparsable times last", () => {
    const l = [evt({ id: "a", heureDebut: "10:00" }), evt({ id: "b", heureDebut: "9:00" }), evt({ id: "c", heureDebut: "??" }), evt({ id: "d", date: "2026-12-26", heureDebut: "23:00" })];
    expect([...l].sort(comparerDateDebut).map((e) => e.id)).toEqual(["d", "b", "a", "c"]);
  });

  it("week rows run from 06:00 to 23:30 inclusive for each slot length", () => {
    expect(lignesSemaine(30).map(texteMinutes)).toEqual(expect.arrayContaining(["06:00", "23:30"]));
    expect(lignesSemaine(30)).toHaveLength(36);
    expect(lignesSemaine(15)).toHaveLength(71);
    expect(lignesSemaine(60).at(-1)).toBe(23 * 60);
  });

  it("period titles and a cell's new event", () => {
    const d = new Date(2026, 11, 27); // a Sunday
    expect(titrePeriode("semaine", d)).toBe("21 Décembre – 27 Décembre 2026");
    expect(titrePeriode("mois", d)).toBe("Décembre 2026");
    expect(titrePeriode("jour", d)).toBe("27 Décembre 2026");
    expect(evenementCellule(d, 23 * 60 + 30, 60)).toMatchObject({ date: "2026-12-27", heureDebut: "23:30", heureFin: "24:30" });
    expect(dateCourte("2026-03-07")).toBe("07/03/2026");
  });
});

describe("operations", () => {
  it("saves a new event with a unique id, replaces by id, deletes by id", () => {
    vi.useFakeTimers({ now: new Date(2026, 11, 27, 12, 0) });
    const a = enregistrerEvenement(evt({ id: "" }));
    const b = enregistrerEvenement(evt({ id: "", titre: "Deux" })); // same millisecond
    expect(a.id).toBe(`evt-${Date.now()}`);
    expect(b.id).not.toBe(a.id);
    enregistrerEvenement({ ...a, titre: "Renommé" });
    expect(get(evenementsStore).map((e) => e.titre)).toEqual(["Renommé", "Deux"]);
    supprimerEvenement(a.id);
    expect(get(evenementsStore).map((e) => e.id)).toEqual([b.id]);
  });

  it.each([
    ["keeps the length: 20:00–22:00 to 23:30 gives 23:30–25:30", evt({}), "2026-12-30", "23:30", ["23:30", "25:30"]],
    ["at least 30 minutes", evt({ heureFin: "20:10" }), "2026-12-30", "9:00", ["09:00", "09:30"]],
    ["30 minutes when a time does not parse", evt({ heureFin: "bientôt" }), "2026-12-30", "10:00", ["10:00", "10:30"]],
    ["an end before the start counts as 30 minutes", evt({ heureFin: "19:00" }), "2026-12-30", "10:00", ["10:00", "10:30"]],
  ])("moving an event %s", (_, e, date, heure, [debut, fin]) => {
    enregistrerEvenement(e);
    deplacerEvenement(e.id, date, heure);
    expect(get(evenementsStore)[0]).toMatchObject({ date, heureDebut: debut, heureFin: fin });
  });

  it.each([
    ["a built-in game on Wednesday's 21:30 row", { titre: "Dead Space", image: "", categorie: "stream" }, "21:30", ["21:30", "23:30"]],
    ["a time that does not parse starts at 20:00", { titre: "Valorant" }, "soir", ["20:00", "22:00"]],
    ["a late slot runs past midnight", { titre: "Minecraft" }, "23:30", ["23:30", "25:30"]],
  ])("programming %s", (_, jeu, heure, [debut, fin]) => {
    const e = programmerJeu(jeu, "2026-12-30", heure);
    expect(e).toMatchObject({ titre: jeu.titre, heureDebut: debut, heureFin: fin, description: `Stream de ${jeu.titre}`, categorie: "stream", type: "stream" });
    expect(e.id).toMatch(/^evt-\d+/);
  });

  it("adds a Twitch game once: the same twitchId is refused though each click builds a new id", () => {
    expect(ajouterJeuPersonnalise({ id: "custom-1", titre: "Celeste", image: "", categorie: "stream", twitchId: "504461" })).toBe(true);
    expect(ajouterJeuPersonnalise({ id: "custom-2", titre: "Celeste", image: "", categorie: "stream", twitchId: "504461" })).toBe(false);
    expect(ajouterJeuPersonnalise({ id: "custom-1", titre: "Autre" })).toBe(false);
    expect(ajouterJeuPersonnalise({ id: "custom-3", titre: "Sans Twitch", twitchId: "" })).toBe(true);
    expect(get(tousJeuxStore).map((j) => j.id).slice(6)).toEqual(["custom-1", "custom-3"]);
  });
});

describe("the waiting-screen programme", () => {
  it("today's and later events (ended ones too), by date then start as minutes, at most ten, 🎮 for an unknown category", () => {
    const maintenant = new Date(2026, 11, 27, 23, 0);
    const liste = [
      evt({ id: "hier", date: "2026-12-26" }),
      evt({ id: "fini", titre: "Matin", heureDebut: "10:00", heureFin: "11:00" }),
      evt({ id: "tot", titre: "Tôt", heureDebut: "9:00", categorie: "inconnue" }),
      ...Array.from({ length: 12 }, (_, i) => evt({ id: `f${i}`, titre: `F${i}`, date: `2027-01-${String(i + 1).padStart(2, "0")}`, categorie: "pause" })),
    ];
    const p = programmeEcranAttente(liste, maintenant);
    expect(p).toHaveLength(10);
    expect(p.slice(0, 3)).toEqual([
      { heure: "9:00", label: "🎮 Tôt" },
      { heure: "10:00", label: "🎮 Matin" },
      { heure: "20:00", label: "☕ F0" },
    ]);
  });

  it("is handed to the waiting screen after each change", () => {
    vi.useFakeTimers({ now: new Date(2026, 11, 27, 8, 0) });
    enregistrerEvenement(evt({ id: "x", titre: "Ce soir", categorie: "collab" }));
    expect(get(configEcranAttenteEnMemoire).programme).toEqual([{ heure: "20:00", label: "👥 Ce soir" }]);
  });
});

describe("the Twitch game search", () => {
  it("maps the first results and sizes the box art; short texts and failures give nothing", async () => {
    const appeler = vi.fn(async () => [
      { id: "1", name: "Celeste", box_art_url: "https://static-cdn.jtvnw.net/ttv-boxart/1-{width}x{height}.jpg" },
      { id: "2", name: "Hades", box_art_url: "" },
    ]);
    await expect(rechercherJeuxTwitch("cel", 1, appeler)).resolves.toEqual([
      { id: "twitch-1", twitchId: "1", titre: "Celeste", image: "https://static-cdn.jtvnw.net/ttv-boxart/1-144x192.jpg", categorie: "stream" },
    ]);
    expect(appeler).toHaveBeenCalledWith("cel");
    await expect(rechercherJeuxTwitch(" c ", 12, appeler)).resolves.toEqual([]);
    expect(appeler).toHaveBeenCalledTimes(1);
    const echec = async () => {
      throw "Commande « twitch_search_categories » pas encore disponible";
    };
    await expect(rechercherJeuxTwitch("celeste", 12, echec)).resolves.toEqual([]);
  });
});

describe("persistence of events and games", () => {
  const stocke = [evt({ id: "evt-1", titre: "Stocké" }), evt({ id: "evt-2", titre: "Autre" })];
  const jeux = [{ id: "custom-9", titre: "Perso", image: "", categorie: "stream" }];
  const finir = () => vi.runAllTimersAsync();

  it("a stored list replaces the stores; hostile entries become safe records", async () => {
    h.faux = creerFauxMagasin({
      "planning-evenements": [...stocke, "texte", { id: 5, titre: { html: "<b>" }, date: "2026-12-28" }, { titre: "sans id" }, { id: "evt-1", titre: "doublon" }],
      "planning-jeux-personnalises": jeux,
    });
    await chargerPlanning();
    const l = get(evenementsStore);
    expect(l.map((e) => e.titre)).toEqual(["Stocké", "Autre", "", "sans id", "doublon"]);
    expect(new Set(l.map((e) => e.id)).size).toBe(5);
    expect(l[2]).toMatchObject({ id: "5", titre: "", date: "2026-12-28", type: "stream" });
    expect(get(jeuxPersonnalisesStore)).toEqual(jeux);
    expect(h.faux.ecritures()).toEqual([]);
  });

  it.each([
    ["planning-evenements", () => enregistrerEvenement(evt({ id: "evt-3", titre: "Nouveau" })), (disque) =>
      expect(disque["planning-evenements"].map((e) => e.id)).toEqual(["evt-1", "evt-2", "evt-3"])],
    ["planning-evenements", () => supprimerEvenement("evt-1"), (disque) =>
      // The deletion was made on an empty in-memory list: it deletes nothing stored.
      expect(disque["planning-evenements"].map((e) => e.id)).toEqual(["evt-1", "evt-2"])],
    ["planning-jeux-personnalises", (n) => ajouterJeuPersonnalise({ id: `custom-1${n}`, titre: "Ajouté" }), (disque) =>
      expect(disque["planning-jeux-personnalises"].map((j) => j.id)).toEqual(["custom-9", "custom-11", "custom-12"])],
  ])("%s: a failed read is never overwritten; once it reads, the changes go over the stored list", async (cle, changer, verifier) => {
    vi.useFakeTimers();
    const contenu = { "planning-evenements": stocke, "planning-jeux-personnalises": jeux };
    h.faux = creerFauxMagasin(contenu);
    h.faux.echecLecture = "Magasin illisible";
    await chargerPlanning();
    expect(get(evenementsStore)).toEqual([]);
    changer(1);
    await finir();
    expect(h.faux.ecritures()).toEqual([]);
    expect(h.faux.disque).toEqual(contenu);

    h.faux.echecLecture = null;
    changer(2);
    await finir();
    verifier(h.faux.disque);
  });

  it("an edit and a deletion made before the load ends win over the stored list, by id", async () => {
    vi.useFakeTimers();
    h.faux = creerFauxMagasin({ "planning-evenements": stocke });
    const liberer = h.faux.retenirProchaineOuverture();
    const chargement = chargerPlanning();
    enregistrerEvenement(evt({ id: "evt-2", titre: "Modifié avant" }));
    enregistrerEvenement(evt({ id: "evt-4", titre: "Créé avant" }));
    await finir();
    expect(h.faux.ecritures()).toEqual([]);
    liberer();
    await chargement;
    await finir();
    expect(get(evenementsStore).map((e) => [e.id, e.titre])).toEqual([["evt-1", "Stocké"], ["evt-2", "Modifié avant"], ["evt-4", "Créé avant"]]);
    expect(h.faux.disque["planning-evenements"].map((e) => e.titre)).toEqual(["Stocké", "Modifié avant", "Créé avant"]);
  });

  it("saves are queued while one runs: the last edit is on disk", async () => {
    vi.useFakeTimers();
    await chargerPlanning();
    const liberer = h.faux.retenirProchaineOuverture();
    enregistrerEvenement(evt({ id: "a" }));
    await vi.advanceTimersByTimeAsync(0);
    enregistrerEvenement(evt({ id: "b" }));
    enregistrerEvenement(evt({ id: "c" }));
    await vi.advanceTimersByTimeAsync(0);
    liberer();
    await finir();
    expect(h.faux.disque["planning-evenements"].map((e) => e.id)).toEqual(["a", "b", "c"]);
  });
});
