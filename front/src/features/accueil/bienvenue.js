// What the welcome modal decides apart from its view: when it may close and
// which address the Twitch link may open.
import { ADRESSE_ACTIVATION_TWITCH } from "../twitch/twitch.js";

const HOTES_ACTIVATION = new Set(["www.twitch.tv", "twitch.tv"]);

/** The address to show and open: Twitch's own activation page over https, else its fixed address. */
export function adresseActivationSure(uri) {
  if (typeof uri !== "string" || uri === "") return ADRESSE_ACTIVATION_TWITCH;
  try {
    const u = new URL(uri);
    if (u.protocol === "https:" && HOTES_ACTIVATION.has(u.hostname) && u.username === "" && u.password === "") return u.href;
  } catch {
    // not an address
  }
  return ADRESSE_ACTIVATION_TWITCH;
}

/** Busy: a template applying, OBS connecting from the modal, or Twitch polling; every way of closing is refused. */
export function estOccupe({ modeleEnCours, obsEnConnexion, twitchEnPoll }) {
  return modeleEnCours === true || obsEnConnexion === true || twitchEnPoll === true;
}
