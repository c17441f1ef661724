// Welcome and onboarding state: whether the welcome content was seen, and
// for which content version. A new version number shows it again to
// everyone.
import { writable } from "svelte/store";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";

export const CLE_ONBOARDING_VU = "onboarding-vu";
export const CLE_BIENVENUE_VERSION = "bienvenue-version";
export const VERSION_BIENVENUE = 2;

export const onboardingCharge = writable(false);
export const onboardingVu = writable(false);
export const modalBienvenueOuverte = writable(false);

/** Reads the onboarding state once at start-up; `onboardingCharge` ends true whatever happens. */
export async function chargerEtatOnboarding() {
  let vu = false;
  try {
    const v = await lireReglages([CLE_BIENVENUE_VERSION, CLE_ONBOARDING_VU]);
    if (v[CLE_BIENVENUE_VERSION] !== VERSION_BIENVENUE) {
      await ecrireReglages({ [CLE_ONBOARDING_VU]: false, [CLE_BIENVENUE_VERSION]: VERSION_BIENVENUE });
    } else {
      vu = v[CLE_ONBOARDING_VU] === true;
    }
  } catch (e) {
    // An unreadable store opens the welcome and writes nothing over it.
    console.warn("[Onboarding] Lecture de l'état échouée :", e);
    vu = false;
  }
  onboardingVu.set(vu);
  onboardingCharge.set(true);
}

/** Records that the welcome content was seen. */
export async function marquerOnboardingVu() {
  onboardingVu.set(true);
  try {
    await ecrireReglages({ [CLE_ONBOARDING_VU]: true });
  } catch (e) {
    console.warn("[Onboarding] Sauvegarde flag échouée :", e);
  }
}
