import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ stock: {}, ecrits: [], lectureEchoue: false, lues: new Set() }));
vi.mock("../reglages/reglages.js", async (original) => ({
  ...(await original()),
  lireReglages: vi.fn(async (cles) => {
    if (h.lectureEchoue) throw "Magasin illisible";
    const r = {};
    for (const c of cles) {
      h.lues.add(c);
      if (Object.hasOwn(h.stock, c)) r[c] = structuredClone(h.stock[c]);
    }
    return r;
  }),
  reglageLu: (c) => h.lues.has(c),
  ecrireReglages: vi.fn(async (v) => {
    h.ecrits.push(structuredClone(v));
    Object.assign(h.stock, structuredClone(v));
  }),
}));

const m = await import("./ecran-attente.js");
const { formaterDuree } = await import("../mise_en_forme/duree.js");
const etat = () => get(m.ecranAttenteStore);

// The beat runs on fake timers; the monotonic clock is ours, so a test can
// let time pass without the beat (a busy or hidden window).
let horloge = 0;
function avancer(ms, { pas = 100 } = {}) {
  for (let fait = 0; fait < ms; fait += pas) {
    const d = Math.min(pas, ms - fait);
    horloge += d;
    vi.advanceTimersByTime(d);
  }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  horloge = 1_000_000;
  vi.spyOn(performance, "now").mockImplementation(() => horloge);
  m._reinitialiserPourTests();
  h.stock = {};
  h.ecrits.length = 0;
  h.lectureEchoue = false;
  h.lues.clear();
});
afterEach(() => {
  m._reinitialiserPourTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("formaterDuree", () => {
  it.each([
    [0, "0:00"],
    [59, "0:59"],
    [59.9, "0:59"],
    [600, "10:00"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [36_061, "10:01:01"],
    [-1, "0:00"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
    ["60", "0:00"],
    [undefined, "0:00"],
  ])("%s → %s", (s, texte) => expect(formaterDuree(s)).toBe(texte));
});

describe("the countdown", () => {
  it("shows 10:00 at once, 9:59 a second later, and leaves 1.5 s after 0:00", () => {
    m.lancerEcranAttente({ duree: 3 });
    expect(etat()).toMatchObject({ actif: true, enPause: false, tempsRestant: 3, dureeInitiale: 3 });
    avancer(1000);
    expect(etat().tempsRestant).toBe(2);
    avancer(2000);
    expect(etat()).toMatchObject({ actif: true, tempsRestant: 0 });
    avancer(1400);
    expect(etat().actif).toBe(true);
    avancer(100);
    expect(etat()).toMatchObject({ actif: false, tempsRestant: 0, dureeInitiale: 0 });
  });

  it("starts from the configured duration, 600 by default", () => {
    m.lancerEcranAttente();
    expect(etat().tempsRestant).toBe(600);
    avancer(1000);
    expect(formaterDuree(etat().tempsRestant)).toBe("9:59");
  });

  it("a duration of 0 shows 0:00 for about a second, then waits 1.5 s", () => {
    m.lancerEcranAttente({ duree: 0 });
    expect(etat()).toMatchObject({ actif: true, tempsRestant: 0 });
    avancer(900);
    expect(etat().actif).toBe(true);
    avancer(100 + 1500);
    expect(etat().actif).toBe(false);
  });

  it("pauses on the shown time and decrements on the next beat after a resume", () => {
    m.lancerEcranAttente({ duree: 10 });
    avancer(2000);
    avancer(400);
    m.pauserEcranAttente();
    expect(etat()).toMatchObject({ enPause: true, tempsRestant: 8 });
    avancer(30_000);
    expect(etat().tempsRestant).toBe(8);
    m.togglePauseEcranAttente();
    expect(etat().enPause).toBe(false);
    avancer(600); // the beat's next slot
    expect(etat().tempsRestant).toBe(7);
    avancer(1000);
    expect(etat().tempsRestant).toBe(6);
  });

  it("late beats never lengthen it: the clock decides", () => {
    m.lancerEcranAttente({ duree: 60 });
    // A busy machine: 5.3 s pass before the next beat runs.
    horloge += 5300;
    avancer(1000);
    expect(etat().tempsRestant).toBe(54);
    // Throttled beats (hidden window): one beat every 10 s still tracks time.
    for (let i = 0; i < 5; i++) {
      horloge += 9000;
      avancer(1000);
    }
    expect(etat().tempsRestant).toBe(4);
    avancer(4000 + 1500);
    expect(etat().actif).toBe(false);
  });

  it("a beat that sees 0:00 late still leaves 0:00 on screen 1.5 s", () => {
    m.lancerEcranAttente({ duree: 2 });
    avancer(1000);
    // The last beat runs 800 ms after the real 0:00 (throttled timers).
    horloge += 800;
    avancer(1000);
    expect(etat()).toMatchObject({ actif: true, tempsRestant: 0 });
    avancer(1400);
    expect(etat().actif).toBe(true);
    avancer(100);
    expect(etat().actif).toBe(false);
  });

  it("on a hidden page a beat that sees 0:00 late shortens the wait by as much", () => {
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    m.lancerEcranAttente({ duree: 2 });
    avancer(1000);
    horloge += 800;
    avancer(1000);
    expect(etat()).toMatchObject({ actif: true, tempsRestant: 0 });
    avancer(650);
    expect(etat().actif).toBe(true);
    avancer(50);
    expect(etat().actif).toBe(false);
  });

  it("a late beat does not push the next one back: each second falls on the clock", () => {
    m.lancerEcranAttente({ duree: 5 });
    // The first beat runs 300 ms late (a loaded machine).
    horloge += 300;
    avancer(1000);
    expect(etat().tempsRestant).toBe(4);
    // The next one is due at the real second, 700 ms on, not 1000.
    avancer(650);
    expect(etat().tempsRestant).toBe(4);
    avancer(50);
    expect(etat().tempsRestant).toBe(3);
  });

  it("a stop and a start within 1.5 s of the end keep the new screen running", () => {
    m.lancerEcranAttente({ duree: 1 });
    avancer(1000);
    expect(etat().tempsRestant).toBe(0);
    avancer(500);
    m.arreterEcranAttente();
    m.lancerEcranAttente({ duree: 30 });
    avancer(1500);
    expect(etat()).toMatchObject({ actif: true, tempsRestant: 29 });
  });

  it("start while active and pause while inactive change nothing", () => {
    m.togglePauseEcranAttente();
    expect(etat()).toMatchObject({ actif: false, enPause: false });
    m.lancerEcranAttente({ duree: 20 });
    avancer(3000);
    m.lancerEcranAttente({ duree: 99 });
    expect(etat()).toMatchObject({ tempsRestant: 17, dureeInitiale: 20 });
  });
});

describe("configuration and positions", () => {
  it("merges one level and keeps the current value for bad fields", () => {
    m.mettreAJourConfigEcranAttente({ titre: "<b>x</b>", duree: 90, inconnu: 1 });
    const cas = [
      { duree: -1 },
      { duree: Number.NaN },
      { duree: "60" },
      { volume: 2 },
      { volume: -0.1 },
      { styleVisuel: "laser" },
      { afficherTitre: "oui" },
      { mediaData: { url: 3 } },
      { programme: "20:00" },
    ];
    for (const partiel of cas) m.mettreAJourConfigEcranAttente(partiel);
    const c = etat().configuration;
    expect(c).toMatchObject({ titre: "<b>x</b>", duree: 90, volume: 0.5, styleVisuel: "defaut", afficherTitre: true, mediaData: null, programme: [] });
    expect(c).not.toHaveProperty("inconnu");
  });

  it("loads stored values over the defaults; bad values take their default", async () => {
    h.stock = {
      "ecran-attente-config": { duree: Number.POSITIVE_INFINITY, titre: "Pause café", volume: 7, styleVisuel: "neon", programme: [{ heure: "21:00", label: 4 }, "x"] },
      "ecran-attente-positions": { titre: { x: 20, y: 1e9, largeur: 40, hauteur: 10 }, minuteur: { x: -5, y: 30, largeur: 2, hauteur: 20 } },
    };
    await m.chargerConfigEcranAttente();
    expect(etat().configuration).toMatchObject({ duree: 600, titre: "Pause café", volume: 0.5, styleVisuel: "neon", programme: [{ heure: "21:00", label: "" }] });
    // One level: the stored title without `taille` stays without it.
    expect(etat().positions).toEqual({ titre: { x: 20, y: 10, largeur: 40, hauteur: 10 }, minuteur: { x: 50, y: 30, largeur: 20, hauteur: 20 } });
    expect(h.ecrits).toEqual([]);
  });

  it("a damaged configuration loads as defaults and a position change leaves it on disk", async () => {
    h.stock = { "ecran-attente-config": "{pas du json", "ecran-attente-positions": null };
    await m.chargerConfigEcranAttente();
    expect(etat().configuration).toEqual(m.configurationDefaut());
    m.mettreAJourPositionEcranAttente("minuteur", { x: 70 });
    avancer(300);
    await vi.waitFor(() => expect(h.ecrits).toHaveLength(1));
    expect(Object.keys(h.ecrits[0])).toEqual(["ecran-attente-positions"]);
    expect(h.stock["ecran-attente-config"]).toBe("{pas du json");
  });

  it("saves positions 300 ms after the last change, with the configuration", async () => {
    await m.chargerConfigEcranAttente();
    m.mettreAJourPositionEcranAttente("titre", { x: 30 });
    avancer(200);
    m.mettreAJourPositionEcranAttente("titre", { y: 40, x: Number.NaN });
    avancer(299);
    expect(h.ecrits).toEqual([]);
    avancer(1);
    await vi.waitFor(() => expect(h.ecrits).toHaveLength(1));
    expect(h.ecrits[0]["ecran-attente-positions"].titre).toMatchObject({ x: 30, y: 40, taille: 48 });
    expect(h.ecrits[0]["ecran-attente-config"]).toEqual(m.configurationDefaut());
  });

  it("after a failed load, nothing is saved unless asked; Sauvegarder writes what the card shows", async () => {
    h.lectureEchoue = true;
    const avert = vi.spyOn(console, "warn").mockImplementation(() => {});
    await m.chargerConfigEcranAttente();
    expect(avert).toHaveBeenCalledWith("[Écran d'attente] Chargement config échoué :", "Magasin illisible");
    m.mettreAJourPositionEcranAttente("minuteur", { x: 10 });
    avancer(1000);
    await Promise.resolve();
    expect(h.ecrits).toEqual([]);
    m.mettreAJourConfigEcranAttente({ titre: "Retour" });
    await m.sauvegarderConfigEcranAttente();
    expect(h.ecrits).toEqual([{ "ecran-attente-config": etat().configuration, "ecran-attente-positions": etat().positions }]);
    expect(h.ecrits[0]["ecran-attente-config"].titre).toBe("Retour");
  });
});

describe("the wire form on the broadcast page", () => {
  it.each([
    ["not an object", "actif", null],
    ["hostile numbers", { actif: true, enPause: 1, tempsRestant: -4, dureeInitiale: Number.NaN, positions: { titre: { x: Number.POSITIVE_INFINITY, y: 1e308, largeur: 50, hauteur: 10, taille: 0 } } },
      { actif: true, enPause: false, tempsRestant: 0, dureeInitiale: 0, afficherMinuteur: true, configuration: null,
        positions: { titre: { x: 50, y: 10, largeur: 50, hauteur: 10 }, minuteur: { x: 50, y: 50, largeur: 20, hauteur: 15 } } }],
  ])("%s", (_, recu, attendu) => expect(m.etatDiffusionSur(recu)).toEqual(attendu));

  it("keeps markup as text and replaces an unknown style", () => {
    const e = m.etatDiffusionSur({ actif: true, configuration: { titre: "<img src=x onerror=alert(1)>", styleVisuel: "<script>", programme: [{ heure: "<i>", label: "<b>" }] } });
    expect(e.configuration).toMatchObject({ titre: "<img src=x onerror=alert(1)>", styleVisuel: "defaut", programme: [{ heure: "<i>", label: "<b>" }] });
  });

  it("the title size is 48 when missing, zero or not positive", () => {
    for (const v of [undefined, 0, -3, Number.NaN, "30"]) expect(m.tailleTitre(v)).toBe(48);
    expect(m.tailleTitre(72)).toBe(72);
  });
});
