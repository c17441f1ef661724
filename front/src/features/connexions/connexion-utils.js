// What every OBS connection form shares: the saved address (settings store,
// key "obs_url") and password (vault record "obs_password", never in the
// settings file), the reading of OBS's own websocket settings, and the fixed
// French explanation of a connection error.
import { invoke, texteErreur } from "../../lib/coquille.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";
import { lireTexteCoffre, ouvrirCoffre } from "../obs/coffre.js";
import { connecterOBS, URL_OBS_DEFAUT } from "../obs/obs.js";

export { etatConnexion, erreurConnexion } from "../obs/obs.js";

export const CLE_URL_OBS = "obs_url";
export const ENREGISTREMENT_MDP_OBS = "obs_password";

// In order: the first row whose markers appear in the error text explains it.
const EXPLICATIONS = [
  {
    marques: ["Connection refused", "refus", "ECONNREFUSED", "Impossible de joindre OBS"],
    titre: "OBS n'est pas lancé",
    detail: "Lancez OBS Studio avant de vous connecter. L'application a besoin qu'OBS soit ouvert pour communiquer avec lui.",
    conseil: "Ouvrez OBS Studio, puis cliquez sur « Connecter ».",
  },
  {
    marques: ["timeout", "Timeout", "timed out"],
    titre: "OBS ne répond pas",
    detail: "OBS est peut-être lancé mais le serveur WebSocket n'est pas activé, ou le port est incorrect.",
    conseil: "Vérifiez dans OBS : Outils → Paramètres du serveur WebSocket → « Activer le serveur WebSocket » doit être coché.",
  },
  {
    marques: ["requiert un mot de passe", "Mot de passe requis", "password is required", "Authentication required"],
    titre: "OBS requiert un mot de passe",
    detail: "OBS a activé l'authentification WebSocket, mais aucun Server Secret n'a été fourni à l'application.",
    conseil:
      "Dans OBS : Outils → Paramètres du serveur WebSocket → cochez « Activer l'authentification » pour voir le Server Secret, puis saisissez-le ici. Ou décochez-la pour désactiver l'auth.",
  },
  {
    marques: ["auth", "Auth", "password", "secret", "401", "rejet", "Hello — l'identification a été rejetée"],
    titre: "Mot de passe incorrect",
    detail: "Le « Server Secret » saisi ne correspond pas à celui configuré dans OBS.",
    conseil:
      "Trouvable dans OBS : Outils → Paramètres du serveur WebSocket → « Server Secret ». Vous pouvez aussi cliquer sur « Récupérer automatiquement » pour relire la config d'OBS.",
  },
];

/**
 * The explanation of a connection error, or null when there is none to give.
 * @returns {{titre: string, detail: string, conseil: string} | null}
 */
export function formaterErreurOBS(erreur, etat) {
  if (etat !== "erreur" || erreur === null || erreur === undefined) return null;
  const t = String(erreur);
  if (t === "") return null;
  for (const { marques, titre, detail, conseil } of EXPLICATIONS) {
    if (marques.some((m) => t.includes(m))) return { titre, detail, conseil };
  }
  return {
    titre: "Échec de connexion",
    detail: t,
    conseil: "Vérifiez qu'OBS est lancé et que le serveur WebSocket est activé.",
  };
}

/** The saved address and password; the defaults when nothing (or nothing readable) is saved. */
export async function chargerConfigObsSauvee() {
  try {
    const valeurs = await lireReglages([CLE_URL_OBS]);
    const url = valeurs[CLE_URL_OBS];
    const motDePasse = (await lireTexteCoffre(ENREGISTREMENT_MDP_OBS)) ?? "";
    return { url: typeof url === "string" && url.trim() !== "" ? url : URL_OBS_DEFAUT, motDePasse };
  } catch (e) {
    console.warn("[connexion-utils] Chargement config OBS échoué:", texteErreur(e));
    return { url: URL_OBS_DEFAUT, motDePasse: "" };
  }
}

/** Saves the address in the settings store and the password in the vault (an empty one is removed). */
export async function sauvegarderConfigObs(url, motDePasse) {
  try {
    await ecrireReglages({ [CLE_URL_OBS]: String(url ?? "") });
    const coffre = await ouvrirCoffre();
    const mdp = String(motDePasse ?? "");
    if (mdp === "") await coffre.supprimer(ENREGISTREMENT_MDP_OBS);
    else await coffre.ecrire(ENREGISTREMENT_MDP_OBS, new TextEncoder().encode(mdp));
    await coffre.sauvegarder();
  } catch (e) {
    console.warn("[connexion-utils] Sauvegarde config OBS échouée:", texteErreur(e));
  }
}

/**
 * OBS's own websocket settings, as the process read them from disk.
 * @returns {Promise<{url: string, motDePasse: string, source: string, authActive: boolean} | null>}
 */
export async function recupererMdpOBSAuto() {
  let r;
  try {
    r = await invoke("obs_lire_config_websocket");
  } catch (e) {
    console.warn("[connexion-utils] Lecture config OBS auto échouée:", texteErreur(e));
    return null;
  }
  if (!r || typeof r !== "object" || r.source === "introuvable") return null;
  return {
    url: typeof r.urlSuggeree === "string" && r.urlSuggeree !== "" ? r.urlSuggeree : URL_OBS_DEFAUT,
    motDePasse: typeof r.serverSecret === "string" ? r.serverSecret : "",
    source: String(r.source ?? ""),
    authActive: r.authActive === true,
  };
}

/** Saves the pair, then connects with it. */
export async function connecterOBSAvecConfig(url, motDePasse) {
  await sauvegarderConfigObs(url, motDePasse);
  return connecterOBS(url, motDePasse);
}
