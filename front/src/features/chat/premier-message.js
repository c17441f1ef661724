// The first-message banner: the detection of each viewer's first message
// since the dashboard started, the banner on screen and its settings, and
// their transport to the broadcast page.
import { derived, get, writable } from "svelte/store";
import { clipConfig, declencherClipPremierMessage } from "../clip_bienvenue/clip-bienvenue.js";
import { modeDiffusion } from "../diffusion/mode.js";
import { bandeauPremierDiffusionStore } from "../diffusion/stores.js";
import { synchroniserEntreFenetres } from "../diffusion/sync-fenetre.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";
import { chatMessages, definirCompletionAvatar, surModeration } from "./chat.js";
import { PLATEFORME_DEFAUT } from "./messages.js";

export { bandeauPremierDiffusionStore };

export const CLE_CONFIG_BANDEAU = "bandeau-premier-message-config";
export const EVENEMENT_SYNC_BANDEAU = "bandeau-premier-message:sync";
export const DELAI_PASSE_MS = 50;
export const BOTS = Object.freeze([
  "nightbot", "streamelements", "streamlabs", "moobot", "wizebot", "fossabot", "deepbot", "phantombot", "botofcourse", "commanderroot",
]);

export const configBandeauDefaut = () => ({
  version: 2,
  actif: true,
  duree: 8,
  afficherBrask: true,
  tailleBrask: 200,
  ignorerBots: true,
  ignorerCommandes: true,
});

export const bandeauPremierConfig = writable(configBandeauDefaut());
export const messageBandeau = writable(null);
export const etatBandeau = derived([messageBandeau, bandeauPremierConfig], ([message, config]) => ({ message, config }));
export const bandeauPremierMessageStore = etatBandeau;

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// --- The banner -------------------------------------------------------------

let minuteurMasquage = null;
// The chat message the banner shows, so that a moderator's removal takes it down too.
let messageSource = null;

export function afficherBandeauPremierMessage(info = {}, source = null) {
  const c = get(bandeauPremierConfig);
  const nom = typeof info.displayName === "string" ? info.displayName : "";
  const texte = typeof info.message === "string" ? info.message : "";
  if (c.actif === false || nom === "" || texte === "") return;
  if (c.ignorerBots && BOTS.includes(nom.toLowerCase())) return;
  if (c.ignorerCommandes && texte.startsWith("!")) return;
  messageSource = source;
  messageBandeau.set({
    displayName: nom,
    message: texte,
    avatarUrl: info.avatarUrl || null,
    couleur: info.couleur || null,
    plateforme: info.plateforme || PLATEFORME_DEFAUT,
    timestamp: Date.now(),
  });
  console.info(`[BandeauPremierMessage] Affichage : ${nom} | ${texte}`);
  if (minuteurMasquage !== null) clearTimeout(minuteurMasquage);
  const duree = Number(c.duree) > 0 ? Number(c.duree) : 8;
  minuteurMasquage = setTimeout(masquerBandeauPremierMessage, duree * 1000);
}

export function masquerBandeauPremierMessage() {
  if (minuteurMasquage !== null) clearTimeout(minuteurMasquage);
  minuteurMasquage = null;
  messageSource = null;
  messageBandeau.set(null);
}
export const effacerBandeauPremierMessage = masquerBandeauPremierMessage;

export function completerAvatarBandeau(nom, url) {
  if (!nom || !url) return;
  const b = get(messageBandeau);
  if (!b || b.avatarUrl || String(b.displayName).toLowerCase() !== String(nom).toLowerCase()) return;
  messageBandeau.set({ ...b, avatarUrl: url });
}

function retirerSiModere(critere) {
  if (messageSource && critere(messageSource)) masquerBandeauPremierMessage();
}

// --- Settings ---------------------------------------------------------------

export async function mettreAJourConfigBandeau(patch) {
  const config = { ...get(bandeauPremierConfig), ...(estObjet(patch) ? patch : {}) };
  bandeauPremierConfig.set(config);
  try {
    await ecrireReglages({ [CLE_CONFIG_BANDEAU]: config });
  } catch (e) {
    console.warn("[BandeauPremierMessage] Persistance config échouée :", e);
  }
}

export async function chargerConfigBandeau() {
  try {
    const v = (await lireReglages([CLE_CONFIG_BANDEAU]))[CLE_CONFIG_BANDEAU];
    if (estObjet(v)) {
      const config = { ...configBandeauDefaut(), ...v };
      if (!(Number(v.version) >= 2)) {
        config.actif = true;
        config.version = 2;
        console.info("[BandeauPremierMessage] Migration v1 → v2 : actif forcé à true");
      }
      bandeauPremierConfig.set(config);
    }
    console.info("[BandeauPremierMessage] Config chargée");
  } catch (e) {
    console.warn("[BandeauPremierMessage] Chargement config échoué :", e);
  }
}
export const chargerConfigBandeauPremierMessage = chargerConfigBandeau;

// --- First-message detection (dashboard) ----------------------------------------

const vus = new Set();
let derniereCle = null;
let minuteurPasse = null;
let arretEcoute = null;

function traiter(m) {
  const clip = get(clipConfig) ?? {};
  if (clip.actif === false) {
    console.debug("[InteractionLive] Config clip inactif — message ignoré");
    return;
  }
  const userId = m.user_id;
  const plateforme = m.plateforme || PLATEFORME_DEFAUT;
  if (!userId) {
    console.debug("[InteractionLive] Message sans userId — ignoré");
    return;
  }
  const cle = `${plateforme}_${userId}`;
  if (vus.has(cle)) {
    console.debug(`[InteractionLive] ${m.display_name || userId} déjà vu — pas premier message`);
    return;
  }
  vus.add(cle);
  const nom = m.display_name || m.login || "Viewer";
  console.info(`[InteractionLive] Premier message de ${nom} (${plateforme})`);
  if (clip.bandeauPremierMessageActif !== false) {
    afficherBandeauPremierMessage(
      { displayName: nom, message: m.texte || "", avatarUrl: m.avatar_url || null, couleur: m.couleur || null, plateforme },
      m,
    );
  }
  Promise.resolve()
    .then(() => declencherClipPremierMessage({ userId, displayName: nom, plateforme }))
    .catch((e) => console.warn(`[InteractionLive] Erreur déclenchement clip pour ${nom}:`, e));
}

/** One pass over the list: every message after the last one handled, by local key. */
export function passerMessages(liste) {
  if (!Array.isArray(liste) || liste.length === 0) return;
  const i = derniereCle === null ? -1 : liste.findIndex((m) => m.cle === derniereCle);
  for (const m of liste.slice(i + 1)) {
    if (m.cle === derniereCle) continue;
    traiter(m);
  }
  derniereCle = liste.at(-1).cle;
}

export function demarrerEcoutePremierMessage() {
  if (arretEcoute) return arretEcoute;
  const desabonner = chatMessages.subscribe((liste) => {
    if (!Array.isArray(liste) || liste.length === 0) return;
    if (minuteurPasse !== null) clearTimeout(minuteurPasse);
    minuteurPasse = setTimeout(() => {
      minuteurPasse = null;
      passerMessages(get(chatMessages));
    }, DELAI_PASSE_MS);
  });
  const retirerModeration = surModeration(retirerSiModere);
  definirCompletionAvatar(completerAvatarBandeau);
  console.info("[InteractionLive] Écoute premier message démarrée");
  arretEcoute = () => {
    desabonner();
    retirerModeration();
    if (minuteurPasse !== null) clearTimeout(minuteurPasse);
    minuteurPasse = null;
    arretEcoute = null;
  };
  return arretEcoute;
}
export const arreterEcoutePremierMessage = () => arretEcoute?.();
export const demarrerGuetPremierMessage = () => (modeDiffusion ? undefined : demarrerEcoutePremierMessage());

// --- Transport ----------------------------------------------------------------

export function demarrerSyncBandeau() {
  return synchroniserEntreFenetres({
    evenement: EVENEMENT_SYNC_BANDEAU,
    source: etatBandeau,
    recevoir: (charge) => bandeauPremierDiffusionStore.set(charge || null),
  });
}
export const demarrerSyncBandeauPremierMessage = demarrerSyncBandeau;
export const arreterSyncBandeau = () => {};

// For the tests.
export function _reinitialiserBandeauPourTests() {
  arretEcoute?.();
  masquerBandeauPremierMessage();
  vus.clear();
  derniereCle = null;
  bandeauPremierConfig.set(configBandeauDefaut());
}
