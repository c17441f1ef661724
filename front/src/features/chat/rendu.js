// How a chat message is drawn, shared by the widget, the style card's
// preview and every feature that shows a Twitch user: name colours, the
// generated avatar, the text cut into text and emote pieces, badges, time,
// font and background. Everything here only ever produces values that are
// safe to put in a style or an image address: colours are "#" + six hex
// digits (or our own hsl), images are https or the generated avatar.
import { PALETTES_TRANSITION } from "../transitions/tables.js";

export const STYLE_DEFAUT = Object.freeze({
  fontSize: 18,
  couleurFond: "#000000",
  opaciteFond: 80,
  couleurTexte: "#ffffff",
  afficherAvatars: true,
  afficherBadges: true,
  afficherTimestamps: false,
  afficherViewers: false,
  police: "Inter",
  alignement: "gauche",
  espacementLignes: 1.4,
  rayonCoins: 8,
  presetFond: "aucun",
});

const HEX6 = /^#[0-9a-fA-F]{6}$/;

/** The colour when it is "#" + six hex digits, else `defaut`. */
export const couleurSure = (v, defaut = null) => (typeof v === "string" && HEX6.test(v) ? v : defaut);

// Every row asks about its avatar and emotes, and a chat repeats the same
// few addresses: the verdicts of the last ones are kept.
const verdictsImages = new Map();
const VERDICTS_RETENUS = 1000;

/** An image address we load: https only, or our own generated avatar. */
export function imageSure(v) {
  if (typeof v !== "string" || v === "") return null;
  if (v.startsWith(PREFIXE_AVATAR)) return v;
  let sure = verdictsImages.get(v);
  if (sure === undefined) {
    try {
      sure = new URL(v).protocol === "https:";
    } catch {
      sure = false;
    }
    if (verdictsImages.size >= VERDICTS_RETENUS) verdictsImages.delete(verdictsImages.keys().next().value);
    verdictsImages.set(v, sure);
  }
  return sure ? v : null;
}

// --- Names and avatars ------------------------------------------------------

/** The fallback name colour: a hue from the name's UTF-16 units. */
export function couleurDepuisNom(nom) {
  const s = typeof nom === "string" ? nom : "";
  if (s === "") return "hsl(0, 0%, 70%)";
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 31) + s.charCodeAt(i)) | 0;
  return `hsl(${Math.abs(h) % 360}, 70%, 60%)`;
}

const XML = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" };
const PREFIXE_AVATAR = "data:image/svg+xml,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22";
const HSL_GENERE = /^hsl\(\d{1,3}, \d{1,3}%, \d{1,3}%\)$/;

/** The letter of a generated avatar: the name's first code point (an emoji or a surrogate pair stays whole), upper case, else "?". */
export const initialeAvatar = (nom) => ([...(typeof nom === "string" ? nom : "")][0] ?? "?").toUpperCase();

/** A generated 64 × 64 avatar: a disc of the colour with the name's first character. */
export function avatarParDefaut(nom, couleur) {
  const s = typeof nom === "string" ? nom : "";
  const fond = couleurSure(couleur) ?? (typeof couleur === "string" && HSL_GENERE.test(couleur) ? couleur : couleurDepuisNom(s));
  const lettre = initialeAvatar(s).replace(/[&<>"']/g, (c) => XML[c]);
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">' +
    `<circle cx="32" cy="32" r="32" fill="${fond}"/>` +
    '<text x="32" y="32" text-anchor="middle" dominant-baseline="central" fill="#ffffff" ' +
    `font-family="Inter, sans-serif" font-size="32" font-weight="700">${lettre}</text></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

const nomAffiche = (m) => m?.display_name || m?.login || "";

/** The colour a message's name is drawn in. */
export const couleurMessage = (m) => couleurSure(m?.couleur) ?? couleurDepuisNom(nomAffiche(m));

/** The avatar a message shows: its own https address, else the generated one. */
export const avatarMessage = (m) => imageSure(m?.avatar_url) ?? avatarParDefaut(nomAffiche(m), couleurMessage(m));

// --- Text and emotes --------------------------------------------------------

/**
 * The text cut into {type: "texte"|"emote", texte, url?}. Emote positions
 * count code points (as Twitch's tags do), so an emoji before an emote does
 * not shift it. A range that is reversed, out of the text or not a pair of
 * whole numbers is skipped and its characters stay text; an emote that
 * overlaps the previous one is still drawn, without repeating the text.
 */
export function segmenterTexte(texte, emotes) {
  const s = typeof texte === "string" ? texte : "";
  const points = Array.from(s);
  const valides = (Array.isArray(emotes) ? emotes : []).filter(
    (e) =>
      e &&
      Number.isInteger(e.start) &&
      Number.isInteger(e.end) &&
      e.start >= 0 &&
      e.start <= e.end &&
      e.end < points.length,
  );
  if (valides.length === 0) return s === "" ? [] : [{ type: "texte", texte: s }];
  valides.sort((a, b) => a.start - b.start);
  const segments = [];
  let p = 0;
  for (const e of valides) {
    if (p < e.start) segments.push({ type: "texte", texte: points.slice(p, e.start).join("") });
    segments.push({ type: "emote", texte: points.slice(e.start, e.end + 1).join(""), url: e.url });
    p = Math.max(p, e.end + 1);
  }
  if (p < points.length) segments.push({ type: "texte", texte: points.slice(p).join("") });
  return segments;
}

// --- Badges -----------------------------------------------------------------

const ICONES_BADGES = Object.freeze({
  moderator: "🗡️",
  vip: "💎",
  subscriber: "⭐",
  broadcaster: "👑",
  founder: "⭐",
  partner: "✅",
  verified: "✅",
  turbo: "⚡",
  premium: "⚡",
  no_audio: "🔇",
  no_video: "📵",
});
const ORDRE_BADGES = ["broadcaster", "moderator", "vip", "subscriber", "founder"];

/** The icon of a badge type, or null for a type we do not show. */
export const iconeBadge = (type) => (typeof type === "string" && Object.hasOwn(ICONES_BADGES, type) ? ICONES_BADGES[type] : null);

/** Badges in display order: the five ranks first, then the others as they came. */
export function trierBadges(badges) {
  const liste = (Array.isArray(badges) ? badges : []).filter((b) => typeof b?.type === "string");
  const rang = (b) => {
    const i = ORDRE_BADGES.indexOf(b.type);
    return i < 0 ? ORDRE_BADGES.length : i;
  };
  return liste.map((b, i) => ({ b, i })).sort((x, y) => rang(x.b) - rang(y.b) || x.i - y.i).map(({ b }) => b);
}

// --- Time, font, background ---------------------------------------------------

/** "21:07" for a time stamp in ms; empty when missing or zero. */
export function heureMessage(timestamp) {
  if (typeof timestamp !== "number" || !Number.isFinite(timestamp) || timestamp === 0) return "";
  const d = new Date(timestamp);
  if (Number.isNaN(d.getTime())) return "";
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export const GROUPES_POLICES = Object.freeze([
  { cle: "groupeSysteme", polices: [["system-ui", null], ["Arial"], ["monospace", "Monospace"], ["Comic Sans MS"], ["Impact"], ["Georgia"], ["Trebuchet MS"], ["Verdana"]] },
  { cle: "groupeGaming", polices: [["Black Ops One"], ["Bebas Neue"], ["Russo One"], ["Anton"], ["Bungee"], ["Teko"], ["Oswald"], ["Saira"]] },
  { cle: "groupeRetro", polices: [["Press Start 2P"], ["VT323", "VT323 (terminal)"], ["Orbitron", "Orbitron (sci-fi)"], ["Major Mono Display", "Major Mono"]] },
  { cle: "groupeFun", polices: [["Bangers", "Bangers (BD)"], ["Luckiest Guy"], ["Permanent Marker"], ["Pacifico"], ["Lobster"], ["Righteous"]] },
  { cle: "groupeElegant", polices: [["Rajdhani"], ["Exo 2"], ["Montserrat"], ["Poppins"]] },
].map((g) => Object.freeze({ cle: g.cle, polices: g.polices.map(([nom, libelle]) => Object.freeze({ nom, libelle: libelle === undefined ? nom : libelle })) })));

const GENERIQUES = new Set(["system-ui", "monospace"]);
const NOMS_POLICES = new Set(GROUPES_POLICES.flatMap((g) => g.polices.map((p) => p.nom)));

/** The font-family value; a font outside the list falls back to the system font. */
export function policeCss(nom) {
  if (typeof nom !== "string" || !NOMS_POLICES.has(nom)) return "system-ui, sans-serif";
  if (GENERIQUES.has(nom)) return nom;
  // Fonts that are not installed fall back to the system font.
  return nom.includes(" ") ? `'${nom}', system-ui, sans-serif` : `${nom}, system-ui, sans-serif`;
}

export const PRESETS_FOND = Object.freeze([
  Object.freeze({ id: "aucun", nom: "Aucun (fond uni)", couleurs: [], gradient: null }),
  ...PALETTES_TRANSITION.map((p) =>
    Object.freeze({ id: p.id, nom: p.nom, couleurs: [p.c1, p.c2, p.c3], gradient: `linear-gradient(135deg, ${p.c1}, ${p.c2}, ${p.c3})` }),
  ),
]);

export const presetFondDe = (id) => PRESETS_FOND.find((p) => p.id === id) ?? PRESETS_FOND[0];

/** The background value of a chat box. */
export function fondChat(presetId, couleurFond, opaciteFond) {
  const hex = typeof couleurFond === "string" && couleurFond.startsWith("#") ? couleurFond : "#000000";
  const canal = (i) => {
    const v = Number.parseInt(hex.slice(1 + 2 * i, 3 + 2 * i), 16);
    return Number.isNaN(v) ? 0 : v;
  };
  const o = Number(opaciteFond);
  const a = Number.isFinite(o) ? Math.min(1, Math.max(0, o / 100)) : 0.8;
  const couleur = `rgba(${canal(0)}, ${canal(1)}, ${canal(2)}, ${a})`;
  const preset = presetFondDe(presetId);
  return preset.gradient ? `${preset.gradient}, linear-gradient(${couleur}, ${couleur})` : couleur;
}

const nombreEntre = (v, min, max, defaut) => (typeof v === "number" && Number.isFinite(v) ? Math.min(max, Math.max(min, v)) : defaut);

/** A style record every member of which is usable in a style attribute. */
export function styleSur(style) {
  const s = style && typeof style === "object" && !Array.isArray(style) ? style : {};
  const d = STYLE_DEFAUT;
  const bool = (k) => (typeof s[k] === "boolean" ? s[k] : d[k]);
  return {
    fontSize: nombreEntre(s.fontSize, 6, 96, d.fontSize),
    couleurFond: couleurSure(s.couleurFond, d.couleurFond),
    opaciteFond: nombreEntre(s.opaciteFond, 0, 100, d.opaciteFond),
    couleurTexte: couleurSure(s.couleurTexte, d.couleurTexte),
    afficherAvatars: bool("afficherAvatars"),
    afficherBadges: bool("afficherBadges"),
    afficherTimestamps: bool("afficherTimestamps"),
    afficherViewers: bool("afficherViewers"),
    police: typeof s.police === "string" ? s.police : d.police,
    alignement: ["gauche", "centre", "droite"].includes(s.alignement) ? s.alignement : d.alignement,
    espacementLignes: nombreEntre(s.espacementLignes, 0.5, 4, d.espacementLignes),
    rayonCoins: nombreEntre(s.rayonCoins, 0, 200, d.rayonCoins),
    presetFond: presetFondDe(s.presetFond).id,
  };
}

const ALIGNEMENTS = { gauche: "left", centre: "center", droite: "right" };

/** The whole style attribute of a chat box (widget and preview alike). */
export function styleBoite(style) {
  const s = styleSur(style);
  return [
    `background: ${fondChat(s.presetFond, s.couleurFond, s.opaciteFond)}`,
    `border-radius: ${s.rayonCoins}px`,
    `font-family: ${policeCss(s.police)}`,
    `font-size: ${s.fontSize}px`,
    `color: ${s.couleurTexte}`,
    `line-height: ${s.espacementLignes}`,
    `text-align: ${ALIGNEMENTS[s.alignement]}`,
  ].join("; ");
}
