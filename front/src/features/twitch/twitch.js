// The Twitch account in the dashboard: the device-code sign-in, the tokens
// record "tokens" in the vault (never in the settings store, a log line or a
// notification), their validation (at start and hourly, as Twitch requires),
// their refresh (one at a time, shared by every caller: a public client's
// refresh token works once), the sign-out, and the channel and stream
// operations built on Helix.
//
// Only a definite refusal signs out ("token_invalide": validation refused
// and refresh refused). Offline, time-outs, 5xx and rate limits keep the
// tokens, show Twitch as not connected and try again later (30 s, doubling
// up to 1 h).
import { derived, writable } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { ouvrirCoffre } from "../obs/coffre.js";
import { notifierAttention, notifierErreur, notifierInfo, notifierSucces } from "../notifications/notifications.js";

export const nom = "twitch";

export const ENREGISTREMENT_TOKENS = "tokens";
export const ADRESSE_ACTIVATION_TWITCH = "https://www.twitch.tv/activate";
export const TEXTE_SESSION_EXPIREE =
  "Session Twitch expirée. Reconnectez-vous pour utiliser les fonctionnalités communauté.";
export const TEXTE_SESSION_EXPIREE_CLIC = "Session Twitch expirée. Cliquez pour vous reconnecter.";
export const TEXTE_CODE_EXPIRE = "Code expiré, veuillez relancer la connexion";
export const TEXTE_RATE_LIMITE = "Twitch limite les requêtes pour le moment : réessayez dans un instant.";

export const VALIDATION_MS = 60 * 60 * 1000;
export const NOUVEL_ESSAI_MIN_MS = 30 * 1000;
export const NOUVEL_ESSAI_MAX_MS = 60 * 60 * 1000;
// Refresh this long before the expiry the validation reports.
export const AVANCE_REFRESH_MS = 5 * 60 * 1000;
const DELAI_MAX_MINUTEUR = 2 ** 31 - 1;

// --- Stores (texts empty and booleans false when unset) ---
export const twitchConnecte = writable(false);
export const twitchConnexionEnCours = writable(false);
export const twitchErreurConnexion = writable("");
export const twitchUserCode = writable("");
export const twitchVerificationUri = writable("");
export const twitchScopesManquants = writable([]);
export const twitchChannelInfo = writable(null);
export const twitchCategories = writable([]);
export const twitchChargement = writable(false);
export const twitchSauvegardeEnCours = writable(false);
export const streamInfo = writable(null);
export const nombreViewers = derived(streamInfo, (s) =>
  s && Number.isFinite(s.viewer_count) ? s.viewer_count : 0,
);

// --- Chat hooks (the chat module's connecterChat / deconnecterChat) ---
let crochetsChat = {
  connecter: () => invoke("chat_connecter", { plateforme: "twitch" }),
  deconnecter: () => invoke("chat_deconnecter", { plateforme: "twitch" }),
};
/** The chat module hands its own connect and disconnect here. */
export function definirCrochetsChat(crochets) {
  crochetsChat = { ...crochetsChat, ...crochets };
}
function connecterChat() {
  Promise.resolve()
    .then(() => crochetsChat.connecter("twitch"))
    .catch((e) => console.warn("[Twitch] Auto-connexion chat échouée :", texteErreur(e)));
}
function deconnecterChat() {
  Promise.resolve()
    .then(() => crochetsChat.deconnecter("twitch"))
    .catch((e) => console.warn("[Twitch] Auto-déconnexion chat échouée :", texteErreur(e)));
}

// --- Tokens record ---
let tokensCourants = null; // the last record read or written in this run
let sessionExpireeNotifiee = false;

const texte = (v) => (typeof v === "string" ? v : "");

function normaliser(t) {
  return {
    access_token: texte(t?.access_token),
    refresh_token: texte(t?.refresh_token),
    broadcaster_id: texte(t?.broadcaster_id),
    login: texte(t?.login),
    expires_in: Number.isInteger(t?.expires_in) && t.expires_in >= 0 ? t.expires_in : 0,
  };
}

/** The stored Twitch tokens record, or null. */
export async function chargerTokens() {
  if (tokensCourants) return tokensCourants;
  const octets = await (await ouvrirCoffre()).lire(ENREGISTREMENT_TOKENS);
  if (octets === null || octets === undefined) return null;
  try {
    const t = JSON.parse(new TextDecoder().decode(octets));
    if (!t || typeof t !== "object") return null;
    tokensCourants = normaliser(t);
    return tokensCourants;
  } catch {
    console.warn("[Twitch] Enregistrement des tokens illisible : ignoré");
    return null;
  }
}

async function sauverTokens(t) {
  const propre = normaliser(t);
  const c = await ouvrirCoffre();
  await c.ecrire(ENREGISTREMENT_TOKENS, new TextEncoder().encode(JSON.stringify(propre)));
  await c.sauvegarder();
  tokensCourants = propre;
  return propre;
}

async function effacerTokens() {
  tokensCourants = null;
  try {
    const c = await ouvrirCoffre();
    await c.supprimer(ENREGISTREMENT_TOKENS);
    await c.sauvegarder();
  } catch (e) {
    console.warn("[Twitch] Effacement des tokens échoué :", texteErreur(e));
  }
}

// --- Timers: hourly validation, refresh before expiry, retries ---
let minuteurValidation = null;
let minuteurRefresh = null;
let minuteurEssai = null;
let essais = 0;

function arreterMinuteurs() {
  clearInterval(minuteurValidation);
  clearTimeout(minuteurRefresh);
  clearTimeout(minuteurEssai);
  minuteurValidation = minuteurRefresh = minuteurEssai = null;
}

function planifierValidation(expiresIn) {
  if (minuteurValidation === null) minuteurValidation = setInterval(() => void revalider(), VALIDATION_MS);
  clearTimeout(minuteurRefresh);
  minuteurRefresh = null;
  if (Number.isFinite(expiresIn) && expiresIn > 0) {
    const delai = Math.min(Math.max(expiresIn * 1000 - AVANCE_REFRESH_MS, 0), DELAI_MAX_MINUTEUR);
    minuteurRefresh = setTimeout(() => {
      minuteurRefresh = null;
      void rafraichirEnFond();
    }, delai);
  }
}

function planifierNouvelEssai() {
  if (minuteurEssai !== null) return;
  const delai = Math.min(NOUVEL_ESSAI_MIN_MS * 2 ** essais, NOUVEL_ESSAI_MAX_MS);
  essais += 1;
  minuteurEssai = setTimeout(() => {
    minuteurEssai = null;
    void verifierConnexionTwitch();
  }, delai);
}

const refusDefinitif = (e) => texteErreur(e) === "token_invalide";

// Signed out by Twitch: tokens gone, one notice per session.
async function sessionPerdue(message) {
  arreterMinuteurs();
  await effacerTokens();
  twitchConnecte.set(false);
  twitchChannelInfo.set(null);
  twitchScopesManquants.set([]);
  if (!sessionExpireeNotifiee) {
    sessionExpireeNotifiee = true;
    notifierAttention(message);
  }
  deconnecterChat();
}

// Twitch cannot be reached or answers later: keep everything, try again.
function injoignable(e) {
  console.warn("[Twitch] Vérification impossible pour le moment :", texteErreur(e));
  twitchConnecte.set(false);
  planifierNouvelEssai();
}

let refreshEnVol = null;

/**
 * Refreshes the tokens once for every caller waiting at the same time; the
 * new pair is saved before anyone retries. Rejects with "token_invalide"
 * when Twitch refuses (or there is no refresh token), else with the text.
 */
export function rafraichirTokens() {
  if (!refreshEnVol) {
    refreshEnVol = (async () => {
      const t = await chargerTokens();
      if (!t?.refresh_token) throw "token_invalide";
      const r = await invoke("twitch_refresh_token", { refreshToken: t.refresh_token });
      const nouveaux = { ...t, access_token: r.access_token, refresh_token: r.refresh_token || t.refresh_token,
        expires_in: r.expires_in };
      // Kept in memory even when the vault cannot be written: the old refresh token is spent.
      tokensCourants = normaliser(nouveaux);
      try {
        await sauverTokens(nouveaux);
      } catch (e) {
        console.warn("[Twitch] Sauvegarde des tokens rafraîchis échouée :", texteErreur(e));
      }
      return tokensCourants;
    })().finally(() => {
      refreshEnVol = null;
    });
  }
  return refreshEnVol;
}

async function rafraichirEnFond() {
  try {
    const t = await rafraichirTokens();
    planifierValidation(t.expires_in);
  } catch (e) {
    if (refusDefinitif(e)) await sessionPerdue(TEXTE_SESSION_EXPIREE);
    else injoignable(e);
  }
}

async function verifierScopes(scopes) {
  try {
    const manquants = await invoke("twitch_scopes_manquants", { scopesToken: Array.isArray(scopes) ? scopes : [] });
    twitchScopesManquants.set(Array.isArray(manquants) ? manquants : []);
    if (Array.isArray(manquants) && manquants.length > 0)
      notifierAttention(`Permissions Twitch manquantes : ${manquants.join(", ")}. Reconnectez-vous pour les accorder.`);
  } catch (e) {
    console.warn("[Twitch] Vérification des permissions échouée :", texteErreur(e));
  }
}

function connecte(expiresIn) {
  essais = 0;
  clearTimeout(minuteurEssai);
  minuteurEssai = null;
  sessionExpireeNotifiee = false;
  twitchConnecte.set(true);
  planifierValidation(expiresIn);
}

// The hourly check of a running session.
async function revalider() {
  const t = tokensCourants;
  if (!t?.access_token) return;
  try {
    const v = await invoke("twitch_valider_token", { accessToken: t.access_token });
    planifierValidation(v?.expires_in);
  } catch (e) {
    if (refusDefinitif(e)) await rafraichirEnFond();
    else injoignable(e);
  }
}

/** Start-up check of the saved sign-in: true or false, never rejects. */
export async function verifierConnexionTwitch() {
  let t;
  try {
    t = await chargerTokens();
  } catch (e) {
    console.warn("[Twitch] Lecture des tokens échouée :", texteErreur(e));
    twitchConnecte.set(false);
    return false;
  }
  if (!t?.access_token) {
    twitchConnecte.set(false);
    return false;
  }
  try {
    const v = await invoke("twitch_valider_token", { accessToken: t.access_token });
    if (v.user_id !== t.broadcaster_id || v.login !== t.login) {
      try {
        await sauverTokens({ ...t, broadcaster_id: v.user_id, login: v.login });
      } catch (e) {
        console.warn("[Twitch] Mise à jour des tokens échouée :", texteErreur(e));
      }
    }
    connecte(v.expires_in);
    await verifierScopes(v.scopes);
    connecterChat();
    return true;
  } catch (e) {
    if (!refusDefinitif(e)) {
      injoignable(e);
      return false;
    }
  }
  try {
    const n = await rafraichirTokens();
    connecte(n.expires_in);
    connecterChat();
    return true;
  } catch (e) {
    if (refusDefinitif(e)) await sessionPerdue(TEXTE_SESSION_EXPIREE);
    else injoignable(e);
    return false;
  }
}

// --- Device-code sign-in ---
let codeEnCours = null; // {device_code, intervalleMs, expireA, prochain}

/** Starts the sign-in: the device-code record, or null. */
export async function demarrerConnexionTwitch() {
  twitchConnexionEnCours.set(true);
  twitchErreurConnexion.set("");
  try {
    const d = await invoke("twitch_demarrer_device_flow");
    const maintenant = Date.now();
    codeEnCours = {
      device_code: d.device_code,
      intervalleMs: Math.max(1, Number(d.interval) || 5) * 1000,
      expireA: maintenant + Math.max(0, Number(d.expires_in) || 0) * 1000,
      prochain: maintenant,
    };
    twitchUserCode.set(texte(d.user_code));
    twitchVerificationUri.set(texte(d.verification_uri));
    return d;
  } catch (e) {
    const message = texteErreur(e);
    twitchErreurConnexion.set(message);
    if (message === "rate_limite") notifierAttention(TEXTE_RATE_LIMITE);
    else notifierErreur(`Connexion Twitch : ${message}`);
    return null;
  } finally {
    twitchConnexionEnCours.set(false);
  }
}

function codeExpire() {
  codeEnCours = null;
  twitchErreurConnexion.set(TEXTE_CODE_EXPIRE);
  notifierErreur("Code Twitch expiré");
  return "expire";
}

/** One poll: true, "en_attente", "ralentir", "expire" or "erreur". */
export async function pollerTokenTwitch(deviceCode) {
  const suivi = codeEnCours?.device_code === deviceCode ? codeEnCours : null;
  if (suivi) {
    const maintenant = Date.now();
    if (maintenant >= suivi.expireA) return codeExpire();
    // Never sooner than Twitch's interval.
    if (maintenant < suivi.prochain) return "en_attente";
    suivi.prochain = maintenant + suivi.intervalleMs;
  }
  let jetons;
  try {
    jetons = await invoke("twitch_poller_token", { deviceCode });
  } catch (e) {
    const code = texteErreur(e);
    if (code === "en_attente") return code;
    if (code === "ralentir") {
      if (suivi) {
        suivi.intervalleMs += 5000;
        suivi.prochain = Date.now() + suivi.intervalleMs;
      }
      return code;
    }
    if (code === "code_expire") return codeExpire();
    twitchErreurConnexion.set(code);
    return "erreur";
  }
  try {
    const v = await invoke("twitch_valider_token", { accessToken: jetons.access_token });
    const t = {
      access_token: jetons.access_token,
      refresh_token: jetons.refresh_token,
      broadcaster_id: v.user_id,
      login: v.login,
      expires_in: jetons.expires_in,
    };
    try {
      await sauverTokens(t);
    } catch (e) {
      // Not signed in when the tokens cannot be kept.
      twitchErreurConnexion.set(`Sauvegarde des tokens Twitch échouée : ${texteErreur(e)}`);
      return "erreur";
    }
    codeEnCours = null;
    connecte(jetons.expires_in);
    twitchUserCode.set("");
    twitchVerificationUri.set("");
    await verifierScopes(v.scopes);
    notifierSucces(`Connecté à Twitch : ${v.login}`);
    connecterChat();
    return true;
  } catch (e) {
    twitchErreurConnexion.set(texteErreur(e));
    return "erreur";
  }
}

export const INTERVALLE_POLL_MS = 3000;

/**
 * "Connecter Twitch" as the cards do it: starts the sign-in, then polls every
 * 3000 ms until true, "expire" or "erreur". Resolves to the function that
 * stops the polling (null when no code came); `surFin` runs once it stopped.
 */
export async function connecterAvecPolling(surFin = () => {}) {
  const code = await demarrerConnexionTwitch();
  if (!code || typeof code.device_code !== "string") return null;
  let minuteur = null;
  let enVol = false;
  const arreter = () => {
    if (minuteur === null) return;
    clearInterval(minuteur);
    minuteur = null;
    surFin();
  };
  minuteur = setInterval(async () => {
    if (enVol) return;
    enVol = true;
    try {
      const r = await pollerTokenTwitch(code.device_code);
      if (r === true || r === "expire" || r === "erreur") arreter();
    } finally {
      enVol = false;
    }
  }, INTERVALLE_POLL_MS);
  return arreter;
}

/** Signs out; never rejects. */
export async function deconnecterTwitch() {
  arreterMinuteurs();
  codeEnCours = null;
  let t = null;
  try {
    t = await chargerTokens();
  } catch {
    t = null;
  }
  if (t?.access_token) {
    try {
      await invoke("twitch_revoquer_token", { accessToken: t.access_token });
    } catch (e) {
      console.warn("[Twitch] Révocation échouée :", texteErreur(e));
    }
  }
  await effacerTokens();
  twitchConnecte.set(false);
  twitchChannelInfo.set(null);
  twitchScopesManquants.set([]);
  twitchUserCode.set("");
  twitchVerificationUri.set("");
  notifierInfo("Déconnecté de Twitch");
  deconnecterChat();
}

// --- Helix calls ---

/**
 * Runs `appel(accessToken, tokens)` with the stored token; on "token_expire"
 * or "token_invalide" refreshes once (shared) and runs it again. A refused
 * refresh signs out.
 */
export async function appelHelixAvecRefresh(appel) {
  // Tokens already read: the call leaves at once, not a turn later (a paged
  // read asks its next page before it parses the one it has).
  const t = tokensCourants ?? (await chargerTokens());
  if (!t?.access_token) throw "Non connecté à Twitch";
  try {
    return await appel(t.access_token, t);
  } catch (e) {
    const code = texteErreur(e);
    if (code !== "token_expire" && code !== "token_invalide") throw code;
    let nouveaux;
    try {
      // Another caller may have refreshed already while this call was out.
      const courant = tokensCourants;
      nouveaux = courant?.access_token && courant.access_token !== t.access_token ? courant : await rafraichirTokens();
    } catch (er) {
      if (refusDefinitif(er)) await sessionPerdue(TEXTE_SESSION_EXPIREE_CLIC);
      throw texteErreur(er);
    }
    planifierValidation(nouveaux.expires_in);
    return await appel(nouveaux.access_token, nouveaux);
  }
}

function notifierEchec(prefixe, e) {
  const message = texteErreur(e);
  if (message === "rate_limite") notifierAttention(TEXTE_RATE_LIMITE);
  else notifierErreur(`${prefixe} : ${message}`);
}

/** The channel record, or null. */
export async function chargerChannelInfo() {
  const t = await chargerTokens().catch(() => null);
  if (!t?.broadcaster_id) return null;
  twitchChargement.set(true);
  try {
    const info = await appelHelixAvecRefresh((accessToken, jt) =>
      invoke("twitch_get_channel_info", { accessToken, broadcasterId: jt.broadcaster_id }),
    );
    twitchChannelInfo.set(info);
    return info;
  } catch (e) {
    notifierEchec("Chargement infos chaîne", e);
    return null;
  } finally {
    twitchChargement.set(false);
  }
}

/** Saves title, category, language and tags: true or false. */
export async function sauverChannelInfo({ titre, gameId, langue, tags }) {
  const t = await chargerTokens().catch(() => null);
  if (!t?.broadcaster_id) {
    notifierErreur("Non connecté à Twitch");
    return false;
  }
  twitchSauvegardeEnCours.set(true);
  try {
    await appelHelixAvecRefresh((accessToken, jt) =>
      invoke("twitch_modify_channel_info", {
        accessToken, broadcasterId: jt.broadcaster_id, titre, gameId, langue, tags,
      }),
    );
    notifierSucces("Configuration du stream mise à jour sur Twitch");
    await chargerChannelInfo();
    return true;
  } catch (e) {
    notifierEchec("Sauvegarde config Twitch", e);
    return false;
  } finally {
    twitchSauvegardeEnCours.set(false);
  }
}

/** Category search: the list of {id, name, box_art_url}. */
export async function rechercherCategoriesTwitch(requete) {
  if (typeof requete !== "string" || requete.trim() === "") {
    twitchCategories.set([]);
    return [];
  }
  try {
    const liste = await appelHelixAvecRefresh((accessToken) =>
      invoke("twitch_search_categories", { accessToken, query: requete }),
    );
    const propre = Array.isArray(liste) ? liste : [];
    twitchCategories.set(propre);
    return propre;
  } catch (e) {
    console.warn("[Twitch] Recherche de catégories échouée :", texteErreur(e));
    twitchCategories.set([]);
    return [];
  }
}

/** The live stream record (null when offline or unknown). */
export async function chargerStreamInfo() {
  const t = await chargerTokens().catch(() => null);
  if (!t?.access_token || !t.broadcaster_id) return null;
  try {
    const s = await appelHelixAvecRefresh((accessToken, jt) =>
      invoke("twitch_get_stream_info", { accessToken, broadcasterId: jt.broadcaster_id }),
    );
    streamInfo.set(s ?? null);
    return s ?? null;
  } catch (e) {
    if (texteErreur(e) === "rate_limite") console.warn("[Communaute] Rate limit Twitch — retry plus tard");
    else console.warn("[Communaute] chargerStreamInfo échoué :", texteErreur(e));
    return null;
  }
}

// --- Feature module ---
export async function demarrer() {
  return verifierConnexionTwitch();
}

export function arreter() {
  arreterMinuteurs();
}
export const arreterTwitch = arreter;

/** Tests only. */
export function _reinitialiserPourTests() {
  arreterMinuteurs();
  tokensCourants = null;
  refreshEnVol = null;
  codeEnCours = null;
  essais = 0;
  sessionExpireeNotifiee = false;
  for (const [s, v] of [[twitchConnecte, false], [twitchConnexionEnCours, false], [twitchErreurConnexion, ""],
    [twitchUserCode, ""], [twitchVerificationUri, ""], [twitchScopesManquants, []], [twitchChannelInfo, null],
    [twitchCategories, []], [twitchChargement, false], [twitchSauvegardeEnCours, false], [streamInfo, null]])
    s.set(v);
}
