// The Twitch account: sign-in, tokens check, channel and stream information.
// Stand-ins until the Twitch feature lands: nobody is signed in, and starting
// a sign-in says that it is coming.
import { writable } from "svelte/store";
import { traduire } from "../../i18n/index.js";
import { rienAsync } from "../cadre/a-venir.js";
import { notifierInfo } from "../notifications/notifications.js";

export const verifierConnexionTwitch = async () => false;
// Read by the OBS streaming and stream health cards.
export const twitchConnecte = writable(false);
export const nombreViewers = writable(0);
export const chargerStreamInfo = async () => null;
export const chargerChannelInfo = async () => null;

// The sign-in, as the connection card reads it.
export const twitchConnexionEnCours = writable(false);
export const twitchErreurConnexion = writable("");
export const twitchUserCode = writable("");
export const twitchVerificationUri = writable("");
export const twitchScopesManquants = writable([]);
/** Starts the device-code sign-in; resolves to the device-code record, or null (until then: says it is coming). */
export const demarrerConnexionTwitch = async () => {
  notifierInfo(`${traduire("cadre.bientotTitre")} — ${traduire("cadre.bientotTexte")}`);
  return null;
};
/** One poll of the sign-in: true, "en_attente", "ralentir", "expire" or "erreur". */
export const pollerTokenTwitch = async () => "erreur";
export const deconnecterTwitch = rienAsync;
