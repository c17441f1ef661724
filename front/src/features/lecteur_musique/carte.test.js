// The music card: its import and routing actions, the equalizer's sliders,
// and the card mounted in jsdom.
import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../reglages/reglages.js", async (original) => ({ ...(await original()), ecrireReglages: vi.fn(async () => {}) }));

const store = await import("./lecteur_musique.js");
const { gainCurseur, importerFichiersAudio, routerVersObs, texteGain, valeurCurseur } = await import("./actions_carte.js");
const { default: LecteurMusique } = await import("./LecteurMusique.svelte");

const t = (cle, v) => `${cle} ${JSON.stringify(v ?? {})}`;
let vue = null;

beforeEach(() => store._reinitialiserPourTests());
afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
});

describe("import de fichiers audio", () => {
  it("trois fichiers dont un refusé : deux pistes, une erreur, un succès compté 2", async () => {
    const notes = [];
    const importer = vi.fn(async (chemin) => {
      if (chemin.endsWith(".txt")) throw "Extension '.txt' non autorisée pour l'audio.";
      return { nom_unique: `${chemin.length}.mp3`, nom_original: chemin.split("/").pop() };
    });
    const n = await importerFichiersAudio({
      choisir: async () => ["/m/Artiste - Un.mp3", "/m/notes.txt", "/m/Deux.ogg"],
      importer,
      notifier: (m, type) => notes.push([m, type]),
      t,
    });
    expect(n).toBe(2);
    expect(importer).toHaveBeenCalledTimes(3);
    expect(get(store.playlist).map((p) => [p.artiste, p.nom])).toEqual([["Artiste", "Un"], ["Inconnu", "Deux"]]);
    expect(notes).toEqual([
      [t("lecteurMusique.notifErreurImport", { erreur: "Extension '.txt' non autorisée pour l'audio." }), "erreur"],
      [t("lecteurMusique.notifPistesAjoutees", { nombre: 2 }), "succes"],
    ]);
  });

  it("un dialogue annulé ne fait rien", async () => {
    const importer = vi.fn();
    expect(await importerFichiersAudio({ choisir: async () => null, importer, t })).toBe(0);
    expect(importer).not.toHaveBeenCalled();
  });
});

describe("routage OBS", () => {
  it("le nom rendu devient la source ; un refus laisse le bouton", async () => {
    const notes = [];
    const configurer = vi.fn(async () => "KIVO Musique");
    await routerVersObs(0.4, { configurer, notifier: (m, ty) => notes.push(ty), t });
    expect(configurer).toHaveBeenCalledWith({ volume: 0.4, sourceId: null });
    expect(get(store.sourceAudioObs)).toBe("KIVO Musique");
    store._reinitialiserPourTests();
    await routerVersObs(0.4, { configurer: async () => Promise.reject("Requête CreateInput échouée"), notifier: (m, ty) => notes.push(ty), t });
    expect(get(store.sourceAudioObs)).toBeNull();
    expect(notes).toEqual(["succes", "erreur"]);
  });
});

it.each([
  [0, 12],
  [50, 0],
  [100, -12],
])("curseur %s → %s dB", (v, g) => {
  expect(gainCurseur(v)).toBe(g);
  expect(valeurCurseur(g)).toBe(v);
});

it.each([
  [2.25, "+2.3"],
  [-0.04, "0"],
  [-3.26, "-3.3"],
  [12, "+12"],
])("gain %s affiché %s", (g, texte) => expect(texteGain(g)).toBe(texte));

describe("carte montée", () => {
  it("playlist vide : transport désactivé, pas de bouton vider ; une piste les active", () => {
    vue = mount(LecteurMusique, { target: document.body });
    flushSync();
    const boutons = () => [...document.querySelectorAll(".transport .bouton")].slice(0, 4);
    expect(boutons().every((b) => b.disabled)).toBe(true);
    expect(document.querySelector(".progression").disabled).toBe(true);
    expect(document.body.textContent).not.toContain("Vider");
    store.ajouterPiste("a.mp3", 0, "Artiste - Titre.mp3");
    flushSync();
    expect(boutons().some((b) => b.disabled)).toBe(false);
    expect(document.querySelectorAll(".ligne")).toHaveLength(1);
  });

  it("renommer : quitter le titre confirme ; un titre vide ne change rien", () => {
    const id = store.ajouterPiste("a.mp3", 0, "A - B.mp3");
    vue = mount(LecteurMusique, { target: document.body });
    flushSync();
    document.querySelector(".noms").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    flushSync();
    let [titre] = document.querySelectorAll(".champ");
    titre.value = "Nouveau";
    titre.dispatchEvent(new Event("input", { bubbles: true }));
    titre.dispatchEvent(new FocusEvent("blur"));
    flushSync();
    expect(get(store.playlist)[0].nom).toBe("Nouveau");
    expect(document.querySelectorAll(".champ")).toHaveLength(0);

    document.querySelector(".noms").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    flushSync();
    [titre] = document.querySelectorAll(".champ");
    titre.value = "   ";
    titre.dispatchEvent(new Event("input", { bubbles: true }));
    titre.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    flushSync();
    expect(get(store.playlist).find((p) => p.id === id).nom).toBe("Nouveau");
  });
});

describe("demandes du chat dans la carte", () => {
  it("une demande en attente se valide ou se refuse depuis la carte", async () => {
    const { demandesEnAttente, _reinitialiserDemandesPourTests } = await import("./commandes_chat.js");
    const demandes = [];
    _reinitialiserDemandesPourTests({ telechargerAvec: (r) => (demandes.push(r), new Promise(() => {})) });
    demandesEnAttente.set([{ id: 1, requete: "<b>lofi</b>", login: "ana" }, { id: 2, requete: "jazz", login: "bob" }]);
    vue = mount(LecteurMusique, { target: document.body });
    flushSync();
    expect(document.querySelector(".demandes b")).toBeNull(); // text, never markup
    const [valider] = document.querySelectorAll(".demandes li:first-child button");
    valider.click();
    flushSync();
    const restantes = document.querySelectorAll(".demandes li");
    expect(restantes).toHaveLength(1);
    restantes[0].querySelectorAll("button")[1].click();
    flushSync();
    expect(demandes).toEqual(["<b>lofi</b>"]);
    expect(get(demandesEnAttente)).toEqual([]);
  });
});
