// The music's chat commands: what they answer and what they do to the music
// store, and the song requests ("!rs"), which wait for the streamer's
// approval unless they come from the broadcaster or a moderator, and are
// downloaded one at a time.
import { get, writable } from "svelte/store";
import { invoke } from "../../lib/coquille.js";
import { verifierCooldown } from "../chat/cooldown.js";
import { notifier } from "../notifications/notifications.js";
import {
  ajouterPiste,
  basculerModeAleatoire,
  basculerModeRepetition,
  definirVolume,
  enLecture,
  modeAleatoire,
  modeRepetition,
  pause,
  pisteCourante,
  pisteSuivante,
  pistePrecedente,
  playlist,
  reprendre,
  volumeMusique,
} from "./lecteur_musique.js";

const LONGUEUR_CITATION = 60;
const piste = (p) => `${p.nom} — ${p.artiste}`;
/** A request quoted in an answer: at most 60 characters. */
export const citer = (texte) => {
  const c = [...texte];
  return c.length > LONGUEUR_CITATION ? `${c.slice(0, LONGUEUR_CITATION - 1).join("")}…` : texte;
};

// --- Song requests: waiting for approval, then the download queue ---

/** Requests waiting for the streamer: [{id, requete, login}]. Memory only. */
export const demandesEnAttente = writable([]);
const file = [];
let enCours = false;
let telecharger = (requete) => invoke("lecteur_musique_telecharger_youtube", { requete });
let prevenir = notifier;

async function suivante() {
  if (enCours) return;
  const d = file.shift();
  if (!d) return;
  enCours = true;
  try {
    const r = await telecharger(d.requete);
    ajouterPiste(r.nom_unique, 0, r.nom_original);
    console.info(`[LecteurMusique] !rs par ${d.login} : "${r.nom_original}" ajouté à la playlist`);
  } catch (e) {
    console.error(`[LecteurMusique] !rs par ${d.login} échoué :`, e);
    prevenir(`Demande musicale de ${d.login} échouée : ${String(e)}`, "erreur");
  } finally {
    enCours = false;
    suivante();
  }
}

/** Puts a request in the download queue (one download at a time). */
export function mettreEnFile(requete, login) {
  file.push({ requete, login });
  suivante();
}

let prochainId = 1;
export function approuverDemande(id) {
  const d = get(demandesEnAttente).find((x) => x.id === id);
  if (!d) return;
  demandesEnAttente.update((l) => l.filter((x) => x.id !== id));
  mettreEnFile(d.requete, d.login);
}
export const refuserDemande = (id) => demandesEnAttente.update((l) => l.filter((x) => x.id !== id));

// --- The commands ---

function volume(args, auteur) {
  if (args.length > 0 && auteur?.estBroadcaster) {
    const m = /^[+-]?\d+/.exec(args[0]);
    const n = m ? Number.parseInt(m[0], 10) : Number.NaN;
    if (!Number.isInteger(n) || n < 0 || n > 100) return "Volume invalide (0-100).";
    definirVolume(n / 100);
    return `🔊 Volume réglé sur ${n}%`;
  }
  return `🔊 Volume actuel : ${Math.round(get(volumeMusique) * 100)}%`;
}

function aSuivre() {
  const pl = get(playlist);
  if (pl.length === 0) return "Playlist vide.";
  const courante = get(pisteCourante);
  const place = courante ? pl.findIndex((p) => p.id === courante.id) : -1;
  const suivantes = pl.slice(place + 1, place + 4);
  if (suivantes.length === 0) return "Fin de la playlist.";
  return `🎵 À suivre : ${suivantes.map((p, i) => `${i + 1}. ${piste(p)}`).join(" | ")}`;
}

function demandeMusique(args, auteur, maintenant) {
  const login = auteur?.login || "inconnu";
  console.info("[LecteurMusique] Handler !rs appelé, args =", args, "auteur =", login);
  if (args.length === 0) return "Usage : !rs <URL YouTube ou titre de vidéo>";
  const requete = args.join(" ").trim();
  if (requete === "") return "Usage : !rs <URL YouTube ou titre de vidéo>";
  const viewer = auteur?.userId || auteur?.login || "inconnu";
  const c = verifierCooldown("commande:!rs", viewer, 60000, 30000, maintenant());
  if (!c.ok) return `⏳ Cooldown : attends ${Math.ceil(Math.max(c.resteMs, c.resteGlobalMs) / 1000)}s avant de redemander une musique.`;
  const cite = citer(requete);
  if (auteur?.estBroadcaster || auteur?.estMod) {
    console.info(`[LecteurMusique] !rs par ${login} : lancement téléchargement de "${requete}"`);
    mettreEnFile(requete, login);
    return `🎵 Demande reçue ! Téléchargement de "${cite}" en cours...`;
  }
  // A viewer's words never start a download by themselves.
  demandesEnAttente.update((l) => [...l, { id: prochainId++, requete, login }]);
  return `🎵 Demande reçue ! "${cite}" attend la validation du streamer.`;
}

/**
 * The ten commands in registration order: {nom, description, aliases,
 * requisRole, handler(args, auteur)}.
 */
export function commandesMusique({ maintenant = Date.now } = {}) {
  return [
    { nom: "!song", aliases: ["!musique", "!nowplaying", "!np"], requisRole: "tout",
      description: "Affiche la piste de musique en cours",
      handler: () => (get(pisteCourante) ? `🎶 En cours : ${piste(get(pisteCourante))}` : "Aucune piste en cours.") },
    { nom: "!queue", aliases: ["!playlist", "!pl"], requisRole: "tout",
      description: "Affiche les 3 prochaines pistes de la playlist", handler: aSuivre },
    { nom: "!skip", aliases: ["!next", "!suivant"], requisRole: "mod",
      description: "Passe à la piste suivante (modérateur+)",
      handler: () => {
        pisteSuivante();
        const p = get(pisteCourante);
        return p ? `⏭ Piste suivante : ${piste(p)}` : "Fin de la playlist.";
      } },
    { nom: "!previous", aliases: ["!prev", "!precedent"], requisRole: "mod",
      description: "Revient à la piste précédente (modérateur+)",
      handler: () => {
        pistePrecedente();
        const p = get(pisteCourante);
        return p ? `⏮ Piste précédente : ${piste(p)}` : "Aucune piste.";
      } },
    { nom: "!volume", aliases: ["!vol"], requisRole: "tout",
      description: "Affiche le volume (ou !volume 0-100 pour le régler, broadcaster)", handler: volume },
    { nom: "!pause", aliases: [], requisRole: "mod", description: "Met la musique en pause (modérateur+)",
      handler: () => {
        if (!get(enLecture)) return "La musique est déjà en pause.";
        pause();
        return "⏸ Musique en pause.";
      } },
    { nom: "!play", aliases: ["!resume", "!reprendre"], requisRole: "mod",
      description: "Reprend la lecture de la musique (modérateur+)",
      handler: () => {
        if (get(playlist).length === 0) return "Playlist vide.";
        if (get(enLecture)) return "La musique est déjà en lecture.";
        reprendre();
        return "▶ Musique reprise.";
      } },
    { nom: "!shuffle", aliases: ["!random", "!aleatoire"], requisRole: "mod",
      description: "Bascule le mode aléatoire (modérateur+)",
      handler: () => {
        basculerModeAleatoire();
        return `🔀 Mode aléatoire ${get(modeAleatoire) ? "activé" : "désactivé"}.`;
      } },
    { nom: "!repeat", aliases: ["!repetition", "!loop"], requisRole: "mod",
      description: "Bascule le mode répétition (modérateur+)",
      handler: () => {
        basculerModeRepetition();
        const texte = { aucun: "désactivé", tout: "répéter tout", un: "répéter une" }[get(modeRepetition)];
        return `🔁 Mode répétition : ${texte}.`;
      } },
    { nom: "!rs", aliases: ["!sr", "!songrequest", "!rsrequestsong", "!musiqueyoutube", "!yt"], requisRole: "tout",
      description: "Demande une musique YouTube (URL ou titre). Cooldown 60s/viewer, 30s global.",
      handler: (args, auteur) => demandeMusique(args, auteur, maintenant) },
  ];
}

/**
 * Registers the commands in the chat-command registry (its
 * `enregistrerCommande(nom, {description, aliases, requisRole, handler})`).
 */
export function enregistrerCommandesChatMusique({ enregistrerCommande } = {}) {
  if (typeof enregistrerCommande !== "function") return;
  for (const c of commandesMusique())
    enregistrerCommande(c.nom, { description: c.description, aliases: c.aliases, requisRole: c.requisRole, handler: c.handler });
  console.info("[Commandes] Commandes lecteur-musique enregistrées (!song, !queue, !skip, !volume, !pause, !play, !shuffle, !repeat, !rs)");
}

// For the tests.
export function _reinitialiserDemandesPourTests({ telechargerAvec, notifierAvec } = {}) {
  demandesEnAttente.set([]);
  file.length = 0;
  enCours = false;
  telecharger = telechargerAvec ?? ((requete) => invoke("lecteur_musique_telecharger_youtube", { requete }));
  prevenir = notifierAvec ?? notifier;
}
