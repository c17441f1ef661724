// The frame catalogue: 32 styles in gallery order, their categories, their
// colour variants with the swatch the gallery shows, and the six extra story
// ids that frame records may hold. Lookups use own properties only, so a
// stored "__proto__" or "constructor" is just an unknown style.

const geler = (o) => Object.freeze(o);

// "id|nom|#swatch" per variant.
const variantes = (...v) =>
  geler(
    v.map((t) => {
      const [id, nom, pastille] = t.split("|");
      return geler({ id, nom, pastille: pastille || null });
    }),
  );

const entree = (id, nom, categorie, personnalisable, v = null) => geler({ id, nom, categorie, variantes: v, personnalisable });

export const CATALOGUE_CADRES = geler([
  entree("arrondis", "Arrondis", "minimaliste", true),
  entree("carre", "Carré", "minimaliste", true),
  entree("cyberpunk", "Cyberpunk", "neon", false, variantes("defaut|Cyan/Magenta|#00f0ff", "vert-magenta|Vert/Magenta|#39ff14", "orange-cyan|Orange/Cyan|#ff8800", "violet-cyan|Violet/Cyan|#8c4dff", "rouge-cyan|Rouge/Cyan|#ff2244")),
  entree("metal-gear-solid", "Metal Gear Solid", "tactical", false, variantes("defaut|Or/Tactical|#D4AF37", "argent-bleu|Argent/Bleu|#C0C0C0", "noir-rouge|Noir/Rouge|#FF2222", "vert-militaire|Vert Militaire|#4A7C3A")),
  entree("mecha-viewport", "Mecha Viewport", "scifi", false, variantes("defaut|Vert|#39ff14", "rouge|Rouge|#ff2244", "bleu|Bleu|#22aaff", "orange|Orange|#ff8800")),
  entree("pixel-retro", "Pixel Retro", "retro-gaming", false, variantes("defaut|Orange/Rouge|#FF6B35", "vert-bleu|Vert/Bleu|#39ff14", "violet-rose|Violet/Rose|#cc44ff", "cyan-jaune|Cyan/Jaune|#00f0ff")),
  entree("naval-tech", "Naval Tech", "scifi", false, variantes("defaut|Cyan Sonar|#00f0ff", "vert-sonar|Vert Sonar|#39ff14", "ambre|Ambre|#ffaa00", "rouge-alerte|Rouge Alerte|#ff2244")),
  entree("automnal", "Automnal", "nature", true, variantes("defaut|Feuilles|")),
  entree("biolum", "Bio-luminescent", "nature", false, variantes("defaut|Vert Néon|#39ff14", "bleu-abysse|Bleu Abysse|#00aaff", "violet-toxique|Violet Toxique|#cc44ff", "rouge-champignon|Rouge Champignon|#ff4488")),
  entree("megadrive", "Megadrive", "retro-gaming", false, variantes("defaut|Rouge Sega|#cc0000", "bleu-genesis|Bleu Genesis|#0044cc", "vert-nomad|Vert Nomad|#008833", "violet|Violet|#6600cc")),
  entree("street-of-rage", "Street of Rage", "retro-gaming", false, variantes("defaut|Nuit Rouge|#ff0040", "aube-bleue|Aube Bleue|#0044ff", "cyber-vert|Cyber Vert|#ff00aa", "sunset-orange|Sunset Orange|#ff8800")),
  entree("story", "Story", "romantique", false, variantes("pink|Rose|#ff4d8d", "blue|Bleu|#4d88ff", "purple|Violet|#8c4dff", "green|Vert|#4dff88", "orange|Orange|#ff884d", "yellow|Jaune|#ffd700")),
  entree("neon-pulse", "Néon Pulse", "neon", false, variantes("cyan|Cyan|#00f0ff", "magenta|Magenta|#ff00ff", "vert|Vert|#39ff14", "orange|Orange|#ff8800", "rouge|Rouge|#ff2244")),
  entree("hexagon", "Hexagone", "geometrique", false, variantes("ambre|Ambre|#f59e0b", "azure|Azure|#0ea5e9", "emerald|Émeraude|#10b981", "violet|Violet|#8b5cf6", "steel|Acier|#64748b")),
  entree("film-strip", "Pellicule", "cinema", false, variantes("sepia|Sépia|#c4912e", "noir-classique|Noir Classique|#888888", "couleur-vive|Couleur Vive|#ff3366")),
  entree("sakura", "Sakura", "culture-jp", false, variantes("rose-pale|Rose Pâle|#ff69b4", "blanc-pure|Blanc Pur|#e8d5d5", "crepuscule|Crépuscule|#9b59b6")),
  entree("matrix-rain", "Matrix Rain", "cyberspace", false, variantes("vert-classique|Vert Classique|#00ff41", "ambre-terminal|Ambre Terminal|#ffb000", "cyan-glitch|Cyan Glitch|#00ffff")),
  entree("art-deco-gold", "Art Déco Or", "art-deco", false, variantes("or-noir|Or sur Noir|#d4af37", "or-ivoire|Or sur Ivoire|#f0e68c", "cuivre-noir|Cuivre sur Noir|#b87333")),
  entree("vapor-wave", "Vapor Wave", "vaporwave", false, variantes("rose-cyan|Rose/Cyan|#ff71ce", "violet-jaune|Violet/Jaune|#b967ff", "bleu-orange|Bleu/Orange|#01cdfe")),
  entree("confetti", "Confetti", "festif", false, variantes("multicolore|Multicolore|#ff6b6b", "pastel-fete|Pastel Fête|#ffb6c1", "or-argent|Or & Argent|#d4af37")),
  entree("snow-flake", "Flocon de Neige", "saisonnier", false, variantes("glace-pale|Glace Pâle|#b0e0e6", "nuit-polaire|Nuit Polaire|#4682b4", "aurore-boreale|Aurore Boréale|#40e0d0")),
  entree("thin-line", "Thin Line", "minimaliste", false, variantes("graphite|Graphite|#2d2d2d", "argent|Argent|#a0a0a0", "blanc-pure|Blanc Pur|#ffffff")),
  entree("circuit-board", "Circuit Imprimé", "scifi", false, variantes("vert-pcb|Vert PCB|#1a9e3a", "bleu-pcb|Bleu PCB|#2a7fe4", "noir-pcb|Noir PCB|#daa520")),
  entree("dog-tag", "Dog Tag", "tactical", false, variantes("acier|Acier|#71797e", "bronze|Bronze|#a87333", "noir-mat|Noir Mat|#2a2a2a")),
  entree("diamond-cut", "Diamond Cut", "geometrique", false, variantes("cristal|Cristal|#e0e0e0", "saphir|Saphir|#4169e1", "rubis|Rubis|#e0115f", "emeraude|Émeraude|#50c878", "amethyste|Améthyste|#9966cc")),
  entree("comic-burst", "Comic Burst", "bd", false, variantes("pop-art|Pop Art|#ff1744", "noir-blanc|Noir & Blanc|#000000", "retro-comic|Rétro Comic|#ff5722")),
  entree("orbit-ring", "Orbit Ring", "espace", false, variantes("cosmos|Cosmos|#6a5acd", "nebula|Nébula|#ff6ec7", "solar-flare|Solar Flare|#ff8c00")),
  entree("tribal-argent", "Tribal Métallique", "tribal", false, variantes("defaut|Noir & Argent|#c0c0c0", "or|Or|#D4AF37", "cuivre|Cuivre|#B87333", "acier-bleu|Acier Bleu|#7B9BAA")),
  entree("scorpion-tribal", "Scorpion Tribal", "tribal", false, variantes("noir|Scorpion Noir|#ffd700", "argent|Scorpion Argent|#d8e8ff")),
  entree("scorpion-rouge", "Scorpion Coloré", "tribal", false, variantes("defaut|Rouge & Noir|#cc1111", "violet|Violet|#8800cc", "vert-venin|Vert Venin|#22cc11", "bleu-glace|Bleu Glace|#1166cc")),
  entree("anniversaire", "Anniversaire", "festif", false, variantes("multicolore|Multicolore|#ff6ec7", "rose-pastel|Rose Pastel|#ffb3d9", "bleu-nuit|Bleu Nuit|#4a6fa5")),
  entree("jukebox-neon", "Jukebox Néon", "musique", false, variantes("rose-cyan|Rose & Cyan|#ff1493", "rouge-or|Rouge & Or|#ff2d00", "violet-cyan|Violet & Cyan|#b026ff")),
]);

/** The distinct categories, in ascending code-unit order. */
export function categoriesCadres() {
  return [...new Set(CATALOGUE_CADRES.map((e) => e.categorie))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** The catalogue entry of a style id, or undefined. */
export function trouverCadre(id) {
  return typeof id === "string" ? CATALOGUE_CADRES.find((e) => e.id === id) : undefined;
}

// Six extra ids stand for the story style in a fixed colour variant.
const STORIES = Object.freeze({
  "pink-story": "pink",
  "blue-story": "blue",
  "purple-story": "purple",
  "green-story": "green",
  "orange-story": "orange",
  "yellow-story": "yellow",
});

/** {id, variante} of a stored style id. */
export function resoudreStyleCadre(style) {
  if (typeof style === "string" && Object.hasOwn(STORIES, style)) return { id: "story", variante: STORIES[style] };
  return { id: style, variante: null };
}
