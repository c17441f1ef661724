import { get } from "svelte/store";
import { beforeEach, describe, expect, it, vi } from "vitest";

const pont = vi.hoisted(() => ({ courant: null }));
vi.mock("../../lib/coquille.js", async () => (await import("../connexions/pont-factice.js")).moduleCoquille(pont));

import { creerPontFactice } from "../connexions/pont-factice.js";
import { _reinitialiserPourTests as reinitReglages } from "../reglages/reglages.js";
import { chargerEtatOnboarding, marquerOnboardingVu, onboardingCharge, onboardingVu } from "./onboarding.js";

beforeEach(() => {
  reinitReglages();
  onboardingCharge.set(false);
  onboardingVu.set(false);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("onboarding state", () => {
  it.each([
    ["absent", {}, false, { "onboarding-vu": false, "bienvenue-version": 2 }],
    ["version 1 and seen", { "onboarding-vu": true, "bienvenue-version": 1 }, false, { "onboarding-vu": false, "bienvenue-version": 2 }],
    ["version 2 and seen", { "onboarding-vu": true, "bienvenue-version": 2 }, true, null],
    ["version 2, not seen", { "onboarding-vu": false, "bienvenue-version": 2 }, false, null],
    ["version \"2\" as text", { "onboarding-vu": true, "bienvenue-version": "2" }, false, { "onboarding-vu": false, "bienvenue-version": 2 }],
    ["seen as text", { "onboarding-vu": "true", "bienvenue-version": 2 }, false, null],
  ])("%s", async (_nom, stocke, vu, disque) => {
    pont.courant = creerPontFactice({}, { reglages: stocke });
    await chargerEtatOnboarding();
    expect(get(onboardingVu)).toBe(vu);
    expect(get(onboardingCharge)).toBe(true);
    const ecrit = pont.courant.magasin.ecritures().length > 0;
    expect(ecrit).toBe(disque !== null);
    if (disque) expect(pont.courant.magasin.disque).toEqual(disque);
  });

  it("a failed read opens the welcome and writes nothing", async () => {
    pont.courant = creerPontFactice({}, { reglages: { "onboarding-vu": true, "bienvenue-version": 2 } });
    pont.courant.magasin.echecLecture = "disque illisible";
    onboardingVu.set(true);
    await chargerEtatOnboarding();
    expect([get(onboardingVu), get(onboardingCharge)]).toEqual([false, true]);
    expect(pont.courant.magasin.ecritures()).toEqual([]);
  });

  it("marking seen saves the flag; a failed save only warns", async () => {
    pont.courant = creerPontFactice({}, { reglages: { "bienvenue-version": 2 } });
    await marquerOnboardingVu();
    expect(get(onboardingVu)).toBe(true);
    expect(pont.courant.magasin.disque["onboarding-vu"]).toBe(true);

    reinitReglages();
    pont.courant = creerPontFactice({}, { reglages: {} });
    pont.courant.magasin.echecSauvegarde = "disque plein";
    await marquerOnboardingVu();
    expect(console.warn).toHaveBeenCalledWith("[Onboarding] Sauvegarde flag échouée :", "disque plein");
  });
});
