// How the community card shows what the service sends: colours and pictures
// only in safe forms, letter badges, the relation of a search result, and
// the avatar's square crop.
export const COULEUR_DEFAUT = "#8b5cf6";
export const TAILLE_AVATAR = 200;
export const TAILLE_MAX_AVATAR = 5 * 1024 * 1024;

/** "#rrggbb" as given, anything else the default colour. */
export function couleurSure(c) {
  return typeof c === "string" && /^#[0-9a-fA-F]{6}$/.test(c) ? c : COULEUR_DEFAUT;
}

/** An http(s) picture address, else null (no javascript:, data: or file: address is ever loaded). */
export function imageSure(url) {
  if (typeof url !== "string" || url === "") return null;
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

/** A person's colour and picture, under either spelling of their keys. */
export function couleurDe(p) {
  return couleurSure(p?.couleurAccent ?? p?.couleur_accent);
}
export function imageDe(p) {
  return imageSure(p?.avatarUrl ?? p?.avatar_url);
}

/** The first letter of a name in upper case, "?" for an empty one. */
export function initiale(nom) {
  const t = typeof nom === "string" ? [...nom.trim()] : [];
  return t.length ? t[0].toUpperCase() : "?";
}

/** "ami", "envoyee", "recue" or null (the "+ Ajouter" button), tested in that order. */
export function relation(id, { amis = [], envoyees = [], recues = [] } = {}) {
  if (amis.some((a) => a?.id === id)) return "ami";
  if (envoyees.some((d) => d?.toUserId === id)) return "envoyee";
  if (recues.some((d) => d?.fromUserId === id)) return "recue";
  return null;
}

/** Where a picture of `largeur` x `hauteur` lands on the square: scaled to cover, centred, overflow cropped. */
export function recadrage(largeur, hauteur, cote = TAILLE_AVATAR) {
  const echelle = Math.max(cote / largeur, cote / hauteur);
  const l = largeur * echelle;
  const h = hauteur * echelle;
  return { x: (cote - l) / 2, y: (cote - h) / 2, largeur: l, hauteur: h };
}

function lireFichier(fichier) {
  return new Promise((resoudre, rejeter) => {
    const lecteur = new FileReader();
    lecteur.onload = () => resoudre(lecteur.result);
    lecteur.onerror = () => rejeter("Lecture fichier échouée");
    lecteur.readAsDataURL(fichier);
  });
}

function decoderImage(adresse) {
  return new Promise((resoudre, rejeter) => {
    const image = new Image();
    image.onload = () => resoudre(image);
    image.onerror = () => rejeter("Image invalide");
    image.src = adresse;
  });
}

/**
 * The chosen file as a 200 x 200 JPEG (quality 0.85), in Base64 without its
 * data: prefix. Rejects with "Lecture fichier échouée" or "Image invalide".
 */
export async function avatarJpeg(fichier, doc = document) {
  const image = await decoderImage(await lireFichier(fichier));
  if (!image.naturalWidth || !image.naturalHeight) throw "Image invalide";
  const toile = doc.createElement("canvas");
  toile.width = TAILLE_AVATAR;
  toile.height = TAILLE_AVATAR;
  const ctx = toile.getContext("2d");
  const r = recadrage(image.naturalWidth, image.naturalHeight);
  ctx.drawImage(image, r.x, r.y, r.largeur, r.hauteur);
  const adresse = toile.toDataURL("image/jpeg", 0.85);
  return adresse.slice(adresse.indexOf(",") + 1);
}
