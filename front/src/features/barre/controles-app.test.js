import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ reponse: true, journal: [], rejet: null }));
vi.mock("../../lib/coquille.js", () => ({
  chargerMagasin: async () => {
    throw "hors application";
  },
  texteErreur: (e) => (typeof e === "string" ? e : e.message),
  dialog: {
    ask: vi.fn(async (texte, options) => {
      h.journal.push(["question", texte, options]);
      return h.reponse;
    }),
  },
  invoke: vi.fn(async (nom) => {
    h.journal.push(["invoke", nom]);
    if (h.rejet) throw h.rejet;
    return null;
  }),
}));

import { langueStore } from "../../i18n/index.js";
import { _reinitialiserPourTests, notifications } from "../notifications/notifications.js";
import { DELAI_MAX_ARRET_MS, executerActionApp } from "./controles-app.js";

function dashboardEspion() {
  return {
    arreter: vi.fn(async () => h.journal.push(["teardown"])),
    demarrer: vi.fn(() => h.journal.push(["demarrer"])),
  };
}

let marques;
const options = (dashboard) => ({ dashboard, marquer: (v) => marques.push(v), attendre: async () => marques.push("400 ms") });

beforeEach(() => {
  h.reponse = true;
  h.rejet = null;
  h.journal = [];
  marques = [];
  _reinitialiserPourTests();
  langueStore.set("fr");
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

describe("app controls", () => {
  it("asks before quitting, runs the teardown, then app_quitter", async () => {
    const d = dashboardEspion();
    await expect(executerActionApp("stop", options(d))).resolves.toBe(true);
    expect(h.journal).toEqual([
      ["question", "Fermer toute l'application Velqo ?", { titre: "Confirmation", genre: "avertissement" }],
      ["teardown"],
      ["invoke", "app_quitter"],
    ]);
    expect(marques).toEqual([true, "400 ms", false]);
  });

  it.each([false, undefined, "non"])("an answer of %o invokes nothing and leaves the button at rest", async (reponse) => {
    h.reponse = reponse;
    const d = dashboardEspion();
    await expect(executerActionApp("restart", options(d))).resolves.toBe(false);
    expect(h.journal.map(([op]) => op)).toEqual(["question"]);
    expect(h.journal[0][1]).toBe("Redémarrer toute l'application Velqo ?");
    expect(d.arreter).not.toHaveBeenCalled();
    expect(marques).toEqual([]);
  });

  it("refreshes the broadcast without a question and without stopping the dashboard", async () => {
    const d = dashboardEspion();
    await executerActionApp("refresh", options(d));
    expect(h.journal).toEqual([["invoke", "diffusion_rafraichir"]]);
  });

  it("shows a refused command as an error notification and starts the dashboard again", async () => {
    h.rejet = "Commande « app_quitter » pas encore disponible";
    const d = dashboardEspion();
    await executerActionApp("stop", options(d));
    expect(h.journal.map(([op]) => op)).toEqual(["question", "teardown", "invoke", "demarrer"]);
    expect(get(notifications)).toEqual([
      expect.objectContaining({ type: "erreur", message: "Commande « app_quitter » pas encore disponible" }),
    ]);
    expect(console.error).toHaveBeenCalledWith("[ControlesApp] Erreur stop :", h.rejet);
    expect(marques).toEqual([true, "400 ms", false]);
  });

  describe("with a teardown step that never settles", () => {
    beforeEach(() => {
      vi.useFakeTimers();
      vi.spyOn(console, "warn").mockImplementation(() => {});
    });
    afterEach(() => vi.useRealTimers());

    const dashboardBloque = () => ({
      arreter: vi.fn(() => new Promise(() => h.journal.push(["teardown"]))),
      demarrer: vi.fn(() => h.journal.push(["demarrer"])),
    });

    it.each(["stop", "restart"])("%s goes ahead once the bound is reached, and says so", async (action) => {
      const commande = action === "stop" ? "app_quitter" : "app_redemarrer";
      const fini = executerActionApp(action, options(dashboardBloque()));
      await vi.advanceTimersByTimeAsync(DELAI_MAX_ARRET_MS - 1);
      expect(h.journal.map(([op]) => op)).toEqual(["question", "teardown"]);
      expect(marques).toEqual([true]);
      await vi.advanceTimersByTimeAsync(1);
      await expect(fini).resolves.toBe(true);
      expect(h.journal.at(-1)).toEqual(["invoke", commande]);
      expect(console.warn).toHaveBeenCalledWith(
        `[ControlesApp] Arrêt du dashboard inachevé après ${DELAI_MAX_ARRET_MS} ms : ${action} continue`,
      );
      expect(marques).toEqual([true, "400 ms", false]);
    });

    it("a command that then fails leaves the button usable and brings the dashboard back", async () => {
      h.rejet = "Commande « app_quitter » pas encore disponible";
      const d = dashboardBloque();
      const fini = executerActionApp("stop", options(d));
      await vi.advanceTimersByTimeAsync(DELAI_MAX_ARRET_MS);
      await fini;
      expect(h.journal.map(([op]) => op)).toEqual(["question", "teardown", "invoke", "demarrer"]);
      expect(marques).toEqual([true, "400 ms", false]);
    });
  });
});
