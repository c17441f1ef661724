import { flushSync, mount, tick, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("./faux-pont.js")).coquilleFactice());

import { _reinitialiserPourTests as reinitialiserNotifications, notifications } from "../notifications/notifications.js";
import CarteScenesObs from "./CarteScenesObs.svelte";
import PanelProfils from "./PanelProfils.svelte";
import PanelSources from "./PanelSources.svelte";
import { appelsDe, pont, reinitialiserPont } from "./faux-pont.js";
import { urlMiniature } from "./miniatures.js";
import {
  _reinitialiserPourTests as reinitialiserObs,
  miniaturesScenes,
  profilActif,
  profils,
  sceneActive,
  scenes,
  sourcesScene,
} from "./obs.js";
import { verifierNomProfil } from "./profils.js";

let vue;
const monter = (Composant) => {
  vue = mount(Composant, { target: document.body });
  flushSync();
};
const attendre = async () => {
  for (let i = 0; i < 5; i++) await tick();
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
};
const messages = () => get(notifications).map((n) => [n.type, n.message]);

// Commands that succeed with no result unless a test says otherwise.
const SANS_RESULTAT = ["obs_changer_scene", "obs_changer_profil", "obs_creer_profil", "obs_supprimer_profil", "obs_capturer_source"];

beforeEach(() => {
  reinitialiserPont({ ...Object.fromEntries(SANS_RESULTAT.map((c) => [c, null])), obs_lister_sources_scene: [] });
  reinitialiserObs();
  reinitialiserNotifications();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("thumbnails and profile names", () => {
  it("makes an image address of a data URL, bare Base64, or nothing", () => {
    expect(urlMiniature("data:image/png;base64,iVBOR")).toBe("data:image/png;base64,iVBOR");
    expect(urlMiniature("iVBOR")).toBe("data:image/png;base64,iVBOR");
    expect(urlMiniature("")).toBeNull();
    expect(urlMiniature(null)).toBeNull();
  });

  it("refuses an empty or existing name, case-sensitively, and trims the rest", () => {
    expect(verifierNomProfil("   ", ["Jeu"])).toEqual({ nom: "", refus: "notifSaisirNom" });
    expect(verifierNomProfil(" Jeu ", ["Jeu"])).toEqual({ nom: "Jeu", refus: "notifProfilExiste" });
    expect(verifierNomProfil("jeu", ["Jeu"])).toEqual({ nom: "jeu", refus: null });
  });
});

describe("scenes card", () => {
  beforeEach(() => {
    scenes.set(["Scène B", "Scène A", "Vide"]);
    sceneActive.set("Scène A");
    miniaturesScenes.set([
      { nom: "Scène B", miniature: "QkJC" },
      { nom: "Scène A", miniature: "data:image/png;base64,QUFB" },
      { nom: "Vide", miniature: null },
    ]);
  });

  it("shows each scene's thumbnail or its name, and marks the program scene", () => {
    monter(CarteScenesObs);
    const tuiles = [...document.querySelectorAll(".tuile")];
    expect(document.querySelector("h3").textContent).toBe("Your OBS scenes (3)");
    expect(tuiles.map((t) => t.querySelector("img")?.getAttribute("src") ?? t.querySelector(".substitut").textContent)).toEqual([
      "data:image/png;base64,QkJC",
      "data:image/png;base64,QUFB",
      "Vide",
    ]);
    expect(tuiles.map((t) => t.classList.contains("active"))).toEqual([false, true, false]);
    expect(tuiles[1].textContent).toContain("Active");
  });

  it("switches OBS only for a scene other than the program scene", async () => {
    monter(CarteScenesObs);
    document.querySelector('.tuile[aria-label="Scene Scène A"]').click();
    await attendre();
    expect(appelsDe("obs_changer_scene")).toEqual([]);
    document.querySelector('.tuile[aria-label="Scene Scène B"]').click();
    await attendre();
    expect(appelsDe("obs_changer_scene")).toEqual([{ nomScene: "Scène B" }]);
    expect(get(sceneActive)).toBe("Scène B");
  });

  it("refreshes the thumbnails of the listed scenes without listing them again", async () => {
    pont.reponses.obs_capturer_source = ({ nomSource }) => `data:image/png;base64,${nomSource.length}`;
    monter(CarteScenesObs);
    document.querySelector(".entete-scenes button").click();
    await attendre();
    expect(appelsDe("obs_capturer_source").map((a) => a.nomSource)).toEqual(["Scène B", "Scène A", "Vide"]);
    expect(appelsDe("obs_lister_scenes")).toEqual([]);
  });
});

describe("sources card", () => {
  it("names the active scene, or a dash without one, and shows the kind when there is no thumbnail", () => {
    monter(PanelSources);
    expect(document.querySelector("h3").textContent).toBe("Sources — —");
    expect(document.querySelector(".vide").textContent).toBe("No sources in the KIVO scene");
    sceneActive.set("Scène A");
    sourcesScene.set([
      { nom: "Couleur", typeSource: "color_source_v3", index: 0, miniature: null },
      { nom: "Webcam", typeSource: "", index: 1, miniature: "V0VC" },
    ]);
    flushSync();
    expect(document.querySelector("h3").textContent).toBe("Sources — Scène A");
    const [couleur, webcam] = document.querySelectorAll(".tuile");
    expect(couleur.title).toBe("Couleur (color_source_v3)");
    expect(couleur.querySelector(".substitut").textContent).toBe("color_source_v3");
    expect(webcam.querySelector("img").getAttribute("src")).toBe("data:image/png;base64,V0VC");
  });
});

describe("profiles card", () => {
  let liste;
  beforeEach(() => {
    liste = { profils: ["Jeu", "Untitled"], profilActif: "Untitled" };
    pont.reponses.obs_lister_profils = () => structuredClone(liste);
    pont.reponses.obs_creer_profil = ({ nomProfil }) => {
      liste.profils.push(nomProfil);
      return null;
    };
  });

  const champ = () => document.querySelector("input");
  function saisir(texte) {
    champ().value = texte;
    champ().dispatchEvent(new Event("input", { bubbles: true }));
    flushSync();
  }
  const creer = async () => {
    document.querySelector("form").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    await attendre();
  };

  it("lists the profiles on opening and creates a trimmed new name", async () => {
    monter(PanelProfils);
    await attendre();
    expect(appelsDe("obs_lister_profils")).toHaveLength(1);
    expect([...document.querySelectorAll(".tuile .nom")].map((n) => n.textContent)).toEqual(["Jeu", "Untitled"]);
    expect(champ().maxLength).toBe(64);
    expect(document.querySelector('button[type="submit"]').disabled).toBe(true);
    saisir("  Tournoi  ");
    await creer();
    expect(appelsDe("obs_creer_profil")).toEqual([{ nomProfil: "Tournoi" }]);
    expect(messages()).toEqual([["succes", 'Profile "Tournoi" created']]);
    expect(champ().value).toBe("");
    expect(get(profils)).toContain("Tournoi");
  });

  it("refuses an existing name before OBS sees it, but sends one that differs in case", async () => {
    monter(PanelProfils);
    await attendre();
    saisir("Jeu");
    await creer();
    expect(appelsDe("obs_creer_profil")).toEqual([]);
    expect(messages()).toEqual([["erreur", 'The profile "Jeu" already exists']]);
    saisir("jeu");
    await creer();
    expect(appelsDe("obs_creer_profil")).toEqual([{ nomProfil: "jeu" }]);
  });

  it("shows OBS's refusal and reads the list again after a failed activation", async () => {
    pont.reponses.obs_changer_profil = () => {
      throw "Requête SetCurrentProfile échouée : Profile not found";
    };
    monter(PanelProfils);
    await attendre();
    document.querySelector('.tuile[aria-label="Profile Untitled"]').click();
    await attendre();
    expect(appelsDe("obs_changer_profil")).toEqual([]);
    document.querySelector('.tuile[aria-label="Profile Jeu"]').dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await attendre();
    expect(appelsDe("obs_changer_profil")).toEqual([{ nomProfil: "Jeu" }]);
    expect(messages()).toEqual([["erreur", "Error switching profile: Requête SetCurrentProfile échouée : Profile not found"]]);
    expect(appelsDe("obs_lister_profils")).toHaveLength(2);
    expect(get(profilActif)).toBe("Untitled");
  });

  it("deletes only on the second click; a click on another profile's button moves the confirmation", async () => {
    monter(PanelProfils);
    await attendre();
    const bouton = (nom) => document.querySelector(`button[aria-label="Delete profile ${nom}"]`);
    bouton("Jeu").click();
    flushSync();
    expect(bouton("Jeu").textContent.trim()).toBe("Confirm?");
    bouton("Untitled").click();
    flushSync();
    expect(bouton("Jeu").textContent.trim()).toBe("Delete");
    expect(document.querySelector(".confirmation-aide").textContent).toContain('"Untitled"');
    // The delete button never activates its tile.
    expect(appelsDe("obs_changer_profil")).toEqual([]);
    expect(appelsDe("obs_supprimer_profil")).toEqual([]);
    bouton("Untitled").click();
    await attendre();
    expect(appelsDe("obs_supprimer_profil")).toEqual([{ nomProfil: "Untitled" }]);
    expect(messages()).toEqual([["info", 'Profile "Untitled" deleted']]);
    expect(document.querySelector(".confirmation-aide")).toBeNull();
  });
});
