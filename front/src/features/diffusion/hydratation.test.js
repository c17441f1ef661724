// The page-side handlers: what each member of an overlays, chat or
// input-viewer message does to the page's stores, and what it leaves alone.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { hydraterChatDiffusion, hydraterInputViewerDiffusion, hydraterOverlaysDiffusion, memeValeur } from "./hydratation.js";
import * as chat from "../chat/chat.js";
import * as inputViewer from "../input_viewer/input-viewer.js";
import * as pad from "../pad_numerique/pad-numerique.js";
import * as stores from "./stores.js";

// The dashboard-side stores the chat and input-viewer handlers write.
const sources = { ...chat, ...inputViewer, ...pad };

const PAGE = {
  clip: stores.clipDiffusionStore,
  bandeau: stores.bandeauPremierDiffusionStore,
  commande: stores.commandeDiffusionStore,
  pad: stores.padNumeriqueDiffusionStore,
  ecranAttente: stores.ecranAttenteDiffusionStore,
  planning: stores.planningDiffusionStore,
  presentation: stores.presentationDiffusionStore,
  justChatting: stores.justChattingDiffusionStore,
  objectifs: stores.objectifsDiffusionStore,
};
const MARQUE = { marque: "avant" };
const valeurs = () => Object.fromEntries(Object.entries(PAGE).map(([k, s]) => [k, get(s)]));

beforeEach(() => {
  for (const s of Object.values(PAGE)) s.set(MARQUE);
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("overlays handler", () => {
  const VIDE_OBJECTIFS = { goals: [], encartViewers: { actif: false, position: null, valeur: 0 } };
  // [record, the stores it changes (the others keep their mark)]
  it.each([
    ["clip null clears the clip only", { clip: null }, { clip: null }],
    ["empty values clear the four single overlays", { bandeau: "", commande: 0, pad: false }, { bandeau: null, commande: null, pad: null }],
    ["a clip is stored as received", { clip: { evenement: { id: 1 } } }, { clip: { evenement: { id: 1 } } }],
    ["the waiting screen is stored unchanged, null included", { ecranAttente: null }, { ecranAttente: null }],
    ["empty planning and presentation leave theirs", { planning: null, presentation: 0 }, {}],
    ["a planning is stored, checked", { planning: { actif: true, evenements: [] } },
      { planning: { actif: true, modeAffichage: "jour", position: null, evenements: [] } }],
    ["a planning that is not a record leaves it", { planning: "texte" }, {}],
    ["justChatting {} gets its defaults", { justChatting: {} }, { justChatting: { justChattingActif: false, titrePersonnalise: "Velqorama" } }],
    ["justChatting keeps what it carries", { justChatting: { justChattingActif: true, titrePersonnalise: "Cuisine" } }, { justChatting: { justChattingActif: true, titrePersonnalise: "Cuisine" } }],
    ["empty justChatting leaves it", { justChatting: null }, {}],
    ["objectifs null gives the empty goals record", { objectifs: null }, { objectifs: VIDE_OBJECTIFS }],
    ["an unknown member changes nothing", { autre: 1 }, {}],
  ])("%s", (_titre, record, changes) => {
    hydraterOverlaysDiffusion(record);
    const attendu = Object.fromEntries(Object.keys(PAGE).map((k) => [k, Object.hasOwn(changes, k) ? changes[k] : MARQUE]));
    expect(valeurs()).toEqual(attendu);
  });

  it.each([null, false, 0, "", 5, "texte", [1, 2]])("%j is ignored whole", (v) => {
    hydraterOverlaysDiffusion(v);
    expect(Object.values(valeurs()).every((x) => x === MARQUE)).toBe(true);
  });

  it("a record sent again notifies no layer; a changed member notifies its own store only", () => {
    const record = { clip: { evenement: { id: 1 } }, bandeau: { message: { cle: "a" } }, commande: null, pad: null, ecranAttente: { actif: false },
      presentation: { actif: true }, justChatting: { justChattingActif: true }, objectifs: null };
    hydraterOverlaysDiffusion(record);
    const notifies = Object.fromEntries(Object.keys(PAGE).map((k) => [k, 0]));
    const arrets = Object.entries(PAGE).map(([k, s]) => {
      let premier = true;
      return s.subscribe(() => (premier ? (premier = false) : notifies[k]++));
    });
    hydraterOverlaysDiffusion(structuredClone(record));
    expect(Object.values(notifies).every((n) => n === 0)).toBe(true);
    hydraterOverlaysDiffusion({ ...structuredClone(record), bandeau: { message: { cle: "b" } } });
    expect(notifies).toEqual({ ...Object.fromEntries(Object.keys(PAGE).map((k) => [k, 0])), bandeau: 1 });
    expect(get(stores.bandeauPremierDiffusionStore)).toEqual({ message: { cle: "b" } });
    for (const a of arrets) a();
  });

  it("logs what is shown", () => {
    hydraterOverlaysDiffusion({ clip: {}, pad: null, ecranAttente: { actif: true }, objectifs: { goals: [], encartViewers: { actif: false } } });
    expect(console.info).toHaveBeenCalledWith(
      "[OverlaysSync] Hydratation diffusion : clip=true, bandeau=false, commande=false, pad=false, ecranAttente=true, planning=false, presentation=false, justChatting=false, objectifs=false",
    );
  });
});

describe("chat handler", () => {
  beforeEach(() => {
    sources.chatMessages.set([{ texte: "ancien" }]);
    sources.chatStyle.set({ police: 12 });
    sources.chatConnecte.set(false);
  });
  const chat = () => [get(sources.chatMessages), get(sources.chatStyle), get(sources.chatConnecte)];

  it.each([
    ["all three", { messages: [], style: { police: 20 }, connecte: true }, [[], { police: 20 }, true]],
    ["a connection flag that is not a boolean is ignored", { connecte: "oui" }, [[{ texte: "ancien" }], { police: 12 }, false]],
    ["a null style is ignored", { style: null, messages: [] }, [[], { police: 12 }, false]],
    ["messages that are not a list are ignored", { messages: { 0: "x" }, style: [1] }, [[{ texte: "ancien" }], { police: 12 }, false]],
  ])("%s", (_t, record, attendu) => {
    hydraterChatDiffusion(record);
    expect(chat()).toEqual(attendu);
  });
});

describe("input-viewer handler", () => {
  it("sets each member present, null included, and leaves the others", () => {
    sources.touchesPressees.set(["KeyA"]);
    sources.etatSouris.set({ x: 1 });
    sources.captureInputActive.set(true);
    hydraterInputViewerDiffusion({ etatSouris: null, captureActive: false, numpadFlash: "Numpad1" });
    expect([get(sources.touchesPressees), get(sources.etatSouris), get(sources.captureInputActive), get(sources.numpadFlash)])
      .toEqual([["KeyA"], null, false, "Numpad1"]);
  });

  it("leaves a store that already holds the same value untouched, so the widget does not draw again", () => {
    const pad = (appuye) => ({ connectee: true, id: "Pad", boutons: [appuye, false], axes: [0, 0] });
    hydraterInputViewerDiffusion({ etatManette: pad(false), captureActive: true, touchesPressees: {} });
    const recus = [];
    const arrets = ["etatManette", "captureInputActive", "touchesPressees"].map((n) => sources[n].subscribe((v) => recus.push([n, v])));
    recus.length = 0;
    hydraterInputViewerDiffusion({ etatManette: pad(false), captureActive: true, touchesPressees: {} });
    expect(recus).toEqual([]);
    hydraterInputViewerDiffusion({ etatManette: pad(true), captureActive: true, touchesPressees: {} });
    expect(recus).toEqual([["etatManette", pad(true)]]);
    for (const a of arrets) a();
  });
});

describe("same value", () => {
  it.each([
    ["members in another order", { a: 1, b: [1, { c: null }] }, { b: [1, { c: null }], a: 1 }, true],
    ["a nested slot that differs", { boutons: [false, true] }, { boutons: [false, false] }, false],
    ["a longer list", [1, 2], [1, 2, 3], false],
    ["an extra member", { a: 1 }, { a: 1, b: 2 }, false],
    ["a member under another name", { a: 1 }, { b: 1 }, false],
    ["a list against an object with the same keys", [7], { 0: 7 }, false],
    ["an object against null", {}, null, false],
    ["0 against false", 0, false, false],
    ["a number against its text", 1, "1", false],
  ])("%s", (_, a, b, attendu) => {
    expect([memeValeur(a, b), memeValeur(b, a)]).toEqual([attendu, attendu]);
  });
});
