// What the viewer-command overlay draws from a received command: the media
// address (https, or a file of the broadcast server's media folder) and the
// text of its box.
import { construireUrlMedia } from "../scenes/snapshot.js";

function sure(url, base) {
  if (typeof url !== "string" || url === "") return null;
  if (typeof base === "string" && base !== "" && url.startsWith(`${base.replace(/\/+$/, "")}/`)) return url;
  try {
    return new URL(url).protocol === "https:" ? url : null;
  } catch {
    return null;
  }
}

/** The media address of a command, or null. */
export function adresseMediaCommande(commande, base, construire = construireUrlMedia) {
  const m = commande?.media;
  if (!m || typeof m !== "object") return null;
  if (m.type === "twitch" && typeof m.videoUrl === "string" && m.videoUrl !== "") return sure(m.videoUrl, base);
  const ref = (typeof m.url === "string" && m.url) || (typeof m.nom === "string" && m.nom) || "";
  return ref ? sure(construire(ref, base), base) : null;
}

/**
 * The text of the box: the command's text with its first "{pseudo}" made
 * the viewer's login; without text and media, the command's name.
 */
export function texteCommande(commande, auteur, viewerDefaut, aMedia) {
  const texte = typeof commande?.texte === "string" ? commande.texte : "";
  if (texte.trim() !== "") {
    const login = typeof auteur?.login === "string" && auteur.login !== "" ? auteur.login : viewerDefaut;
    return texte.replace("{pseudo}", () => login);
  }
  return aMedia ? "" : typeof commande?.nom === "string" ? commande.nom : "";
}
