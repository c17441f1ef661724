import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { construireTransformCss } from "../mise_en_forme/styles.js";
import { ajouterWidget, mettreAJourCadreScene, mettreAJourFiltresFond } from "./operations.js";
import { brancherTransitions, creerScene, etatInitial, sceneActive, scenesStore, widgetsActifs } from "./scenes.js";
import {
  _reinitialiserTransitionsPourTests,
  construireUrlMedia,
  hydrerScenesPourDiffusion,
  snapshotDiffusion,
  transitionDiffusion,
  urlBaseMedias,
} from "./snapshot.js";
import { arreterChargementUrlMedias, chargerUrlMedias } from "./url_medias.js";

let transitionEnCours = null;
beforeEach(() => {
  transitionEnCours = null;
  brancherTransitions({ getTransitionEnCours: () => transitionEnCours });
  scenesStore.set(etatInitial());
  urlBaseMedias.set(null);
  _reinitialiserTransitionsPourTests();
});
afterEach(() => {
  brancherTransitions();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("snapshotDiffusion", () => {
  it("takes the active scene's records themselves, the version, and no transition when none runs", () => {
    ajouterWidget("chat");
    mettreAJourCadreScene({ actif: true });
    const scene = get(sceneActive);
    const s = snapshotDiffusion();
    expect(Object.keys(s)).toEqual(["fond", "widgets", "cadreWidget", "cadreApp", "transformationsFond", "filtresFond", "version"]);
    expect(s.widgets).toBe(scene.widgets);
    expect(s.cadreWidget).toBe(scene.cadreWidget);
    expect(s).toMatchObject({ fond: null, version: 2 });
  });

  it("carries the transition in progress", () => {
    transitionEnCours = { idAnim: "a1", dureeMs: 500 };
    expect(snapshotDiffusion().transition).toBe(transitionEnCours);
  });

  it("gives null fields and no widgets without an active scene, and nulls for records a scene lacks", () => {
    scenesStore.set({ scenes: [creerScene()], sceneActiveId: "aucune", widgetSelectionneId: null, version: 7 });
    expect(snapshotDiffusion()).toEqual({
      fond: null, widgets: [], cadreWidget: null, cadreApp: null, transformationsFond: null, filtresFond: null, version: 7,
    });
    const { cadreApp: _, ...sansCadre } = creerScene();
    scenesStore.set({ scenes: [sansCadre], sceneActiveId: sansCadre.id, widgetSelectionneId: null, version: 0 });
    expect(snapshotDiffusion().cadreApp).toBeNull();
  });
});

describe("hydrerScenesPourDiffusion", () => {
  it("round trip: the hydrated page draws what the dashboard holds", () => {
    ajouterWidget("camera", { x: 100, y: 50 });
    ajouterWidget("media", { contenu: { kind: "video", cheminAbsolu: "abc.webm", nomFichier: "clip.webm", boucle: true, muet: false, volume: 0.5 } });
    mettreAJourCadreScene({ actif: true, couleur: "#ff0000" });
    mettreAJourFiltresFond({ hue: 20 });
    scenesStore.update((e) => ({ ...e, scenes: e.scenes.map((s) => ({ ...s, fond: { kind: "image", cheminAbsolu: "f.png", nomFichier: "f.png" } })) }));
    const source = get(sceneActive);
    const texte = JSON.stringify({ ...snapshotDiffusion(), urlMedias: "http://127.0.0.1:4321/medias" });

    scenesStore.set(etatInitial());
    hydrerScenesPourDiffusion(JSON.parse(texte));
    const e = get(scenesStore);
    expect(e.scenes).toHaveLength(1);
    expect(e).toMatchObject({ sceneActiveId: e.scenes[0].id, widgetSelectionneId: null, version: 4 });
    const scene = get(sceneActive);
    expect(scene.nom).toBe("Diffusion");
    expect(scene.id).not.toBe(source.id);
    expect(scene.widgets).toEqual(source.widgets);
    expect(scene.fond).toEqual(source.fond);
    expect(scene.cadreWidget).toEqual(source.cadreWidget);
    expect(scene.filtresFond).toEqual(source.filtresFond);
    expect(scene.scanlinesFond).toBe(false);
    expect(get(urlBaseMedias)).toBe("http://127.0.0.1:4321/medias");
  });

  it("fills what a snapshot lacks with the defaults", () => {
    hydrerScenesPourDiffusion({ cadreApp: { actif: true } });
    const scene = get(sceneActive);
    expect(scene).toMatchObject({ fond: null, widgets: [], cadreWidget: { actif: false, style: "carre" }, cadreApp: { actif: true, strokeWidth: 4 } });
    expect(get(scenesStore).version).toBe(0);
    for (const rien of [null, undefined, "texte", [], 42]) {
      hydrerScenesPourDiffusion(rien);
      expect(get(widgetsActifs)).toEqual([]);
    }
  });

  it("copies each widget instead of keeping the snapshot's objects", () => {
    const w = { id: "w_1", type: "vide", x: 1, y: 2, largeur: 3, hauteur: 4, zIndex: 1 };
    hydrerScenesPourDiffusion({ widgets: [w] });
    expect(get(widgetsActifs)[0]).not.toBe(w);
    expect(get(widgetsActifs)[0]).toMatchObject(w);
  });

  it("forces hostile geometry to finite numbers and checks colours and ids", () => {
    hydrerScenesPourDiffusion({
      version: "12",
      fond: { kind: "<script>", cheminAbsolu: 42, nomFichier: { x: 1 } },
      widgets: [
        {
          id: 'w"><svg onload=alert(1)>',
          type: "chat",
          x: "100); background: red",
          y: Infinity,
          largeur: NaN,
          hauteur: "300",
          zIndex: { valueOf: () => 5 },
          trouObs: "true",
          visible: 0,
          contenu: { couleurPresse: "red;}</style>", couleurFond: "#000", volume: 7, mediaArrierePlan: "x" },
          transformations: { rotation: "1deg) url(x)" },
        },
        null,
        "widget",
        [],
        { type: "media", contenu: "pas un objet" },
      ],
      cadreWidget: { actif: "oui", couleur: "url(javascript:1)", couleurFin: "#123456", strokeWidth: "Infinity", variante: { a: 1 } },
    });
    const [w, sansId] = get(widgetsActifs);
    expect(get(widgetsActifs)).toHaveLength(2);
    expect(w).toMatchObject({
      id: "w___svg_onload_alert_1__",
      x: 0,
      y: 0,
      largeur: 480,
      hauteur: 300,
      zIndex: 0,
      trouObs: false,
      visible: true, // only false hides
      contenu: { couleurPresse: "#8b5cf6", couleurFond: "#000", volume: 1, mediaArrierePlan: null },
    });
    expect(construireTransformCss(w.transformations)).toBe("none");
    expect(sansId).toMatchObject({ id: "w_4", type: "media", contenu: null });
    const scene = get(sceneActive);
    expect(scene.fond).toMatchObject({ kind: "image", cheminAbsolu: null, nomFichier: null });
    expect(scene.cadreWidget).toMatchObject({ actif: false, couleur: "#ffffff", couleurFin: "#123456", strokeWidth: 4, variante: null });
    expect(get(scenesStore).version).toBe(0);
  });

  it("gives repeated ids distinct values, so the keyed canvas can draw every widget", () => {
    hydrerScenesPourDiffusion({ widgets: [{ id: "a b" }, { id: "a_b" }, { id: "a b" }, { id: "c" }] });
    expect(get(widgetsActifs).map((w) => w.id)).toEqual(["a_b", "a_b_2", "a_b_3", "c"]);
  });

  it("keeps the media base address when a snapshot has none", () => {
    hydrerScenesPourDiffusion({ urlMedias: "http://127.0.0.1:9/medias" });
    hydrerScenesPourDiffusion({ urlMedias: "" });
    hydrerScenesPourDiffusion({});
    expect(get(urlBaseMedias)).toBe("http://127.0.0.1:9/medias");
  });
});

describe("transitions on the broadcast page", () => {
  beforeEach(() => vi.useFakeTimers());

  it("shows a transition for its duration plus 100 ms; a repeat neither restarts nor lengthens it", () => {
    const t = { idAnim: "a", dureeMs: 500 };
    const vus = [];
    const stop = transitionDiffusion.subscribe((v) => vus.push(v?.idAnim ?? null));
    hydrerScenesPourDiffusion({ transition: t });
    vi.advanceTimersByTime(200);
    hydrerScenesPourDiffusion({ transition: { ...t } });
    vi.advanceTimersByTime(399);
    expect(get(transitionDiffusion)).toEqual(t);
    vi.advanceTimersByTime(1);
    expect(get(transitionDiffusion)).toBeNull();
    // The same transition arriving late does not come back.
    hydrerScenesPourDiffusion({ transition: { ...t } });
    vi.advanceTimersByTime(2000);
    expect(vus).toEqual([null, "a", null]);
    stop();
  });

  it("a newer transition replaces the older, whose timer leaves it alone", () => {
    hydrerScenesPourDiffusion({ transition: { idAnim: "a", dureeMs: 300 } });
    vi.advanceTimersByTime(100);
    hydrerScenesPourDiffusion({ transition: { idAnim: "b", dureeMs: 1000 } });
    vi.advanceTimersByTime(300);
    expect(get(transitionDiffusion)?.idAnim).toBe("b");
    vi.advanceTimersByTime(799);
    expect(get(transitionDiffusion)?.idAnim).toBe("b");
    vi.advanceTimersByTime(1);
    expect(get(transitionDiffusion)).toBeNull();
  });

  it.each([
    ["without dureeMs", {}],
    ["with dureeMs 0", { dureeMs: 0 }],
    ["with a hostile dureeMs", { dureeMs: "soon" }],
  ])("clears a transition %s after 900 ms", (_, champs) => {
    hydrerScenesPourDiffusion({ transition: { idAnim: "z", ...champs } });
    vi.advanceTimersByTime(899);
    expect(get(transitionDiffusion)).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(get(transitionDiffusion)).toBeNull();
  });
});

describe("construireUrlMedia", () => {
  it.each([
    ["", "http://b", null],
    [null, "http://b", null],
    ["https://img.example/a.png", null, "https://img.example/a.png"],
    ["abc.png", "http://127.0.0.1:4321/medias", "http://127.0.0.1:4321/medias/abc.png"],
    ["abc.png", "http://127.0.0.1:4321/medias/", "http://127.0.0.1:4321/medias/abc.png"],
    ["../../etc/passwd", "http://h/medias", "http://h/medias/..%2F..%2Fetc%2Fpasswd"],
    ["abc.png", null, null],
  ])("(%j, %j) is %j", (nom, base, attendu) => {
    expect(construireUrlMedia(nom, base)).toBe(attendu);
  });
});

describe("chargerUrlMedias", () => {
  it.each([
    ["an address", async () => "http://127.0.0.1:4321/medias", "http://127.0.0.1:4321/medias"],
    ["no server yet", async () => null, null],
    ["a refused call", async () => Promise.reject("Serveur indisponible"), null],
  ])("stores the answer: %s", async (_, demander, attendu) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    urlBaseMedias.set("http://ancienne");
    await chargerUrlMedias({ demander });
    arreterChargementUrlMedias();
    expect(get(urlBaseMedias)).toBe(attendu);
  });

  it("asks again every few seconds while the answer is null, then stops", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "info").mockImplementation(() => {});
    const reponses = [null, null, "http://127.0.0.1:4321/medias"];
    const demander = vi.fn(async () => reponses.shift());
    try {
      await chargerUrlMedias({ demander, delai: 3000 });
      expect(get(urlBaseMedias)).toBeNull();
      await vi.advanceTimersByTimeAsync(2999);
      expect(demander).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(3001 + 3000);
      expect(get(urlBaseMedias)).toBe("http://127.0.0.1:4321/medias");
      await vi.advanceTimersByTimeAsync(30000);
      expect(demander).toHaveBeenCalledTimes(3);
    } finally {
      arreterChargementUrlMedias();
      vi.useRealTimers();
    }
  });
});
