import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const pont = vi.hoisted(() => ({ courant: null }));
vi.mock("../../lib/coquille.js", async () => (await import("../connexions/pont-factice.js")).moduleCoquille(pont));

import { creerPontFactice } from "../connexions/pont-factice.js";
import { _reinitialiserPourTests as reinitCoffre, ecrireTexteCoffre } from "../obs/coffre.js";
import { _reinitialiserPourTests as reinitReglages, ecrireReglages } from "../reglages/reglages.js";
import { _reinitialiserPourTests as reinitRetenue, ecrituresRetenues } from "../reglages/retenue.js";
import { DELAI_REDEMARRAGE_MS, creerReinitialisation } from "./reinitialisation.js";

const vider = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

let suspendre;
let recharger;
let viderStockageLocal;

function reinitialisation() {
  return creerReinitialisation({ suspendre, recharger, viderStockageLocal });
}

beforeEach(() => {
  vi.useFakeTimers();
  reinitReglages();
  reinitCoffre();
  reinitRetenue();
  suspendre = vi.fn();
  recharger = vi.fn();
  viderStockageLocal = vi.fn();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("full reset", () => {
  it("success: writes asked meanwhile are dropped, local storage cleared, restart 1500 ms later", async () => {
    let repondre;
    pont.courant = creerPontFactice({
      reinitialiser_toutes_donnees: () => new Promise((r) => (repondre = r)),
      app_redemarrer: () => null,
    }, { reglages: { a: 1 } });
    const r = reinitialisation();
    const premier = r.toutEffacer();
    r.toutEffacer(); // a second click starts nothing
    await vider();
    expect(get(r.etape)).toBe("suppression");
    expect(suspendre.mock.calls).toEqual([[true]]);
    expect(ecrituresRetenues()).toBe(true);
    // Written while erasing: must not survive.
    const ecriture = ecrireReglages({ a: 2 });
    const coffre = ecrireTexteCoffre("obs_password", "secret");
    await vider();
    repondre(null);
    await premier;
    await Promise.all([ecriture, coffre]);
    expect(pont.courant.magasin.ecritures()).toEqual([]);
    expect(pont.courant.texteCoffre("obs_password")).toBe(null);
    expect(get(r.etape)).toBe("termine");
    expect(viderStockageLocal).toHaveBeenCalledTimes(1);
    expect(pont.courant.appelsDe("reinitialiser_toutes_donnees")).toHaveLength(1);

    vi.advanceTimersByTime(DELAI_REDEMARRAGE_MS - 1);
    expect(pont.courant.appelsDe("app_redemarrer")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await vider();
    expect(pont.courant.appelsDe("app_redemarrer")).toHaveLength(1);
    expect(recharger).not.toHaveBeenCalled();
  });

  it("a refused restart reloads the page", async () => {
    pont.courant = creerPontFactice({ reinitialiser_toutes_donnees: () => null, app_redemarrer: () => Promise.reject("refusé") });
    const r = reinitialisation();
    await r.toutEffacer();
    await vi.advanceTimersByTimeAsync(DELAI_REDEMARRAGE_MS);
    expect(recharger).toHaveBeenCalledTimes(1);
  });

  it("failure: names what remains, resumes saving and writes the held changes in order", async () => {
    let refuser;
    pont.courant = creerPontFactice({
      reinitialiser_toutes_donnees: () => new Promise((_, rej) => (refuser = rej)),
      app_redemarrer: () => null,
    }, { reglages: { a: 1 } });
    const r = reinitialisation();
    const fin = r.toutEffacer();
    await vider();
    const e1 = ecrireReglages({ a: 2 });
    const e2 = ecrireReglages({ a: 3 });
    await vider();
    expect(pont.courant.magasin.ecritures()).toEqual([]);
    refuser("Impossible de supprimer salt.txt : Is a directory");
    await fin;
    await Promise.all([e1, e2]);
    expect(get(r.etape)).toBe("erreur");
    expect(get(r.erreur)).toBe("Impossible de supprimer salt.txt : Is a directory");
    expect(suspendre.mock.calls).toEqual([[true], [false]]);
    expect(pont.courant.magasin.ecritures()).toEqual([["set", "a", 2], ["save"], ["set", "a", 3], ["save"]]);
    expect(pont.courant.magasin.disque.a).toBe(3);
    expect(ecrituresRetenues()).toBe(false);
    await vi.advanceTimersByTimeAsync(DELAI_REDEMARRAGE_MS * 2);
    expect(pont.courant.appelsDe("app_redemarrer")).toHaveLength(0);
    expect(viderStockageLocal).not.toHaveBeenCalled();
  });

  it("an answer other than null is not a success", async () => {
    pont.courant = creerPontFactice({ reinitialiser_toutes_donnees: () => "reste : media" });
    const r = reinitialisation();
    await r.toutEffacer();
    expect([get(r.etape), get(r.erreur)]).toEqual(["erreur", "reste : media"]);
  });
});

describe("reset modal", () => {
  it("closes from confirmation and error only; Escape never reaches the cards below", async () => {
    const { flushSync, mount, unmount } = await import("svelte");
    const { default: ModaleReinitialisation } = await import("./ModaleReinitialisation.svelte");
    let repondre;
    pont.courant = creerPontFactice({ reinitialiser_toutes_donnees: () => new Promise((r) => (repondre = r)), app_redemarrer: () => null });
    const onFermer = vi.fn();
    const dessous = vi.fn();
    window.addEventListener("keydown", dessous);
    const vue = mount(ModaleReinitialisation, { target: document.body, props: { onFermer, reinitialisation: reinitialisation() } });
    flushSync();
    const escape = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    const etape = () => document.querySelector("[data-etape]").dataset.etape;
    expect(document.querySelectorAll("li")).toHaveLength(12);
    escape();
    expect(onFermer).toHaveBeenCalledTimes(1);
    document.querySelector('[data-action="tout-effacer"]').click();
    await vider();
    flushSync();
    expect(etape()).toBe("suppression");
    escape();
    document.querySelector(".voile").click();
    expect(document.querySelector(".fermer")).toBe(null);
    repondre(null);
    await vider();
    flushSync();
    expect(etape()).toBe("termine");
    escape();
    document.querySelector(".voile").click();
    expect(document.querySelector(".fermer")).toBe(null);
    expect(onFermer).toHaveBeenCalledTimes(1);
    // The restart outlives the modal.
    unmount(vue);
    await vi.advanceTimersByTimeAsync(DELAI_REDEMARRAGE_MS);
    expect(pont.courant.appelsDe("app_redemarrer")).toHaveLength(1);
    window.removeEventListener("keydown", dessous);
    expect(dessous).not.toHaveBeenCalled();
    document.body.innerHTML = "";
  });
});
