// The application card and its module on Linux: the empty list, the launch
// refused by the process, the capture kind and the captures following their
// widgets with a debounce.
import { flushSync, mount, tick, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import { langueStore } from "../../i18n/index.js";
import { appelsDe, reinitialiserPont } from "../obs/faux-pont.js";
import { _reinitialiserPourTests as reinitialiserNotifications, notifications } from "../notifications/notifications.js";
import { creerScene, creerWidget, scenesStore } from "../scenes/scenes.js";
import LancementApplications from "./LancementApplications.svelte";
import {
  DELAI_MAJ_CAPTURES,
  _reinitialiserPourTests,
  capturesParWidget,
  chargerApplications,
  creerCaptureWidget,
  deduireTypeCapture,
  lancerApplication,
} from "./lancement-applications.js";

const REFUS = (chemin) => `Lancement d'applications non supporté sur cette plateforme (chemin : ${chemin})`;
const messages = () => get(notifications).map((n) => [n.type, n.message]);
const attendre = async () => {
  for (let i = 0; i < 5; i++) await tick();
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
};

beforeEach(() => {
  langueStore.set("fr");
  _reinitialiserPourTests();
  reinitialiserNotifications();
  reinitialiserPont({
    lister_applications_windows: [],
    lancer_application: ({ cheminOuExe }) => {
      throw REFUS(cheminOuExe);
    },
  });
});
afterEach(() => {
  _reinitialiserPourTests();
  document.body.innerHTML = "";
});

describe("lancement d'applications", () => {
  it("shows Linux's empty list after loading, once per page", async () => {
    const vue = mount(LancementApplications, { target: document.body });
    await attendre();
    expect(document.body.textContent).toContain("Aucune application trouvée dans le menu démarrer.");
    unmount(vue);
    mount(LancementApplications, { target: document.body });
    await attendre();
    expect(appelsDe("lister_applications_windows")).toHaveLength(1);
  });

  it("retries a failed load at the next mount", async () => {
    reinitialiserPont({ lister_applications_windows: () => { throw "panne"; } });
    await chargerApplications();
    expect(messages()).toContainEqual(["erreur", "Impossible de lister les applications : panne"]);
    await chargerApplications();
    expect(appelsDe("lister_applications_windows")).toHaveLength(2);
  });

  it("reports the refused launch and asks for no capture", async () => {
    const app = { nom: "Jeu", chemin: "/usr/games/jeu", executable: "jeu" };
    expect(await lancerApplication(app)).toBe(false);
    expect(messages()).toContainEqual(["erreur", `Échec lancement : ${REFUS("/usr/games/jeu")}`]);
    expect(await creerCaptureWidget({ ...creerWidget("vide"), id: "w" }, app)).toBeUndefined();
    expect(appelsDe("creer_capture_pour_widget")).toHaveLength(0);
  });

  it.each([
    ["Steam.exe", "game_capture"],
    ["notepad.exe", "window_capture"],
    ["powwow.bin", "game_capture"],
    [undefined, "window_capture"],
  ])("capture kind of %s is %s", (exe, kind) => expect(deduireTypeCapture(exe)).toBe(kind));

  it("moves a capture once per burst and removes it when its widget leaves the active scene", async () => {
    vi.useFakeTimers();
    try {
      reinitialiserPont({
        lancer_application: true,
        creer_capture_pour_widget: ({ nomSource }) => ({ nom_source: nomSource }),
        mettre_a_jour_capture_widget: true,
        supprimer_capture_widget: true,
      });
      const w = { ...creerWidget("vide"), id: "w1", x: 0, y: 0, largeur: 100, hauteur: 100 };
      const autre = { ...creerWidget("vide"), id: "w2", x: 5, y: 5, largeur: 10, hauteur: 10 };
      scenesStore.set({
        scenes: [{ ...creerScene("A"), id: "a", widgets: [w, autre] }, { ...creerScene("B"), id: "b", widgets: [] }],
        sceneActiveId: "a",
        widgetSelectionneId: null,
        version: 0,
      });
      await chargerApplications();
      await creerCaptureWidget(w, { nom: "Éditeur", chemin: "/usr/bin/ed", executable: "ed" });
      await creerCaptureWidget(autre, { nom: "Éditeur", chemin: "/usr/bin/ed", executable: "ed" });
      expect([...capturesParWidget.keys()]).toEqual(["w1", "w2"]);
      for (let x = 1; x <= 5; x++) {
        scenesStore.update((e) => ({ ...e, scenes: e.scenes.map((s) => ({ ...s, widgets: s.widgets.map((v) => (v.id === "w1" ? { ...v, x } : v)) })) }));
        await vi.advanceTimersByTimeAsync(DELAI_MAJ_CAPTURES / 2);
      }
      await vi.runAllTimersAsync();
      const majs = appelsDe("mettre_a_jour_capture_widget");
      expect(majs).toHaveLength(2); // both captures, the moved one with its last place
      expect(majs.find((m) => m.nomSource === "App:Éditeur:w1")).toMatchObject({ x: 5 });
      scenesStore.update((e) => ({ ...e, sceneActiveId: "b" }));
      expect(appelsDe("supprimer_capture_widget").map((a) => a.nomSource)).toEqual(["App:Éditeur:w1", "App:Éditeur:w2"]);
      expect(capturesParWidget.size).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
