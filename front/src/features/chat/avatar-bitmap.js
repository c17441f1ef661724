// The generated avatars drawn once into a bitmap. An SVG image in a row is
// rendered again on every repaint of the list, and each new line scrolls
// (repaints) the whole list; a bitmap is only copied. The first row of a
// viewer shows the SVG while its bitmap is made, the later ones the bitmap.

const PREFIXE_SVG = "data:image/svg+xml,";
const RETENUS = 400;
const EN_COURS_MAX = 8;
const prets = new Map();
const enCours = new Set();

/**
 * The address to draw `url` with at `taille` CSS pixels: the bitmap of a
 * generated avatar once made, else `url` itself (any other address as is).
 */
export function imageAvatar(url, taille) {
  if (typeof url !== "string" || !url.startsWith(PREFIXE_SVG)) return url;
  // Twice the device size: the editor's zoom up to 2 stays sharp.
  const echelle = typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const px = Math.min(512, Math.max(16, Math.ceil(Number(taille) * echelle * 2) || 64));
  const cle = `${px}|${url}`;
  const pret = prets.get(cle);
  if (pret) return pret;
  if (!enCours.has(cle) && enCours.size < EN_COURS_MAX) dessiner(cle, url, px);
  return url;
}

async function dessiner(cle, url, px) {
  if (typeof Image !== "function" || typeof URL.createObjectURL !== "function") return;
  const image = new Image();
  if (typeof image.decode !== "function") return;
  enCours.add(cle);
  try {
    image.src = url;
    await image.decode();
    const toile = document.createElement("canvas");
    toile.width = toile.height = px;
    const ctx = toile.getContext("2d");
    if (!ctx) return;
    ctx.drawImage(image, 0, 0, px, px);
    const blob = await new Promise((r) => toile.toBlob(r, "image/png"));
    if (!blob) return;
    prets.set(cle, URL.createObjectURL(blob));
    if (prets.size > RETENUS) {
      const [ancienne, adresse] = prets.entries().next().value;
      prets.delete(ancienne);
      URL.revokeObjectURL(adresse);
    }
  } catch {
    // The SVG stays: it shows the same, only dearer to repaint.
  } finally {
    enCours.delete(cle);
  }
}
