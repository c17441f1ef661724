// Twitch clips as the dashboard keeps them: a Helix clip record made into a
// viewer's clip, the typed clip (a Twitch clip address or its slug, nothing
// else), and the https-only rule for every outside address.

/** The address when it is a well-formed https one, else null. */
export function httpsOuNull(texte) {
  if (typeof texte !== "string" || texte.length > 2048) return null;
  try {
    const u = new URL(texte);
    return u.protocol === "https:" && u.hostname !== "" ? u.href : null;
  } catch {
    return null;
  }
}

const SLUG = /^[A-Za-z0-9][A-Za-z0-9_-]{0,99}$/;
const HOTES_TWITCH = new Set(["twitch.tv", "www.twitch.tv", "m.twitch.tv"]);

/**
 * The slug of a typed clip: "https://clips.twitch.tv/{slug}",
 * "https://www.twitch.tv/{chaîne}/clip/{slug}" (or m.twitch.tv, twitch.tv),
 * or the bare slug; null for anything else.
 */
export function slugClip(saisie) {
  const texte = String(saisie ?? "").trim();
  if (SLUG.test(texte)) return texte;
  const adresse = httpsOuNull(texte);
  if (!adresse) return null;
  const u = new URL(adresse);
  const parties = u.pathname.split("/").filter(Boolean);
  let slug = null;
  if (u.hostname === "clips.twitch.tv" && parties.length === 1) slug = parties[0];
  else if (HOTES_TWITCH.has(u.hostname) && parties.length === 3 && parties[1] === "clip") slug = parties[2];
  return slug && SLUG.test(slug) ? slug : null;
}

/** A typed clip as a viewer's clip, or null when it is not a Twitch clip. */
export function clipDepuisSaisie(saisie) {
  const slug = slugClip(saisie);
  if (!slug) return null;
  return { id: slug, url: `https://clips.twitch.tv/${slug}`, type: "twitch", titre: slug, duree: null, thumbnail: null, videoUrl: null };
}

/** A Helix clip record (and the video address when one was found) as a viewer's clip. */
export function normaliserClipTwitch(clip, videoUrl) {
  const duree = Number(clip?.duration);
  return {
    id: String(clip?.id ?? ""),
    url: httpsOuNull(clip?.url) ?? (clip?.id ? `https://clips.twitch.tv/${clip.id}` : null),
    type: "twitch",
    titre: String(clip?.title ?? ""),
    duree: Number.isFinite(duree) && duree > 0 ? duree : null,
    thumbnail: httpsOuNull(clip?.thumbnail_url),
    videoUrl: httpsOuNull(videoUrl),
    vues: Number.isFinite(clip?.view_count) ? clip.view_count : 0,
  };
}
