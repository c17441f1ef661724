// The formatting card mounted in jsdom: what each card id shows, the number
// fields, the tilt pad, presets and resets.
import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { langueStore } from "../../i18n/index.js";
import { ajouterWidget, mettreAJourFiltresWidget, mettreAJourWidget, selectionnerWidget } from "../scenes/operations.js";
import { etatInitial, sceneActive, scenesStore, widgetSelectionne } from "../scenes/scenes.js";
import CarteMiseEnForme from "./CarteMiseEnForme.svelte";

let vue = null;
function monter(categorie, cible = "widget") {
  vue = mount(CarteMiseEnForme, { target: document.body, props: { categorie, cible } });
  flushSync();
}
let widgetId;
beforeEach(() => {
  langueStore.set("fr");
  scenesStore.set(etatInitial());
  widgetId = ajouterWidget("vide").id;
  selectionnerWidget(widgetId);
});
afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
});

const $ = (s) => document.querySelector(s);
const champ = (cle, type = "number") => $(`[data-champ="${cle}"] input[type="${type}"]`);
const widget = () => get(widgetSelectionne);
const evenement = (el, type, valeur) => {
  if (valeur !== undefined) el.value = valeur;
  el.dispatchEvent(new Event(type, { bubbles: true }));
  flushSync();
};
const souris = (cible, type, x, y) => {
  cible.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y }));
  flushSync();
};

describe("what the card shows", () => {
  it.each([
    ["transformations", "widget", false, "Aucun widget sélectionné. Cliquez sur un widget du canvas pour le configurer."],
    ["ombre", "widget", false, "Aucun widget sélectionné. Cliquez sur un widget du canvas pour le configurer."],
    ["filtres", "fond", true, "Aucune scène active."],
  ])("%s / %s without a subject", (categorie, cible, sansScene, texte) => {
    if (sansScene) scenesStore.set({ ...etatInitial(), scenes: [], sceneActiveId: null });
    else selectionnerWidget(null);
    monter(categorie, cible);
    expect($(".vide").textContent).toBe(texte);
  });

  it("border, shadow and blend show nothing for the background", () => {
    monter("ombre", "fond");
    expect($(".mise-en-forme").textContent.trim()).toBe("");
  });
});

describe("number fields", () => {
  // [category, field, typed text, value while typing, value once committed];
  // the field holds 3 before, so "3" while typing means nothing was written.
  it.each([
    ["filtres", "brightness", "0", 0, 0],
    ["filtres", "brightness", "", 3, 100],
    ["filtres", "brightness", "-", 3, 100],
    ["filtres", "brightness", "500", 200, 200],
    ["transformations", "rotation", "", 3, 0],
    ["transformations", "offsetX", "500", 500, 500],
    ["transformations", "offsetX", "-900", -500, -500],
    ["transformations", "scale", "0", 0.1, 0.1],
    ["transformations", "scale", "0.", 3, 1],
    ["transformations", "zoom", "2.5", 2.5, 2.5],
  ])("%s.%s typed %j holds %s, then %s", (categorie, cle, texte, pendant, apres) => {
    const champ_ = categorie === "filtres" ? "filtres" : "transformations";
    mettreAJourWidget(widgetId, { [champ_]: { ...widget()[champ_], [cle]: 3 } });
    monter(categorie);
    const rec = () => widget()[champ_];
    const el = champ(cle);
    evenement(el, "focus");
    evenement(el, "input", texte);
    expect(rec()[cle]).toBe(pendant);
    evenement(el, "change");
    expect(rec()[cle]).toBe(apres);
  });

  it("a focused field keeps its text; the slider's left end writes 0", () => {
    monter("filtres");
    const el = champ("brightness");
    evenement(el, "focus");
    evenement(el, "input", "300");
    expect(widget().filtres.brightness).toBe(200);
    expect(el.value).toBe("300");
    evenement(el, "blur");
    expect(el.value).toBe("200");
    evenement(champ("brightness", "range"), "input", "0");
    expect(widget().filtres.brightness).toBe(0);
  });

  it("the shadow shows offsetY 0 when missing (what is drawn) and writes one field at a time", () => {
    mettreAJourWidget(widgetId, { ombre: { active: true } });
    monter("ombre");
    expect(champ("offsetY").value).toBe("0");
    expect(champ("blur").value).toBe("10");
    evenement(champ("blur", "range"), "input", "40");
    expect(widget().ombre).toEqual({ active: true, blur: 40 });
  });
});

describe("tilt pad", () => {
  it.each([
    [100, 100, 0, 0],
    [105, 20, 48, 0],
    [200, 200, -60, 60],
    [0, 0, 60, -60],
    [150, 106, 0, 30],
  ])("a press at (%i, %i) writes tiltX %i and tiltY %i", (x, y, tx, ty) => {
    monter("transformations");
    const pave = $(".pave");
    souris(pave, "mousedown", x, y);
    souris(window, "mouseup", x, y);
    expect(widget().transformations).toMatchObject({ tiltX: tx, tiltY: ty });
    expect($('[data-lecture="tiltX"]').textContent).toBe(`${tx}°`);
  });

  it("dragging beyond the pad stays at ±60, release stops following, a double click resets", () => {
    monter("transformations");
    const pave = $(".pave");
    souris(pave, "mousedown", 100, 100);
    souris(window, "mousemove", 900, -400);
    expect(widget().transformations).toMatchObject({ tiltX: 60, tiltY: 60 });
    souris(window, "mouseup", 900, -400);
    souris(window, "mousemove", 0, 200);
    expect(widget().transformations).toMatchObject({ tiltX: 60, tiltY: 60 });
    expect(pave.getAttribute("aria-valuetext")).toBe("60, 60");
    pave.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    flushSync();
    expect(widget().transformations).toMatchObject({ tiltX: 0, tiltY: 0 });
  });

  it("closing the card during a drag removes the window listeners", () => {
    monter("transformations");
    souris($(".pave"), "mousedown", 100, 100);
    unmount(vue);
    vue = null;
    souris(window, "mousemove", 0, 0);
    expect(widget().transformations).toMatchObject({ tiltX: 0, tiltY: 0 });
  });
});

describe("presets and resets", () => {
  it("froid after sepia 50 leaves sepia 0 and stays marked when a slider moves", () => {
    mettreAJourFiltresWidget(widgetId, { sepia: 50 });
    monter("filtres");
    $('[data-preset="froid"]').click();
    flushSync();
    expect(widget().filtres).toMatchObject({ sepia: 0, preset: "froid", temperature: -40 });
    evenement(champ("contrast", "range"), "input", "150");
    expect($('[data-preset="froid"]').classList.contains("actif")).toBe(true);
  });

  it("the transformations reset writes perspective 600 and alignement none; the background is edited for the fond target", () => {
    monter("transformations", "fond");
    evenement(champ("rotation", "range"), "input", "45");
    expect(get(sceneActive).transformationsFond.rotation).toBe(45);
    $(".reinitialiser").click();
    flushSync();
    expect(get(sceneActive).transformationsFond).toMatchObject({ rotation: 0, perspective: 600, alignement: "none" });
  });

  it("border fields show only while active; the blend list writes the chosen id", () => {
    monter("bordure");
    expect(champ("epaisseur")).toBeNull();
    $('[data-champ="active"]').click();
    flushSync();
    expect(champ("epaisseur").value).toBe("1");
    expect($('[data-champ="couleur"]').value).toBe("#67e8f9");
    unmount(vue);
    monter("fusion");
    evenement($('[data-champ="modeFusion"]'), "change", "screen");
    expect(widget().modeFusion).toBe("screen");
  });
});
