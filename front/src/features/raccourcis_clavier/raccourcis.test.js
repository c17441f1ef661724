import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ stock: {}, ecrits: [], lectureEchoue: false }));
vi.mock("../reglages/reglages.js", async (original) =>
  (await import("../reglages/reglages-factices.js")).reglagesFactices(await original(), h),
);
vi.mock("../notifications/notifications.js", () => ({ notifier: vi.fn() }));

const r = await import("./raccourcis.js");
const { notifier } = await import("../notifications/notifications.js");
const obs = await import("../obs/obs.js");
const pad = await import("../pad_numerique/pad-numerique.js");

let commandes;
let ecouteurs;
beforeEach(async () => {
  h.stock = {};
  h.ecrits = [];
  h.lectureEchoue = false;
  r._reinitialiserRaccourcis();
  commandes = [];
  ecouteurs = {};
  r._definirAppel(async (cmd, args) => {
    commandes.push([cmd, args]);
    return null;
  });
  r._definirEcoute((nom, f) => {
    ecouteurs[nom] = f;
    return () => delete ecouteurs[nom];
  });
  vi.mocked(notifier).mockClear();
});
afterEach(() => vi.useRealTimers());

const comb = (code, mods = {}) => ({ code, ctrl: false, shift: false, alt: false, meta: false, ...mods });

describe("validation and conflicts", () => {
  it.each([
    ["Space alone", comb("Space"), "raccourcis.modificateurRequis"],
    ["F5 alone", comb("F5"), null],
    ["Numpad3 alone", comb("Numpad3"), null],
    ["F21 alone", comb("F21"), "raccourcis.modificateurRequis"],
    ["Ctrl + Tab", comb("Tab", { ctrl: true }), "raccourcis.toucheReservee"],
    ["a bare modifier", comb("ShiftLeft", { shift: true }), "raccourcis.modificateurSeul"],
    ["no key", comb(""), "Aucune touche détectée."],
  ])("%s", async (_, c, cle) => {
    const { traduire } = await import("../../i18n/index.js");
    const attendu = cle === null ? null : cle.startsWith("raccourcis.") ? traduire(cle, { touche: "Tab" }) : cle;
    expect(r.validerCombinaison(c)).toBe(attendu);
  });

  it("refuses a combination another action holds, naming it, and accepts it again for its owner", () => {
    r.restaurerRaccourcisDefaut();
    const refus = r.assignerRaccourci("record:toggle", comb("KeyS", { ctrl: true, shift: true }));
    expect(refus.ok).toBe(false);
    expect(refus.raison).toContain("Ctrl + Maj + S");
    expect(refus.raison).toContain(r.libelleAction(r.trouverAction("stream:toggle")));
    expect(r.assignerRaccourci("stream:toggle", comb("KeyS", { ctrl: true, shift: true }))).toEqual({ ok: true });
    // Different flags are a different combination.
    expect(r.assignerRaccourci("record:toggle", comb("KeyS", { ctrl: true, shift: true, alt: true })).ok).toBe(true);
    expect(r.assignerRaccourci("inconnue", comb("F5")).ok).toBe(false);
  });

  it("formats combinations and keys", () => {
    expect(r.formaterCombinaison(comb("Space", { ctrl: true, shift: true }))).toBe("Ctrl + Maj + Espace");
    expect(r.formaterCombinaison(comb("Numpad4", { alt: true, meta: true }))).toBe("Alt + Win + Pavé 4");
    expect(r.formaterCombinaison(comb("Digit7", { ctrl: true }))).toBe("Ctrl + 7");
    expect(r.formaterCombinaison(comb("F13", { ctrl: true }))).toBe("Ctrl + F13");
    expect(r.formaterCombinaison({})).toBe("");
  });
});

describe("loading, saving and the process table", () => {
  it("with nothing saved: the 11 defaults, on, written at once, table sent and poll started", async () => {
    await r.chargerRaccourcis();
    expect(get(r.nombreRaccourcis)).toBe(11);
    expect(h.ecrits[0]["raccourcis-clavier"].actif).toBe(true);
    expect(commandes.map(([c]) => c)).toEqual(["raccourcis_definir", "raccourcis_demarrer"]);
    expect(commandes[0][1].raccourcis).toHaveLength(11);
    expect(ecouteurs["raccourci:declenche"]).toBeTypeOf("function");
  });

  it("saved off with no assignment: nothing started", async () => {
    h.stock["raccourcis-clavier"] = { assignations: {}, actif: false };
    await r.chargerRaccourcis();
    expect(get(r.raccourcisActifs)).toBe(false);
    expect(commandes).toEqual([]);
  });

  it("sends only known actions, and debounces the save by 300 ms", async () => {
    vi.useFakeTimers();
    h.stock["raccourcis-clavier"] = { assignations: { "ancienne:action": comb("KeyQ", { ctrl: true }) }, actif: true };
    await r.chargerRaccourcis();
    expect(commandes[0][1].raccourcis).toEqual([]);
    r.assignerRaccourci("musique:stop", comb("KeyM", { ctrl: true }));
    r.retirerRaccourci("musique:stop");
    vi.advanceTimersByTime(299);
    expect(h.ecrits).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.ecrits).toEqual([{ "raccourcis-clavier": { assignations: { "ancienne:action": comb("KeyQ", { ctrl: true }) }, actif: true } }]);
  });

  it("a failed start notifies and can be tried again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    r._definirAppel(async (cmd) => {
      if (cmd === "raccourcis_demarrer") throw "refus";
    });
    await r.chargerRaccourcis();
    expect(vi.mocked(notifier).mock.calls[0][1]).toBe("erreur");
    expect(ecouteurs["raccourci:declenche"]).toBeUndefined();
  });
});

describe("fired shortcuts and actions", () => {
  it("runs the action, but not while the card waits for a combination or for an unknown id", async () => {
    await r.chargerRaccourcis();
    pad.changerPlage(0);
    r.captureRaccourciEnCours.set(true);
    ecouteurs["raccourci:declenche"]({ id: "pad:plage-precedente" });
    await Promise.resolve();
    expect(get(pad.padNumeriqueStore).plageActuelle).toBe(0);
    r.captureRaccourciEnCours.set(false);
    ecouteurs["raccourci:declenche"]({ id: "pad:plage-precedente" });
    await Promise.resolve();
    expect(get(pad.padNumeriqueStore).plageActuelle).toBe(2);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await r.executerAction("inconnue")).toBe(false);
    expect(warn.mock.calls[0][0]).toBe("[Raccourcis] Action inconnue :");
  });

  it("wraps the OBS scenes, checks the connection first, and fails plainly when an operation fails or is missing", async () => {
    const changer = vi.spyOn(obs, "changerScene").mockResolvedValue(undefined);
    obs.etatConnexion.set("deconnecte");
    await r.executerAction("obs:scene-suivante");
    expect(changer).not.toHaveBeenCalled();
    expect(vi.mocked(notifier).mock.calls[0][1]).toBe("avertissement");
    obs.etatConnexion.set("connecte");
    obs.scenes.set(["A", { nom: "B" }, { sceneName: "C" }]);
    obs.sceneActive.set("C");
    await r.executerAction("obs:scene-precedente");
    obs.sceneActive.set("introuvable");
    await r.executerAction("obs:scene-suivante");
    expect(changer.mock.calls).toEqual([["B"], ["A"]]);
    vi.spyOn(console, "error").mockImplementation(() => {});
    changer.mockRejectedValueOnce(new Error("OBS a refusé"));
    obs.sceneActive.set("A");
    expect(await r.executerAction("obs:scene-suivante")).toBe(false);
    expect(vi.mocked(notifier).mock.calls.at(-1)[1]).toBe("erreur");
    const { viaModule } = await import("./actions.js");
    expect(() => viaModule({}, "streamerSuivant")).toThrow("streamerSuivant pas encore disponible");
  });
});
