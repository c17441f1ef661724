// The editor's components mounted in jsdom: the mouse paths of the canvas,
// the broadcast clip of OBS holes, the tab bar's confirm and rename, the
// creation card and the options panel.
import { flushSync, mount, tick, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { langueStore } from "../../i18n/index.js";
import { balisageCadre } from "../cadres/cadres.js";
import { oublierModeles } from "../cadres/modeles.js";
import CarteCreationWidget from "./CarteCreationWidget.svelte";
import CompositionCanvas from "./CompositionCanvas.svelte";
import { ajouterWidget, selectionnerWidget } from "./operations.js";
import SceneSwitcher from "./SceneSwitcher.svelte";
import { etatInitial, sceneActive, scenesStore } from "./scenes.js";
import WidgetOptionsPanel from "./WidgetOptionsPanel.svelte";

// The frame writer, counted: a redraw that changes nothing writes nothing.
vi.mock("../cadres/cadres.js", async (original) => {
  const m = await original();
  return { ...m, balisageCadre: vi.fn(m.balisageCadre) };
});

let vue = null;

function monter(Composant, props = {}) {
  vue = mount(Composant, { target: document.body, props });
  flushSync();
  return vue;
}

beforeEach(() => {
  // jsdom has no 2-D drawing surface; the guides' drawing is tested on its own.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  langueStore.set("fr");
  scenesStore.set(etatInitial());
});

afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

const souris = (cible, type, x, y) =>
  cible.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y }));
const widgetEl = (id) => document.querySelector(`.widget-canvas[data-widget-id="${id}"]`);
const widget = (id) => get(sceneActive).widgets.find((w) => w.id === id);

describe("editing on the canvas", () => {
  it("a 5-pixel jitter during a click does not move; the click selects and brings to front", () => {
    const a = ajouterWidget("vide", { x: 100, y: 100 });
    ajouterWidget("vide", { x: 800, y: 500 });
    monter(CompositionCanvas);
    const el = widgetEl(a.id);
    souris(el, "mousedown", 50, 50);
    souris(window, "mousemove", 53, 53);
    souris(window, "mousemove", 47, 48);
    souris(window, "mouseup", 53, 53);
    souris(el, "click", 53, 53);
    expect([widget(a.id).x, widget(a.id).y, widget(a.id).zIndex]).toEqual([100, 100, 2]);
    expect(get(scenesStore).widgetSelectionneId).toBe(a.id);
  });

  it("dragging moves with guides, leaves the selection, and the following click only ends the drag", () => {
    const a = ajouterWidget("vide", { x: 100, y: 100 });
    const b = ajouterWidget("vide");
    selectionnerWidget(b.id);
    monter(CompositionCanvas);
    const el = widgetEl(a.id);
    souris(el, "mousedown", 10, 10);
    souris(window, "mousemove", 60, 30);
    flushSync();
    expect(document.querySelector(".alignment-guides")).not.toBeNull();
    souris(window, "mousemove", 5010, 30);
    souris(window, "mouseup", 5010, 30);
    souris(el, "click", 5010, 30);
    expect([widget(a.id).x, widget(a.id).y]).toEqual([1440, 120]);
    expect(get(scenesStore).widgetSelectionneId).toBe(b.id);
    souris(el, "click", 0, 0);
    expect(get(scenesStore).widgetSelectionneId).toBe(a.id);
  });

  it("a locked widget does not move but is still selected; the handle resizes with a floor", () => {
    const a = ajouterWidget("vide", { x: 100, y: 100, verrouille: true });
    const b = ajouterWidget("vide", { x: 500, y: 500, largeur: 200, hauteur: 100 });
    monter(CompositionCanvas);
    souris(widgetEl(a.id), "mousedown", 0, 0);
    souris(window, "mousemove", 300, 300);
    souris(window, "mouseup", 300, 300);
    souris(widgetEl(a.id), "click", 300, 300);
    expect([widget(a.id).x, widget(a.id).y]).toEqual([100, 100]);
    expect(get(scenesStore).widgetSelectionneId).toBe(a.id);
    expect(widgetEl(a.id).querySelector(".poignee")).toBeNull();
    souris(widgetEl(b.id).querySelector(".poignee"), "mousedown", 0, 0);
    souris(window, "mousemove", -900, -900);
    souris(window, "mouseup", -900, -900);
    expect([widget(b.id).x, widget(b.id).largeur, widget(b.id).hauteur]).toEqual([500, 50, 30]);
  });

  it("a click on the background or Escape clears the selection", () => {
    const a = ajouterWidget("vide");
    selectionnerWidget(a.id);
    monter(CompositionCanvas);
    souris(document.querySelector(".canvas-1920"), "click", 1, 1);
    expect(get(scenesStore).widgetSelectionneId).toBeNull();
    selectionnerWidget(a.id);
    document.querySelector(".composition-canvas").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(get(scenesStore).widgetSelectionneId).toBeNull();
  });
});

describe("read-only canvas and OBS holes", () => {
  it("a camera hole at z 3 cuts the chat at z 2 and the background, not the media at z 4; hidden widgets are skipped", () => {
    const chat = ajouterWidget("chat", { x: 0, y: 0, largeur: 800, hauteur: 600, zIndex: 2 });
    const cam = ajouterWidget("camera", { x: 100, y: 100, largeur: 200, hauteur: 100 });
    const media = ajouterWidget("media", { x: 150, y: 150, largeur: 100, hauteur: 100 });
    ajouterWidget("camera", { x: 900, y: 900, largeur: 10, hauteur: 10, visible: false });
    scenesStore.update((s) => ({
      ...s,
      scenes: s.scenes.map((sc) => ({
        ...sc,
        widgets: sc.widgets.map((w) => (w.id === chat.id ? { ...w, zIndex: 2 } : w.id === cam.id ? { ...w, zIndex: 3 } : w.id === media.id ? { ...w, zIndex: 4 } : w)),
      })),
    }));
    monter(CompositionCanvas, { readonly: true });
    const trou = "M100,100 L100,200 L300,200 L300,100 Z";
    expect(document.querySelectorAll(".widget-canvas")).toHaveLength(3);
    expect(widgetEl(chat.id).parentElement.classList.contains("clip-widget")).toBe(true);
    expect(widgetEl(chat.id).parentElement.getAttribute("style")).toContain(trou);
    expect(widgetEl(media.id).parentElement.classList.contains("clip-widget")).toBe(false);
    expect(widgetEl(cam.id).parentElement.classList.contains("clip-widget")).toBe(false);
    expect(widgetEl(cam.id).dataset.trouObs).toBe("true");
    const fond = document.querySelector(".clip-fond").getAttribute("style");
    expect(fond).toContain(trou);
    expect(fond).not.toContain("M900,900");
    expect(document.querySelector(".poignee")).toBeNull();
  });

  it("draws stacking, geometry and the style records through the builders", () => {
    const a = ajouterWidget("vide", {
      x: 12, y: 34, largeur: 300, hauteur: 200,
      transformations: { rotation: 30 },
      filtres: { brightness: 150 },
      bordure: { active: true, epaisseur: 3, style: "dashed", couleur: "#ff0000", radius: 6 },
      ombre: { active: true, offsetX: 1, offsetY: 2, blur: 3, spread: 4, couleur: "#00ff00" },
      modeFusion: "screen",
    });
    scenesStore.update((s) => ({ ...s, scenes: s.scenes.map((sc) => ({ ...sc, cadreWidget: { ...sc.cadreWidget, style: "arrondis", actif: true } })) }));
    monter(CompositionCanvas, { readonly: true });
    const el = widgetEl(a.id);
    expect(el.style.left).toBe("12px");
    expect(el.style.width).toBe("300px");
    expect(el.style.transform).toBe("rotateZ(30deg)");
    expect(el.style.mixBlendMode).toBe("screen");
    const corps = el.querySelector(".corps").style;
    expect(corps.filter).toBe("brightness(150%)");
    expect(corps.boxShadow).toBe("1px 2px 3px 4px #00ff00");
    expect([corps.borderWidth, corps.borderStyle, corps.borderRadius]).toEqual(["3px", "dashed", "6px"]);
    expect(corps.clipPath).toMatch(/^path\('M 8 0 /);
    expect(el.querySelector(".calque-cadre svg")).not.toBeNull();
  });
});

describe("framed widgets on the broadcast page", () => {
  const uneImage = () => new Promise((r) => requestAnimationFrame(() => r()));
  let ids = [];
  const encadrer = (largeur) =>
    scenesStore.update((s) => ({
      ...s,
      scenes: JSON.parse(JSON.stringify(s.scenes)).map((sc) => ({
        ...sc,
        cadreWidget: { style: "street-of-rage", actif: true, strokeWidth: 4, animationBordure: true },
        widgets: sc.widgets.map((w) => (w.id === ids[1] ? { ...w, largeur } : w)),
      })),
    }));
  const images = () => ids.map((id) => [...widgetEl(id).querySelectorAll(".calque-cadre > svg")]);
  beforeEach(() => {
    oublierModeles();
    ids = [0, 1, 2].map((i) => ajouterWidget("vide", { x: 10 + 200 * i, y: 10, largeur: 160, hauteur: 120 }).id);
  });

  it("a snapshot of fresh, equal records draws no frame again; a resized widget draws only its own", async () => {
    encadrer(160);
    monter(CompositionCanvas, { readonly: true });
    const avant = images();
    const dessinAvant = avant[1][0].outerHTML;
    // The town, its blinking lights' layer and the glow.
    expect(avant.every((l) => l.length === 3)).toBe(true);
    balisageCadre.mockClear();
    encadrer(160);
    flushSync();
    expect(balisageCadre).not.toHaveBeenCalled();
    encadrer(170);
    flushSync();
    await uneImage();
    expect(balisageCadre).toHaveBeenCalledTimes(1);
    const apres = images();
    expect([apres[0], apres[2]]).toEqual([avant[0], avant[2]]);
    expect(apres[1][0].outerHTML).not.toBe(dessinAvant);
  });

  it("the steps of a resize within one animation frame draw the frame twice: the first at once, the last at the next frame", async () => {
    encadrer(160);
    monter(CompositionCanvas, { readonly: true });
    await uneImage();
    const largeurRacine = (i = 1) => images()[i][0].getAttribute("width");
    const racine = (largeur) => balisageCadre({ style: "street-of-rage", largeur, hauteur: 120, strokeWidth: 4, animationBordure: true, idCadre: "w-x" });
    const [l160, l170, l190] = [160, 170, 190].map((l) => /width="([^"]+)"/.exec(racine(l))[1]);
    const dessins = () => new Set(balisageCadre.mock.calls.map(([e]) => e.largeur));
    balisageCadre.mockClear();
    for (const largeur of [170, 180, 190]) {
      encadrer(largeur);
      flushSync();
    }
    expect([...dessins()]).toEqual([170]);
    expect(largeurRacine()).toBe(l170);
    await uneImage();
    expect([...dessins()]).toEqual([170, 190]);
    expect([largeurRacine(), largeurRacine(0)]).toEqual([l190, l160]);
  });
});

describe("scene tabs", () => {
  it("deletes only after a yes, and a private scene hides its name but renames with it", async () => {
    const confirmer = vi.fn(async () => false);
    scenesStore.update((s) => ({ ...s, scenes: [{ ...s.scenes[0], nom: "Secret", privee: true }] }));
    monter(SceneSwitcher, { confirmer });
    const onglet = document.querySelector(".onglet");
    expect(onglet.querySelector(".nom").textContent).toBe("•••");
    onglet.querySelector('[data-action="supprimer"]').click();
    await tick();
    expect(confirmer.mock.calls[0][0]).toBe('Supprimer la scène "Secret" ?');
    expect(get(scenesStore).scenes[0].nom).toBe("Secret");
    onglet.querySelector('[data-action="renommer"]').click();
    await tick();
    flushSync();
    const champ = document.querySelector(".champ-nom");
    expect(champ.value).toBe("Secret");
    champ.value = "   ";
    champ.dispatchEvent(new Event("input", { bubbles: true }));
    champ.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    flushSync();
    expect(get(scenesStore).scenes[0].nom).toBe("Secret");
    confirmer.mockResolvedValue(true);
    document.querySelector('[data-action="supprimer"]').click();
    await tick();
    await tick();
    const apres = get(scenesStore).scenes;
    expect(apres.map((s) => s.nom)).toEqual(["Scène 1"]);
  });

  it("the tab buttons never select their tab", () => {
    const premiere = get(scenesStore).scenes[0].id;
    scenesStore.update((s) => ({ ...s, scenes: [...s.scenes, { ...s.scenes[0], id: "s_b", nom: "B" }] }));
    monter(SceneSwitcher);
    const b = document.querySelector('.onglet[data-scene-id="s_b"]');
    b.querySelector('[data-action="privee"]').click();
    b.querySelector('[data-action="dupliquer"]').click();
    flushSync();
    const etat = get(scenesStore);
    expect(etat.scenes.find((s) => s.id === "s_b").privee).toBe(true);
    // Duplicating makes the copy active, never the source tab.
    expect(etat.sceneActiveId).not.toBe("s_b");
    expect(etat.scenes.map((s) => s.nom)).toEqual(["Scène 1", "B", "B (copie)"]);
    expect(premiere).toBe(etat.scenes[0].id);
  });
});

describe("creation card", () => {
  it("720p then defaut keeps 1280 x 720 in the fields and creates that size", () => {
    monter(CarteCreationWidget);
    document.querySelector('[data-type="vide"]').click();
    flushSync();
    document.querySelector('[data-preset="720p"]').click();
    flushSync();
    document.querySelector('[data-preset="defaut"]').click();
    flushSync();
    expect(document.querySelector('[data-champ="largeur"]').value).toBe("1280");
    document.querySelector('[data-action="creer"]').click();
    flushSync();
    const [w] = get(sceneActive).widgets;
    expect([w.largeur, w.hauteur, w.x, w.y]).toEqual([1280, 720, 320, 180]);
    expect(document.querySelector('[data-type="vide"]')).not.toBeNull();
  });
});

describe("options panel", () => {
  it("shows the background without selection, and turns an empty widget into a media widget in place", async () => {
    const choisir = vi.fn(async () => ({ url: "ab.png", kind: "image", nomFichier: "logo.png" }));
    const a = ajouterWidget("vide", { x: 40, y: 50, largeur: 300, hauteur: 200 });
    monter(WidgetOptionsPanel, { choisir });
    expect(document.querySelector('[data-contexte="fond"]')).toBeNull();
    expect(document.querySelector(".entete").textContent).toContain("Fond de l'application");
    selectionnerWidget(a.id);
    flushSync();
    expect(document.querySelector('[data-contexte="widget"]')).not.toBeNull();
    document.querySelector('[data-action="importer-media"]').click();
    await tick();
    await tick();
    const w = widget(a.id);
    expect([w.type, w.titre, w.x, w.y, w.largeur, w.hauteur, w.zIndex]).toEqual(["media", "logo.png", 40, 50, 300, 200, 1]);
    expect(w.contenu).toEqual({ kind: "image", cheminAbsolu: "ab.png", nomFichier: "logo.png", boucle: true, muet: true, volume: 1 });
  });

  it("asks for the camera list once per selection, even when OBS refuses it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const listerCameras = vi.fn(async () => Promise.reject("Commande « lister_devices_camera_obs » pas encore disponible"));
    const cam = ajouterWidget("camera");
    monter(WidgetOptionsPanel, { modules: { listerCameras } });
    selectionnerWidget(cam.id);
    flushSync();
    for (let i = 0; i < 5; i++) await tick();
    expect(listerCameras).toHaveBeenCalledTimes(1);
    expect(document.querySelector('[data-contexte="widget"]').textContent).toContain("Aucune caméra détectée par OBS");
    listerCameras.mockResolvedValue([{ value: "/dev/video0", label: "Webcam HD" }]);
    [...document.querySelectorAll("button")].find((b) => b.textContent.includes("Rafraîchir")).click();
    for (let i = 0; i < 5; i++) await tick();
    flushSync();
    expect(listerCameras).toHaveBeenCalledTimes(2);
    expect([...document.querySelectorAll(".puce")].map((b) => b.textContent)).toContain("Webcam HD");
  });
});
