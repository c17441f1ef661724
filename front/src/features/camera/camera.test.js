// CameraObs against the bridge double, with fake timers: when OBS's inputs
// are read and cleaned, one sync per burst of changes, scene switches and
// retried removals.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import { appelsDe, pont, reinitialiserPont } from "../obs/faux-pont.js";
import { connexionsObsTerminees } from "../obs/obs.js";
import { scenesLues } from "../scenes/persistance.js";
import { creerScene, creerWidget, scenesStore } from "../scenes/scenes.js";
import {
  DELAI_SYNC_CAMERAS,
  _reinitialiserPourTests,
  changerDeviceCamera,
  demarrerCameraObs,
  sourcesCameraParWidget,
} from "./camera.js";

const camera = (id, x = 0, contenu = {}) => ({ ...creerWidget("camera"), id, x, y: 0, largeur: 480, hauteur: 270, contenu: { ...creerWidget("camera").contenu, ...contenu } });

function poserScenes(...listes) {
  const scenes = listes.map((widgets, i) => ({ ...creerScene(`S${i}`), id: `s${i}`, widgets }));
  scenesStore.set({ scenes, sceneActiveId: "s0", widgetSelectionneId: null, version: 0 });
}
function activer(id) {
  scenesStore.update((e) => ({ ...e, sceneActiveId: id }));
}
function modifier(f) {
  scenesStore.update((e) => ({ ...e, scenes: e.scenes.map((s) => (s.id === e.sceneActiveId ? { ...s, widgets: f(s.widgets) } : s)) }));
}
const vider = () => vi.runAllTimersAsync();
const noms = (commande) => appelsDe(commande).map((a) => a.nomSource);

// A small OBS: the camera inputs it holds.
let obs;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  _reinitialiserPourTests();
  scenesLues.set(false);
  connexionsObsTerminees.set(0);
  obs = new Set();
  reinitialiserPont({
    lister_sources_camera_obs: () => [...obs],
    nettoyer_sources_camera_orphelines: ({ widgetIdsValides }) => {
      const gardees = new Set(widgetIdsValides.map((id) => `KIVO-Camera-${id}`));
      let n = 0;
      for (const nom of [...obs]) if (!gardees.has(nom)) (obs.delete(nom), n++);
      return n;
    },
    creer_source_camera_obs: ({ nomSource }) => {
      obs.add(nomSource);
      return { nom_source: nomSource, item_id: 1 };
    },
    mettre_a_jour_source_camera_obs: ({ nomSource }) => {
      if (!obs.has(nomSource)) throw `Source caméra '${nomSource}' introuvable dans la scène`;
      return true;
    },
    supprimer_source_camera_obs: ({ nomSource }) => {
      if (!obs.delete(nomSource)) throw "Requête RemoveInput échouée : No source";
      return true;
    },
    changer_device_camera_obs: () => true,
  });
});
afterEach(() => {
  _reinitialiserPourTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("CameraObs", () => {
  it("waits for the stored scenes and OBS's connection sequence before reading or cleaning", async () => {
    obs.add("KIVO-Camera-gardee").add("KIVO-Camera-orpheline");
    demarrerCameraObs();
    await vider();
    expect(appelsDe("lister_sources_camera_obs")).toHaveLength(0);

    // Scenes read, OBS connected: cleaning keeps the widgets of every scene.
    poserScenes([camera("a")], [camera("gardee")]);
    scenesLues.set(true);
    await vider();
    expect(appelsDe("nettoyer_sources_camera_orphelines")).toHaveLength(0);
    connexionsObsTerminees.set(1);
    await vider();
    expect(appelsDe("nettoyer_sources_camera_orphelines")).toEqual([{ widgetIdsValides: ["a", "gardee"] }]);
    // The cleaning removed the orphan only; the map, read again after it,
    // asks no removal of it. The sync then removes the input of the widget
    // of the scene that is not active.
    expect(noms("supprimer_source_camera_obs")).toEqual(["KIVO-Camera-gardee"]);
    expect([...obs]).toEqual(["KIVO-Camera-a"]);
    expect([...sourcesCameraParWidget.keys()]).toEqual(["a"]);
  });

  it("never cleans after a failed read of the stored scenes", async () => {
    obs.add("KIVO-Camera-x");
    demarrerCameraObs();
    connexionsObsTerminees.set(1);
    await vider();
    expect(appelsDe("nettoyer_sources_camera_orphelines")).toHaveLength(0);
    expect(obs.has("KIVO-Camera-x")).toBe(true);
  });

  it("reads OBS again at each reconnection, then syncs once", async () => {
    poserScenes([camera("a")]);
    scenesLues.set(true);
    demarrerCameraObs();
    connexionsObsTerminees.set(1);
    await vider();
    expect(noms("creer_source_camera_obs")).toEqual(["KIVO-Camera-a"]);
    // OBS restarted empty meanwhile.
    obs.clear();
    connexionsObsTerminees.set(2);
    await vider();
    expect(appelsDe("lister_sources_camera_obs").length).toBe(4);
    expect(noms("creer_source_camera_obs")).toEqual(["KIVO-Camera-a", "KIVO-Camera-a"]);
  });

  it("sends one sync per burst of changes and follows scene switches", async () => {
    poserScenes([camera("a")], [camera("b")]);
    scenesLues.set(true);
    demarrerCameraObs();
    connexionsObsTerminees.set(1);
    await vider();
    const avant = appelsDe("mettre_a_jour_source_camera_obs").length;
    for (let x = 0; x < 10; x++) {
      modifier((ws) => ws.map((w) => ({ ...w, x })));
      await vi.advanceTimersByTimeAsync(DELAI_SYNC_CAMERAS / 3);
    }
    await vider();
    const apres = appelsDe("mettre_a_jour_source_camera_obs");
    expect(apres.length - avant).toBe(1);
    expect(apres.at(-1)).toMatchObject({ nomSource: "KIVO-Camera-a", x: 9 });

    activer("s1");
    await vider();
    expect(noms("supprimer_source_camera_obs")).toEqual(["KIVO-Camera-a"]);
    expect(noms("creer_source_camera_obs")).toEqual(["KIVO-Camera-a", "KIVO-Camera-b"]);
  });

  it("retries a refused removal at the next sync, keeping the entry meanwhile", async () => {
    poserScenes([camera("a"), camera("b")]);
    scenesLues.set(true);
    demarrerCameraObs();
    connexionsObsTerminees.set(1);
    await vider();
    let refus = true;
    pont.reponses.supprimer_source_camera_obs = ({ nomSource }) => {
      if (refus) throw "Non connecté à OBS";
      obs.delete(nomSource);
      return true;
    };
    modifier((ws) => ws.filter((w) => w.id !== "a"));
    await vider();
    expect(sourcesCameraParWidget.has("a")).toBe(true);
    refus = false;
    modifier((ws) => ws.map((w) => ({ ...w, y: 5 })));
    await vider();
    expect(noms("supprimer_source_camera_obs")).toEqual(["KIVO-Camera-a", "KIVO-Camera-a"]);
    expect(sourcesCameraParWidget.has("a")).toBe(false);
  });

  it("gives a new widget its device after creating it, and reports a device change's outcome", async () => {
    poserScenes([camera("a", 0, { deviceId: "/dev/video0" })]);
    scenesLues.set(true);
    demarrerCameraObs();
    connexionsObsTerminees.set(1);
    await vider();
    expect(appelsDe("creer_source_camera_obs")[0].deviceId).toBe("");
    expect(appelsDe("changer_device_camera_obs")).toEqual([{ nomSource: "KIVO-Camera-a", deviceId: "/dev/video0" }]);

    expect(await changerDeviceCamera("a", "/dev/video2")).toEqual({ ok: true });
    pont.reponses.changer_device_camera_obs = () => {
      throw "Non connecté à OBS";
    };
    expect(await changerDeviceCamera("a", "/dev/video2")).toEqual({ ok: false, erreur: "Non connecté à OBS" });
  });

  it("creates the input of a widget not yet followed before changing its device", async () => {
    poserScenes([camera("z")]);
    expect(await changerDeviceCamera("z", "/dev/video1")).toEqual({ ok: true });
    expect(noms("creer_source_camera_obs")).toEqual(["KIVO-Camera-z"]);
    expect(get(scenesStore).scenes[0].widgets[0].id).toBe("z");
  });
});
