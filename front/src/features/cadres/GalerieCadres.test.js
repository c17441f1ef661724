// The frame gallery mounted in jsdom: search and category filter, style and
// variant picks, the toggles, thickness and colours, on both tabs.
import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { langueStore } from "../../i18n/index.js";
import { mettreAJourCadreApp, mettreAJourCadreScene } from "../scenes/operations.js";
import { etatInitial, sceneActive, scenesStore } from "../scenes/scenes.js";
import GalerieCadres from "./GalerieCadres.svelte";
import { balisageCadre } from "./cadres.js";
import { CATALOGUE_CADRES } from "./catalogue.js";
import { VIGNETTE, balisageVignette } from "./galerie.js";

let vue = null;
beforeEach(() => {
  langueStore.set("fr");
  scenesStore.set(etatInitial());
  vue = mount(GalerieCadres, { target: document.body });
  flushSync();
});
afterEach(() => {
  unmount(vue);
  document.body.innerHTML = "";
});

const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const styles = () => $$(".element").map((e) => e.dataset.style);
const clic = (el) => {
  el.click();
  flushSync();
};
const saisir = (el, valeur) => {
  el.value = valeur;
  el.dispatchEvent(new Event("input", { bubbles: true }));
  flushSync();
};
const cadreApp = () => get(sceneActive).cadreApp;
const onglet = (i) => clic($$(".onglets button")[i]);

describe("search and filter", () => {
  it("shows all 32 styles as thumbnails, each drawn by the renderer", () => {
    expect(styles()).toHaveLength(32);
    expect($('.element[data-style="hexagon"] .boite svg')).not.toBeNull();
    expect($$(".categorie").map((b) => b.textContent)).toHaveLength(20);
    expect($$(".categorie")[0].textContent).toBe("Tous");
  });

  it.each([
    ["neon", ["neon-pulse", "jukebox-neon"]],
    ["  STORY ", ["story"]],
    ["pellicule", ["film-strip"]],
    ["zzz", []],
  ])("search %j finds %j", (texte, attendus) => {
    saisir($(".recherche"), texte);
    expect(styles()).toEqual(attendus);
  });

  it("a category keeps its styles in catalogue order, and search narrows it further", () => {
    clic($('.categorie[data-categorie="tribal"]'));
    expect(styles()).toEqual(["tribal-argent", "scorpion-tribal", "scorpion-rouge"]);
    saisir($(".recherche"), "scorpion");
    expect(styles()).toEqual(["scorpion-tribal", "scorpion-rouge"]);
  });
});

describe("picks and settings", () => {
  it("a thumbnail turns an off frame on with its first variant; picking it again resets the variant", () => {
    mettreAJourCadreApp({ actif: false });
    clic($('.element[data-style="hexagon"] .vignette'));
    expect(cadreApp()).toMatchObject({ style: "hexagon", variante: "ambre", actif: true });
    clic($('.element[data-style="hexagon"] [data-variante="violet"]'));
    expect(cadreApp()).toMatchObject({ style: "hexagon", variante: "violet", actif: true });
    expect($('.element[data-style="hexagon"] [data-variante="violet"]').classList.contains("actif")).toBe(true);
    clic($('.element[data-style="hexagon"] .vignette'));
    expect(cadreApp().variante).toBe("ambre");
    expect($('.element[data-style="hexagon"] .vignette').classList.contains("choisi")).toBe(true);
    expect($(".courant").textContent).toBe("Hexagone");
  });

  it("styles with one variant or none show no swatches", () => {
    expect($('.element[data-style="automnal"] .pastilles')).toBeNull();
    expect($('.element[data-style="carre"] .pastilles')).toBeNull();
    expect($$('.element[data-style="story"] .pastille')).toHaveLength(6);
  });

  it("the widgets tab writes the widget frame, not the canvas frame", () => {
    onglet(1);
    clic($('.element[data-style="confetti"] .vignette'));
    expect(get(sceneActive).cadreWidget).toMatchObject({ style: "confetti", variante: "multicolore", actif: true });
    expect(cadreApp()?.style ?? "carre").not.toBe("confetti");
    expect($(".apercu svg")).not.toBeNull();
  });

  it("toggles flip the values read with their fallbacks", () => {
    const actif = $('[data-bascule="actif"]');
    expect(actif.textContent.trim()).toBe("Cadre désactivé");
    clic(actif);
    expect(cadreApp().actif).toBe(true);
    expect(actif.textContent.trim()).toBe("Cadre activé");
    clic($('[data-bascule="animation"]'));
    expect(cadreApp().animationBordure).toBe(true);
    expect($$(".apercu svg")).toHaveLength(2);
  });

  it.each([["20", 20], ["25", 20], ["0", 1], ["7", 7]])("the thickness slider at %s writes %i", (valeur, attendu) => {
    saisir($('input[type="range"]'), valeur);
    expect(cadreApp().strokeWidth).toBe(attendu);
  });

  it("a stored thickness of 25 shows the slider at its maximum and 25px", () => {
    mettreAJourCadreApp({ strokeWidth: 25 });
    flushSync();
    expect($('input[type="range"]').value).toBe("20");
    expect($(".valeur").textContent).toBe("25px");
  });

  it("colours are live for automnal and inert, with the note, for diamond-cut and for pink-story", () => {
    clic($('.element[data-style="automnal"] .vignette'));
    expect($(".couleurs").inert).toBe(false);
    expect($(".note")).toBeNull();
    saisir($('[data-couleur="debut"]'), "#daa520");
    saisir($('[data-couleur="fin"]'), "#a0522d");
    expect(cadreApp()).toMatchObject({ couleur: "#daa520", couleurFin: "#a0522d" });
    clic($('.element[data-style="diamond-cut"] .vignette'));
    expect($(".couleurs").inert).toBe(true);
    expect($(".note").textContent).toBe("Les couleurs ne sont pas modifiables pour ce cadre.");
    mettreAJourCadreApp({ style: "pink-story", variante: null });
    flushSync();
    expect($(".courant").textContent).toBe("Aucun cadre");
    expect($$(".vignette.choisi")).toHaveLength(0);
    expect($(".couleurs").inert).toBe(true);
    expect($(".apercu svg")).not.toBeNull();
  });

  it("follows the active scene's record written elsewhere", () => {
    onglet(1);
    mettreAJourCadreScene({ style: "orbit-ring", variante: "nebula", actif: true });
    flushSync();
    expect($('.element[data-style="orbit-ring"] [data-variante="nebula"]').classList.contains("actif")).toBe(true);
  });
});

describe("thumbnails", () => {
  const ids = (racine) => [...racine.querySelectorAll("[id]")].map((e) => e.id);

  it("each style's thumbnail is its renderer's drawing at the thumbnail size, built once and given each mark", () => {
    for (const e of CATALOGUE_CADRES) {
      const variante = e.variantes?.[0]?.id ?? null;
      for (const marque of ["m7", "m12"]) {
        const attendu = balisageCadre({ style: e.id, variante, ...VIGNETTE, idCadre: `thumb-${e.id}`, marque });
        expect(balisageVignette(e.id, variante, marque), `${e.id} ${marque}`).toBe(attendu);
      }
    }
  });

  it("two galleries on one page share no id, and every reference of a thumbnail resolves inside it", () => {
    const seconde = mount(GalerieCadres, { target: document.body });
    flushSync();
    try {
      const tous = $$(".grille").flatMap(ids);
      expect(tous.length).toBeGreaterThan(2 * 32);
      expect(new Set(tous).size).toBe(tous.length);
      for (const boite of $$(".grille .boite")) {
        const propres = new Set(ids(boite));
        for (const [, ref] of boite.innerHTML.matchAll(/url\(#([^)]+)\)/g)) expect(propres.has(ref), ref).toBe(true);
      }
    } finally {
      unmount(seconde);
    }
  });
});
