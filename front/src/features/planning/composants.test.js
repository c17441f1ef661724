// The planning card mounted in jsdom: the form (creation, refusals, an end
// past midnight edited again, deletion after confirmation), the mouse drag
// of a game and of an event onto the week grid, the search, and the mini
// calendar's day.
import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async (origine) => ({
  ...(await origine()),
  chargerMagasin: async () => ({ get: async () => undefined, set: async () => {}, save: async () => {} }),
}));

import { langueStore } from "../../i18n/index.js";
import { cartesOuvertes } from "../cartes/cartes-flottantes.js";
import { _reinitialiserPourTests as reinitialiserNotifications, notifications } from "../notifications/notifications.js";
import { _reinitialiserPourTests as reinitialiserReglages } from "../reglages/reglages.js";
import { cleDate, debutSemaine } from "./calendrier.js";
import MiniCalendrier from "./MiniCalendrier.svelte";
import Planning from "./Planning.svelte";
import { _reinitialiserPourTests, chargerPlanning, dateSelectionneeStore, enregistrerEvenement, evenementsStore } from "./planning.js";

let vue = null;
const monter = (Composant, props = {}) => {
  vue = mount(Composant, { target: document.body, props });
  flushSync();
};
const $ = (s) => document.querySelector(s);
const bouton = (texte) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === texte);
const saisir = (nom, valeur) => {
  const el = $(`[name="${nom}"]`);
  el.value = valeur;
  el.dispatchEvent(new Event("input", { bubbles: true }));
  el.dispatchEvent(new Event("change", { bubbles: true }));
  flushSync();
};
const cliquer = (el) => {
  el.click();
  flushSync();
};
const souris = (cible, type, x, y) => {
  cible.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y }));
  flushSync();
};

beforeEach(async () => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  langueStore.set("fr");
  reinitialiserReglages();
  reinitialiserNotifications();
  _reinitialiserPourTests();
  await chargerPlanning();
});

afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  delete document.elementFromPoint;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the event form", () => {
  it.each([
    ["an empty title", { titre: " " }, "Titre, date et horaires sont obligatoires."],
    ["an end not after the start", { heureDebut: "20:00", heureFin: "20:00" }, "La fin doit venir après le début."],
    ["a time that does not parse", { heureFin: "22h" }, "Horaires invalides : écrivez-les HH:MM (par exemple 20:00, ou 25:30 après minuit)."],
  ])("refuses %s and stays open", (_, champs, message) => {
    monter(Planning);
    cliquer(bouton("＋ Événement"));
    saisir("titre", "Speedrun");
    saisir("date", "2026-12-30");
    for (const [nom, v] of Object.entries(champs)) saisir(nom, v);
    cliquer(bouton("✅ Créer"));
    expect($('[role="alert"]').textContent).toBe(message);
    expect(get(evenementsStore)).toEqual([]);
  });

  it("creates an event, then edits the one moved to 23:30–25:30 and keeps its end", () => {
    monter(Planning);
    cliquer(bouton("＋ Événement"));
    saisir("titre", "  Metal Gear  ");
    saisir("date", "2026-12-30");
    saisir("categorie", "collab");
    cliquer(bouton("✅ Créer"));
    const [e] = get(evenementsStore);
    expect(e).toMatchObject({ titre: "Metal Gear", date: "2026-12-30", heureDebut: "20:00", heureFin: "22:00", categorie: "collab" });
    expect(get(notifications).at(-1)).toMatchObject({ message: "Événement créé", type: "succes" });

    enregistrerEvenement({ ...e, heureDebut: "23:30", heureFin: "25:30" });
    cliquer(bouton("📋 Liste"));
    cliquer($(`[data-evenement-id="${e.id}"]`));
    expect($('[name="heureFin"]').value).toBe("25:30");
    saisir("titre", "Metal Gear Solid");
    cliquer(bouton("✅ Modifier"));
    expect(get(evenementsStore)).toEqual([{ ...e, titre: "Metal Gear Solid", heureDebut: "23:30", heureFin: "25:30" }]);
  });

  it("deletes only after the user says yes", async () => {
    const reponses = [false, true];
    const confirmer = vi.fn(async () => reponses.shift());
    const e = enregistrerEvenement({ titre: "À supprimer", date: "2026-12-30", heureDebut: "20:00", heureFin: "22:00", categorie: "stream" });
    monter(Planning, { confirmer });
    cliquer(bouton("📋 Liste"));
    cliquer($(`[data-evenement-id="${e.id}"]`));
    cliquer(bouton("🗑️ Supprimer"));
    await Promise.resolve();
    flushSync();
    expect(get(evenementsStore)).toHaveLength(1);
    cliquer(bouton("🗑️ Supprimer"));
    await vi.waitFor(() => expect(get(evenementsStore)).toEqual([]));
    expect(confirmer).toHaveBeenCalledWith("Supprimer cet événement ?");
  });
});

describe("dragging on the week grid", () => {
  // jsdom has no layout: the element under the pointer is the cell we say.
  const sous = (el) => {
    document.elementFromPoint = () => el;
  };
  const lundi = cleDate(debutSemaine(new Date()));
  const mercredi = cleDate(new Date(debutSemaine(new Date()).getTime() + 2 * 86400000 + 3600000));
  const cellule = (date, minutes) => $(`[data-cellule-date="${date}"][data-cellule-minutes="${minutes}"]`);

  it("a built-in game dropped on Wednesday's 21:30 row makes a two-hour stream and says so", () => {
    monter(Planning);
    const jeu = $('[data-jeu-id="dead-space"]');
    souris(jeu, "mousedown", 10, 10);
    sous(cellule(mercredi, 21 * 60 + 30));
    souris(window, "mousemove", 200, 300);
    expect($(".fantome").textContent).toContain("Dead Space");
    expect(cellule(mercredi, 21 * 60 + 30).classList.contains("cible")).toBe(true);
    souris(window, "mouseup", 200, 300);
    expect(get(evenementsStore)).toEqual([
      expect.objectContaining({ titre: "Dead Space", date: mercredi, heureDebut: "21:30", heureFin: "23:30", description: "Stream de Dead Space" }),
    ]);
    const [a, m, j] = mercredi.split("-");
    expect(get(notifications).at(-1).message).toBe(`📅 Dead Space programmé le ${j}/${m}/${a} à 21:30 (2h)`);
  });

  it("an event moved with the mouse to the 23:30 row keeps its length; a press without moving opens the form", () => {
    const e = enregistrerEvenement({ titre: "Bloc", date: lundi, heureDebut: "20:00", heureFin: "22:00", categorie: "stream" });
    monter(Planning);
    const bloc = $(`.bloc[data-evenement-id="${e.id}"]`);
    expect(bloc.style.height).toBe("208px");
    souris(bloc, "mousedown", 50, 50);
    sous(cellule(mercredi, 23 * 60 + 30));
    souris(window, "mousemove", 80, 90);
    expect($(".fantome").textContent).toContain("📅 Déplacement…");
    souris(window, "mouseup", 80, 90);
    expect(get(evenementsStore)[0]).toMatchObject({ date: mercredi, heureDebut: "23:30", heureFin: "25:30" });

    // The moved event starts on a row: a click on it opens the form.
    const deplace = $(`.bloc[data-evenement-id="${e.id}"]`);
    souris(deplace, "mousedown", 10, 10);
    souris(window, "mouseup", 11, 11);
    expect($('[name="heureFin"]').value).toBe("25:30");
  });

  it("an event at 20:10 has no row in the 30-minute grid but shows in the day view", () => {
    const e = enregistrerEvenement({ titre: "Décalé", date: cleDate(new Date()), heureDebut: "20:10", heureFin: "21:00", categorie: "stream" });
    monter(Planning);
    expect($(`.bloc[data-evenement-id="${e.id}"]`)).toBeNull();
    cliquer(bouton("🕐 Jour"));
    expect($(`[data-evenement-id="${e.id}"]`).textContent).toContain("Décalé");
  });
});

describe("the library search", () => {
  it("runs 500 ms after the last change, drops an answer for an older text, and clearing shows the library", async () => {
    vi.useFakeTimers();
    const reponses = [];
    const recherche = vi.fn((texte) => new Promise((r) => reponses.push({ texte, r })));
    const { default: Bibliotheque } = await import("./Bibliotheque.svelte");
    monter(Bibliotheque, { ondebutglisser: () => {}, recherche });
    const champ = $('input[type="search"]');
    const taper = (v) => {
      champ.value = v;
      champ.dispatchEvent(new Event("input", { bubbles: true }));
      flushSync();
    };
    taper("cel");
    await vi.advanceTimersByTimeAsync(500);
    taper("celes");
    await vi.advanceTimersByTimeAsync(500);
    expect(recherche.mock.calls.map((c) => c[0])).toEqual(["cel", "celes"]);
    reponses[1].r([{ id: "twitch-2", twitchId: "2", titre: "Celeste", image: "", categorie: "stream" }]);
    await vi.advanceTimersByTimeAsync(0);
    reponses[0].r([{ id: "twitch-1", twitchId: "1", titre: "Ancienne", image: "", categorie: "stream" }]);
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect([...document.querySelectorAll("[data-jeu-id] .titre")].map((e) => e.textContent)).toEqual(["Celeste"]);
    taper("");
    expect(document.querySelectorAll("[data-jeu-id]")).toHaveLength(6);
  });
});

describe("the mini calendar", () => {
  it("marks days with events and opens the planning on the clicked day", () => {
    const aujourdhui = cleDate(new Date());
    enregistrerEvenement({ titre: "Ce jour", date: aujourdhui, heureDebut: "20:00", heureFin: "22:00", categorie: "stream" });
    monter(MiniCalendrier);
    const jour = $(`[data-date="${aujourdhui}"]`);
    expect(jour.querySelector(".point")).not.toBeNull();
    expect(jour.title).toBe("Voir le planning de ce jour");
    cliquer(jour);
    expect(get(dateSelectionneeStore)).toBe(aujourdhui);
    expect(Object.keys(get(cartesOuvertes))).toContain("planning");
    unmount(vue);
    vue = null;
    monter(Planning);
    expect(get(dateSelectionneeStore)).toBeNull();
    expect(bouton("🕐 Jour").classList.contains("actif")).toBe(true);
  });
});
