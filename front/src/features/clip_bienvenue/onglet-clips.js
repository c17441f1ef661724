// What the welcome-clips tab of the interactions card works out before it
// calls the welcome-clip module: the viewers of an automatic assignment,
// the numbers typed into its fields, a chooser's clip line and the clip of
// an edited entry.
import { clipDepuisSaisie } from "./clips.js";

/** A typed cooldown in seconds: the larger of 0 and the number, 0 when it is not one. */
export function secondesSaisies(texte) {
  const n = Number(texte);
  return Number.isFinite(n) ? Math.max(0, n) : 0;
}

/**
 * The viewers of an automatic assignment: the followers as
 * {user_id, display_name, user_name}, the streamer first unless already there.
 */
export function viewersAttribution(followers, tokens) {
  const liste = (Array.isArray(followers) ? followers : [])
    .filter((f) => f && typeof f.user_id === "string" && f.user_id !== "")
    .map((f) => ({ user_id: f.user_id, display_name: String(f.user_name ?? ""), user_name: String(f.user_login ?? "") }));
  const id = tokens?.broadcaster_id;
  if (typeof id === "string" && id !== "" && !liste.some((v) => v.user_id === id)) {
    liste.unshift({ user_id: id, display_name: tokens.login || "Streamer", user_name: tokens.login || "streamer" });
  }
  return liste;
}

/** A Helix clip's length as the chooser shows it. */
export function dureeClip(clip) {
  const d = clip?.duration ?? clip?.durationSeconds;
  return d === undefined || d === null || d === "" ? "?" : `${d}s`;
}

/**
 * The clip an edited entry saves: null for an empty field, the entry's own
 * clip when the address names the same clip (its title, picture and length
 * stay), a plain Twitch clip otherwise; undefined when the text is not a
 * Twitch clip address or slug.
 */
export function clipDeLEditeur(saisie, clipActuel) {
  const texte = String(saisie ?? "").trim();
  if (texte === "") return null;
  const clip = clipDepuisSaisie(texte);
  if (!clip) return undefined;
  if (clipActuel && clipDepuisSaisie(clipActuel.url)?.url === clip.url) return clipActuel;
  return { type: "twitch", url: clip.url, titre: "Clip", videoUrl: null };
}
