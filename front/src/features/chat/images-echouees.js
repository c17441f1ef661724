// Image addresses that just failed to load (emotes, avatars), shared by every
// chat row: a row drawn after a failure shows the emote's text or the
// generated avatar at once instead of asking for the same address again.
// Each failed load costs the page a request and, in WebKit, memory that
// outlives the row; a busy chat repeats the same emotes thousands of times.
// A failure is forgotten after a while, so a CDN hiccup does not cost the
// emotes for the rest of the session.

export const OUBLI_ECHEC_MS = 5 * 60_000;
const ECHECS_RETENUS = 500;

const echecs = new Map(); // address → time of the failure

/** Whether `url` failed to load less than OUBLI_ECHEC_MS ago. */
export function imageEchouee(url, maintenant = Date.now()) {
  const t = echecs.get(url);
  if (t === undefined) return false;
  if (maintenant - t < OUBLI_ECHEC_MS) return true;
  echecs.delete(url);
  return false;
}

/** Records a failed load of `url` (the oldest records go past ECHECS_RETENUS). */
export function noterEchecImage(url, maintenant = Date.now()) {
  if (typeof url !== "string" || url === "") return;
  echecs.delete(url);
  echecs.set(url, maintenant);
  if (echecs.size > ECHECS_RETENUS) echecs.delete(echecs.keys().next().value);
}

// For the tests.
export function _oublierEchecsImagesPourTests() {
  echecs.clear();
}
