// The viewer-command editor of the interactions card: its fields from a
// command, and the definition its fields save.

export const champsVides = () => ({
  nom: "",
  aliases: "",
  typeCommande: "texte",
  texte: "",
  mediaNom: "",
  effet: "aucun",
  dureeSec: 5,
  cooldown: 0,
  reponseChat: "",
  actif: true,
});

export function champsDepuisCommande(c) {
  const duree = Number(c?.duree);
  return {
    nom: c?.nom ?? "",
    aliases: Array.isArray(c?.aliases) ? c.aliases.join(", ") : "",
    typeCommande: c?.typeCommande ?? "texte",
    texte: c?.texte ?? "",
    mediaNom: c?.media?.nom || c?.media?.url || "",
    effet: c?.effet ?? "aucun",
    dureeSec: Number.isFinite(duree) && c?.duree !== undefined && c?.duree !== null ? Math.round(duree / 1000) : 5,
    cooldown: c?.cooldown ?? 0,
    reponseChat: c?.reponseChat ?? "",
    actif: c?.actif !== false,
  };
}

// A field left empty holds "" (or null from a number input): that is no
// number, even though Number("") is 0.
const nombreSaisi = (v) => {
  if (v === null || v === undefined || (typeof v === "string" && v.trim() === "")) return NaN;
  return Number(v);
};

/** The definition saved from the fields; null when the name is empty. */
export function definitionDepuisChamps(f) {
  const nom = String(f.nom ?? "").trim();
  if (nom === "") return null;
  const secondes = nombreSaisi(f.dureeSec);
  const cooldown = nombreSaisi(f.cooldown);
  const media = String(f.mediaNom ?? "").trim();
  return {
    nom,
    aliases: String(f.aliases ?? "")
      .split(",")
      .map((a) => a.trim())
      .filter((a) => a !== ""),
    typeCommande: f.typeCommande,
    texte: f.texte ?? "",
    media: media === "" ? null : { type: "local", url: media, nom: media },
    effet: f.effet,
    duree: Math.max(1, Number.isFinite(secondes) ? secondes : 5) * 1000,
    cooldown: Number.isFinite(cooldown) ? Math.max(0, cooldown) : 0,
    reponseChat: f.reponseChat ?? "",
    actif: f.actif !== false,
  };
}
