// Style records of widgets and scene backgrounds (transform, filters, border,
// shadow, blend mode), the tables the formatting card offers, and the pure
// builders that turn the records into CSS text. The dashboard canvas and the
// broadcast page call the same builders, so OBS shows what the editor shows.
//
// Records come from the settings file and from broadcast snapshots, so the
// builders trust nothing: every number is forced finite (else its fallback),
// colours and keywords are checked against what they may be, and whatever
// does not pass is replaced by the default. No input text ever reaches CSS.

const geler = (o) => Object.freeze(o);

export const TRANSFORMATIONS_DEFAUT = geler({
  rotation: 0,
  flipH: false,
  flipV: false,
  scale: 1,
  zoom: 1,
  tiltX: 0,
  tiltY: 0,
  tiltZ: 0,
  offsetX: 0,
  offsetY: 0,
  alignement: "none",
  perspective: 600,
});

export const FILTRES_DEFAUT = geler({
  brightness: 100,
  contrast: 100,
  saturation: 100,
  hue: 0,
  sepia: 0,
  grayscale: 0,
  invert: 0,
  blur: 0,
  exposure: 0,
  temperature: 0,
  tint: 0,
  vibrance: 0,
  sharpness: 0,
  preset: "normal",
});

export const BORDURE_DEFAUT = geler({ active: false, epaisseur: 1, couleur: "#67e8f9", radius: 0, style: "solid" });

export const OMBRE_DEFAUT = geler({ active: false, offsetX: 0, offsetY: 4, blur: 10, spread: 0, couleur: "#000000" });

// The thirteen numeric filter fields, neutral, for the presets below.
const NEUTRE = {
  brightness: 100,
  contrast: 100,
  saturation: 100,
  hue: 0,
  sepia: 0,
  grayscale: 0,
  invert: 0,
  blur: 0,
  exposure: 0,
  temperature: 0,
  tint: 0,
  vibrance: 0,
  sharpness: 0,
};

const preset = (id, nom, description, reglages) => geler({ id, nom, description, reglages: geler({ ...NEUTRE, ...reglages }) });

export const PRESETS_FILTRES = geler([
  preset("normal", "Normal", "Réglages par défaut", {}),
  preset("cinema", "Cinéma", "Style cinématographique", { contrast: 110, saturation: 90, temperature: 10 }),
  preset("vibrant", "Vibrant", "Couleurs vives et saturées", { brightness: 105, contrast: 115, saturation: 130, vibrance: 40 }),
  preset("noirblanc", "Noir & Blanc", "Classique noir et blanc", { brightness: 105, contrast: 120, grayscale: 100 }),
  preset("cyberpunk", "Cyberpunk", "Style néon futuriste", {
    contrast: 130,
    saturation: 140,
    hue: 180,
    temperature: -30,
    tint: 20,
    vibrance: 50,
  }),
  preset("vintage", "Vintage", "Effet rétro années 70", { brightness: 95, contrast: 90, saturation: 80, sepia: 40 }),
  preset("froid", "Froid", "Tons bleutés glacials", { contrast: 105, saturation: 90, temperature: -40, tint: -15 }),
  preset("chaud", "Chaud", "Tons chauds orangés", { brightness: 102, saturation: 110, temperature: 40, tint: 15 }),
  preset("highcontrast", "High Contrast", "Contraste maximal", { brightness: 110, contrast: 150, saturation: 120 }),
  preset("soft", "Soft", "Doux et flou", { brightness: 105, contrast: 85, saturation: 85, blur: 1 }),
]);

const entree = (id, nom) => geler({ id, nom });

export const MODES_FUSION = geler([
  entree("normal", "Normal"),
  entree("multiply", "Produit"),
  entree("screen", "Écran"),
  entree("overlay", "Superposition"),
  entree("darken", "Obscurcir"),
  entree("lighten", "Éclaircir"),
  entree("color-dodge", "Densité linéaire +"),
  entree("color-burn", "Densité linéaire -"),
  entree("hard-light", "Lumière dure"),
  entree("soft-light", "Lumière tamisée"),
  entree("difference", "Différence"),
  entree("exclusion", "Exclusion"),
  entree("hue", "Teinte"),
  entree("saturation", "Saturation"),
  entree("color", "Couleur"),
  entree("luminosity", "Luminosité"),
]);

export const ALIGNEMENTS = geler([
  entree("none", "Aucun"),
  entree("fit-screen", "Remplir (cover)"),
  entree("stretch-screen", "Étirer (fill)"),
  entree("center-screen", "Centrer (contain)"),
  entree("center-v", "Centrer vertical"),
  entree("center-h", "Centrer horizontal"),
  entree("mosaic", "Mosaïque (repeat)"),
]);

/** The preset's merge record: its thirteen settings and its id. */
export function reglagesPreset(id) {
  const p = PRESETS_FILTRES.find((x) => x.id === id);
  return p ? { ...p.reglages, preset: p.id } : null;
}

// --- Checked values -------------------------------------------------------

/**
 * A finite number from a number or a numeric text; anything else (NaN,
 * Infinity, objects, markup) gives `defaut`.
 */
export function nombreFini(v, defaut = 0) {
  if (typeof v === "number") return Number.isFinite(v) ? v : defaut;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    return Number.isFinite(n) ? n : defaut;
  }
  return defaut;
}

/**
 * A number written as CSS wants it: the shortest decimal that reads back as
 * the same double, never in exponent form (1e-7 becomes 0.0000001).
 */
export function nombreCss(n) {
  const v = nombreFini(n);
  if (Object.is(v, -0)) return "0";
  const t = String(v);
  if (!/e/i.test(t)) return t;
  const [mantisse, exposant] = t.toLowerCase().split("e");
  const e = Number(exposant);
  const signe = mantisse.startsWith("-") ? "-" : "";
  const [entier, fraction = ""] = mantisse.replace("-", "").split(".");
  const chiffres = entier + fraction;
  const point = entier.length + e; // position of the decimal point in `chiffres`
  if (point <= 0) return `${signe}0.${"0".repeat(-point)}${chiffres}`;
  if (point >= chiffres.length) return `${signe}${chiffres}${"0".repeat(point - chiffres.length)}`;
  return `${signe}${chiffres.slice(0, point)}.${chiffres.slice(point)}`;
}

const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const FONCTION_COULEUR = /^(?:rgb|rgba|hsl|hsla)\(\s*[-+0-9.%\s,/a-z]*\)$/i;
const NOM_COULEUR = /^[a-z]{3,30}$/i;

/**
 * A colour fit for CSS: a hexadecimal colour, an rgb()/hsl() function of
 * plain numbers, or a colour keyword ("transparent", "red"); else `defaut`.
 */
export function couleurSure(v, defaut) {
  if (typeof v !== "string") return defaut;
  const t = v.trim();
  if (HEX.test(t) || NOM_COULEUR.test(t)) return t;
  // rgb()/hsl() arguments: numbers, units (%, deg), separators only.
  if (FONCTION_COULEUR.test(t) && !/[a-z]{5,}/i.test(t.slice(t.indexOf("(")))) return t;
  return defaut;
}

const STYLES_BORDURE = new Set(["solid", "dashed", "dotted", "double", "groove", "ridge", "inset", "outset", "none", "hidden"]);
const IDS_MODES_FUSION = new Set(MODES_FUSION.map((m) => m.id));

/** The blend mode for `mix-blend-mode`: one of the sixteen ids, else "normal". */
export function modeFusionCss(mode) {
  return typeof mode === "string" && IDS_MODES_FUSION.has(mode) ? mode : "normal";
}

const objet = (r) => (r && typeof r === "object" && !Array.isArray(r) ? r : {});
const borner = (v, min, max) => Math.min(Math.max(v, min), max);

// --- Builders -------------------------------------------------------------

/** CSS `transform` value of a transformations record, or "none". */
export function construireTransformCss(transformations) {
  const t = objet(transformations);
  const rotation = nombreFini(t.rotation, 0);
  const flipH = t.flipH === true;
  const flipV = t.flipV === true;
  const f = nombreFini(t.scale, 1) * nombreFini(t.zoom, 1);
  const tiltX = nombreFini(t.tiltX, 0);
  const tiltY = nombreFini(t.tiltY, 0);
  const tiltZ = nombreFini(t.tiltZ, 0);
  const offsetX = nombreFini(t.offsetX, 0);
  const offsetY = nombreFini(t.offsetY, 0);

  const parties = [];
  if (tiltX !== 0 || tiltY !== 0) parties.push("perspective(800px)");
  if (tiltX !== 0) parties.push(`rotateX(${nombreCss(tiltX)}deg)`);
  if (tiltY !== 0) parties.push(`rotateY(${nombreCss(tiltY)}deg)`);
  if (rotation !== 0) parties.push(`rotateZ(${nombreCss(rotation)}deg)`);
  if (flipH || flipV) parties.push(`scale(${nombreCss(flipH ? -f : f)}, ${nombreCss(flipV ? -f : f)})`);
  else if (f !== 1) parties.push(`scale(${nombreCss(f)})`);
  if (tiltZ !== 0) parties.push(`rotateZ(${nombreCss(tiltZ)}deg)`);
  if (offsetX !== 0 || offsetY !== 0) parties.push(`translate(${nombreCss(offsetX)}px, ${nombreCss(offsetY)}px)`);
  return parties.length === 0 ? "none" : parties.join(" ");
}

/** CSS `filter` value of a filter record, or "none". */
export function construireFiltreCss(filtres) {
  const r = objet(filtres);
  const n = (cle) => nombreFini(r[cle], NEUTRE[cle]);
  const temperature = n("temperature");
  const B = borner(n("brightness") + n("exposure") * 0.5, 0, 200);
  const S = borner(n("saturation") + n("vibrance") * 0.5, 0, 200);
  const C = borner(n("contrast") + n("sharpness") * 0.3, 0, 200);
  const P = borner(n("sepia") + Math.abs(temperature) * 0.3, 0, 100);
  const decalageFroid = temperature > 0 ? 0 : -temperature * 0.3;
  const H = (n("hue") + decalageFroid + n("tint") * 0.5 + 360) % 360;
  const grayscale = n("grayscale");
  const invert = n("invert");
  const blur = n("blur");

  const parties = [];
  if (B !== 100) parties.push(`brightness(${nombreCss(B)}%)`);
  if (C !== 100) parties.push(`contrast(${nombreCss(C)}%)`);
  if (S !== 100) parties.push(`saturate(${nombreCss(S)}%)`);
  if (H !== 0) parties.push(`hue-rotate(${nombreCss(H)}deg)`);
  if (P > 0) parties.push(`sepia(${nombreCss(P)}%)`);
  if (grayscale > 0) parties.push(`grayscale(${nombreCss(grayscale)}%)`);
  if (invert > 0) parties.push(`invert(${nombreCss(invert)}%)`);
  if (blur > 0) parties.push(`blur(${nombreCss(blur)}px)`);
  return parties.length === 0 ? "none" : parties.join(" ");
}

/** CSS `box-shadow` value of a shadow record, or "none" unless it is active. */
export function construireOmbreCss(ombre) {
  const o = objet(ombre);
  if (o.active !== true) return "none";
  const px = (cle, defaut) => `${nombreCss(nombreFini(o[cle], defaut))}px`;
  // A missing offsetY counts as 0 here, not as the stored default 4.
  return `${px("offsetX", 0)} ${px("offsetY", 0)} ${px("blur", 10)} ${px("spread", 0)} ${couleurSure(o.couleur, "#000000")}`;
}

/**
 * The body's border declarations of a border record: "" unless it is active,
 * else "border: 1px solid #67e8f9;" and, for a non-zero radius, " border-radius: 8px;".
 */
export function construireBordureCss(bordure) {
  const b = objet(bordure);
  if (b.active !== true) return "";
  const epaisseur = nombreCss(nombreFini(b.epaisseur, 1));
  const style = typeof b.style === "string" && STYLES_BORDURE.has(b.style) ? b.style : "solid";
  const couleur = couleurSure(b.couleur, "#67e8f9");
  const radius = nombreFini(b.radius, 0);
  const bord = `border: ${epaisseur}px ${style} ${couleur};`;
  return radius !== 0 ? `${bord} border-radius: ${nombreCss(radius)}px;` : bord;
}

/** The `object-fit` of media for an alignment id: "cover", "fill" or "contain". */
export function alignementVersObjectFit(alignement) {
  if (alignement === "fit-screen") return "cover";
  if (alignement === "stretch-screen") return "fill";
  return "contain";
}
