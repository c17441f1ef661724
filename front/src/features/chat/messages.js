// Chat message records as the front end holds them: checked member by member
// (whatever arrives, from the process or over /etat, the widget only ever
// sees strings, whole numbers and lists of the right shape), each with a
// local key that the rows and the first-message pass use, and the removals
// that moderators ask for.

export const LIMITE_MESSAGES = 200;
export const PLATEFORME_DEFAUT = "twitch";

const texte = (v) => (typeof v === "string" ? v : "");
const entier = (v) => (typeof v === "number" && Number.isSafeInteger(v) ? v : null);

function badgesSurs(v) {
  if (!Array.isArray(v)) return [];
  return v
    .filter((b) => b && typeof b.type === "string" && b.type !== "")
    .map((b) => ({ type: b.type, version: texte(b.version) }));
}

function emotesSures(v) {
  if (!Array.isArray(v)) return [];
  const sures = [];
  for (const e of v) {
    const start = entier(e?.start);
    const end = entier(e?.end);
    if (start === null || end === null || typeof e?.url !== "string") continue;
    sures.push({ id: texte(e.id), start, end, url: e.url });
  }
  return sures;
}

/** A checked copy of a chat record, or null when it is not an object. */
export function messageSur(v, cle = null) {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
  const m = {
    plateforme: texte(v.plateforme) || PLATEFORME_DEFAUT,
    id: texte(v.id),
    cle: typeof cle === "string" && cle !== "" ? cle : texte(v.cle),
    user_id: texte(v.user_id),
    login: texte(v.login),
    display_name: texte(v.display_name),
    couleur: texte(v.couleur),
    texte: texte(v.texte),
    badges: badgesSurs(v.badges),
    emotes: emotesSures(v.emotes),
    timestamp: typeof v.timestamp === "number" && Number.isFinite(v.timestamp) ? v.timestamp : 0,
  };
  if (typeof v.avatar_url === "string" && v.avatar_url !== "") m.avatar_url = v.avatar_url;
  return m;
}

const ID_RETENUS = 2000;

/**
 * Hands out the local key of each arriving message: its id when it has one
 * never seen before, else a generated one, so two rows never share a key
 * (a replayed or forged id gets its own).
 */
export function creerAttributeurCles() {
  const vus = new Set();
  let n = 0;
  return (id) => {
    if (typeof id === "string" && id !== "" && !vus.has(id)) {
      vus.add(id);
      // Only recent ids matter: the list holds 200 messages.
      if (vus.size > ID_RETENUS) vus.delete(vus.values().next().value);
      return id;
    }
    n += 1;
    return `local-${Date.now().toString(36)}-${n}`;
  };
}

const memesListes = (a, b, pareils) => a.length === b.length && a.every((x, i) => pareils(x, b[i]));
const memeBadge = (a, b) => a.type === b.type && a.version === b.version;
const memeEmote = (a, b) => a.id === b.id && a.start === b.start && a.end === b.end && a.url === b.url;
const CHAMPS = ["plateforme", "id", "cle", "user_id", "login", "display_name", "couleur", "texte", "timestamp", "avatar_url"];

/** Whether two checked records say the same thing. */
function memeMessage(a, b) {
  return CHAMPS.every((c) => a[c] === b[c]) && memesListes(a.badges, b.badges, memeBadge) && memesListes(a.emotes, b.emotes, memeEmote);
}

// Whether the checked copy of the received `v` would equal `a`, without
// building it: a page receiving the whole list ten times a second would
// otherwise make 2,000 records a second for the collector, to keep a few.
function brutPareil(a, v) {
  if ((texte(v.plateforme) || PLATEFORME_DEFAUT) !== a.plateforme) return false;
  for (const c of ["id", "user_id", "login", "display_name", "couleur", "texte"]) if (texte(v[c]) !== a[c]) return false;
  if ((typeof v.timestamp === "number" && Number.isFinite(v.timestamp) ? v.timestamp : 0) !== a.timestamp) return false;
  if ((typeof v.avatar_url === "string" && v.avatar_url !== "" ? v.avatar_url : undefined) !== a.avatar_url) return false;
  let n = 0;
  for (const b of Array.isArray(v.badges) ? v.badges : []) {
    if (!b || typeof b.type !== "string" || b.type === "") continue;
    const x = a.badges[n++];
    if (!x || x.type !== b.type || x.version !== texte(b.version)) return false;
  }
  if (n !== a.badges.length) return false;
  n = 0;
  for (const e of Array.isArray(v.emotes) ? v.emotes : []) {
    const start = entier(e?.start);
    const end = entier(e?.end);
    if (start === null || end === null || typeof e?.url !== "string") continue;
    const x = a.emotes[n++];
    if (!x || x.id !== texte(e.id) || x.start !== start || x.end !== end || x.url !== e.url) return false;
  }
  return n === a.emotes.length;
}

/**
 * The last 200 usable records of a received list, each with a key of its
 * own (a missing or repeated key is replaced). A record equal to one of
 * `precedents` (by key and content) is that very object: a page receiving
 * the whole list ten times a second then redraws only what changed.
 */
export function messagesSurs(liste, precedents = []) {
  if (!Array.isArray(liste)) return [];
  const anciens = new Map();
  if (Array.isArray(precedents)) for (const p of precedents) if (p && typeof p.cle === "string") anciens.set(p.cle, p);
  const cles = new Set();
  const sures = [];
  let n = 0;
  for (const v of liste.slice(-LIMITE_MESSAGES)) {
    const cle = v !== null && typeof v === "object" && !Array.isArray(v) ? texte(v.cle) : "";
    const connu = cle !== "" && !cles.has(cle) ? anciens.get(cle) : undefined;
    if (connu && brutPareil(connu, v)) {
      cles.add(cle);
      sures.push(connu);
      continue;
    }
    const m = messageSur(v);
    if (!m) continue;
    if (m.cle === "" || cles.has(m.cle)) m.cle = `recu-${++n}-${m.cle}`;
    while (cles.has(m.cle)) m.cle = `recu-${++n}`;
    cles.add(m.cle);
    const ancien = anciens.get(m.cle);
    sures.push(ancien && memeMessage(ancien, m) ? ancien : m);
  }
  return sures;
}

const plateformeDe = (m) => texte(m?.plateforme) || PLATEFORME_DEFAUT;

/**
 * Which messages a moderation event removes: {plateforme, type: "message"
 * (its id), "utilisateur" (its user_id, else its login), "tout"}.
 * @returns {(m: object) => boolean} null when the event removes nothing
 */
export function critereModeration(ev) {
  if (ev === null || typeof ev !== "object") return null;
  const plateforme = texte(ev.plateforme) || PLATEFORME_DEFAUT;
  const memePlateforme = (m) => plateformeDe(m) === plateforme;
  switch (ev.type) {
    case "message": {
      const id = texte(ev.id);
      return id === "" ? null : (m) => memePlateforme(m) && m.id === id;
    }
    case "utilisateur": {
      const userId = texte(ev.user_id);
      const login = texte(ev.login).toLowerCase();
      if (userId !== "") return (m) => memePlateforme(m) && m.user_id === userId;
      if (login !== "") return (m) => memePlateforme(m) && texte(m.login).toLowerCase() === login;
      return null;
    }
    case "tout":
      return memePlateforme;
    default:
      return null;
  }
}
