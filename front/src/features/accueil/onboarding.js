// Welcome and onboarding state. Until the welcome feature lands the state is
// never loaded: the flags keep their initial values and the modal opens only
// from the sidebar.
import { writable } from "svelte/store";
import { rienAsync } from "../cadre/a-venir.js";

export const onboardingCharge = writable(false);
export const onboardingVu = writable(false);
export const modalBienvenueOuverte = writable(false);
export const chargerEtatOnboarding = rienAsync;
