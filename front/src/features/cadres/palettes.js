// Colour roles of each generated frame style, per variant (the first variant
// is the fallback for an empty or unknown one). Data only: the generators
// read a role by name.

const table = (roles, variantes) =>
  Object.freeze(
    Object.fromEntries(
      Object.entries(variantes).map(([id, couleurs]) => [id, Object.freeze(Object.fromEntries(roles.map((r, i) => [r, couleurs[i]])))]),
    ),
  );

const PAR_QUATRE = ["principal", "profond", "clair", "accent"];
const PAR_TROIS = ["principal", "profond", "clair"];

export const PALETTES = Object.freeze({
  "diamond-cut": table(PAR_QUATRE, {
    cristal: ["#e0e0e0", "#a0a0a0", "#ffffff", "#d0d0ff"],
    saphir: ["#4169e1", "#1a3a8b", "#6495ed", "#b0c4de"],
    rubis: ["#e0115f", "#8b0a3a", "#ff6b9d", "#ffb6c1"],
    emeraude: ["#50c878", "#1a6b3a", "#7fffd4", "#c1ffc1"],
    amethyste: ["#9966cc", "#663399", "#c4b5fd", "#e6e6fa"],
  }),
  hexagon: table(PAR_TROIS, {
    ambre: ["#f59e0b", "#b45309", "#fcd34d"],
    azure: ["#0ea5e9", "#0369a1", "#7dd3fc"],
    emerald: ["#10b981", "#047857", "#6ee7b7"],
    violet: ["#8b5cf6", "#6d28d9", "#c4b5fd"],
    steel: ["#64748b", "#334155", "#cbd5e1"],
  }),
  "thin-line": table(["principal", "accent"], {
    graphite: ["#2d2d2d", "#4a4a4a"],
    argent: ["#a0a0a0", "#c0c0c0"],
    "blanc-pure": ["#ffffff", "#e0e0e0"],
  }),
  "neon-pulse": table(PAR_TROIS, {
    cyan: ["#00f0ff", "#0099cc", "#80f8ff"],
    magenta: ["#ff00ff", "#cc0099", "#ff80f5"],
    vert: ["#39ff14", "#22aa08", "#90ff80"],
    orange: ["#ff8800", "#cc6600", "#ffbb66"],
    rouge: ["#ff2244", "#cc1133", "#ff6677"],
  }),
  "art-deco-gold": table(PAR_TROIS, {
    "or-noir": ["#d4af37", "#8b6914", "#ffd700"],
    "or-ivoire": ["#d4af37", "#8b6914", "#f0e68c"],
    "cuivre-noir": ["#b87333", "#6b4423", "#daa06d"],
  }),
  "dog-tag": table(PAR_QUATRE, {
    acier: ["#71797e", "#3a4144", "#a8b0b5", "#d0d0d0"],
    bronze: ["#a87333", "#6b4423", "#cd853f", "#daa520"],
    "noir-mat": ["#2a2a2a", "#0a0a0a", "#4a4a4a", "#666666"],
  }),
  "circuit-board": table(["profond", "clair", "pad"], {
    "vert-pcb": ["#054d18", "#3cb371", "#c0c0c0"],
    "bleu-pcb": ["#0d3a6b", "#4a9eff", "#c0c0c0"],
    "noir-pcb": ["#0a0a0a", "#5a5a5a", "#daa520"],
  }),
  "snow-flake": table(PAR_QUATRE, {
    "glace-pale": ["#b0e0e6", "#5f9ea0", "#e0f7fa", "#ffffff"],
    "nuit-polaire": ["#4682b4", "#1e3a5f", "#87ceeb", "#b0c4de"],
    "aurore-boreale": ["#40e0d0", "#008b8b", "#afeeee", "#9370db"],
  }),
  "orbit-ring": table([...PAR_QUATRE, "star"], {
    cosmos: ["#6a5acd", "#2a1a5e", "#b0a0ff", "#ffd700", "#ffffff"],
    nebula: ["#ff6ec7", "#8b1a5a", "#ffb6dd", "#00ffff", "#e0ffff"],
    "solar-flare": ["#ff8c00", "#cc4400", "#ffcc66", "#ffdd00", "#ffffe0"],
  }),
  "comic-burst": table(["principal", "accent", "dot"], {
    "pop-art": ["#ff1744", "#ffeb3b", "#000000"],
    "noir-blanc": ["#000000", "#ffffff", "#000000"],
    "retro-comic": ["#ff5722", "#ffc107", "#3e2723"],
  }),
  story: table(["vif", "clair", "profond", "pale"], {
    pink: ["#ff4d8d", "#ff80b5", "#e63973", "#ffd6e8"],
    blue: ["#4d88ff", "#80b5ff", "#3973e6", "#d6e8ff"],
    purple: ["#8c4dff", "#b580ff", "#7339e6", "#e8d6ff"],
    green: ["#4dff88", "#80ffb5", "#39e673", "#d6ffe8"],
    orange: ["#ff884d", "#ffb580", "#e67339", "#ffe8d6"],
    yellow: ["#ffd700", "#ffed4d", "#e6a800", "#fff5d6"],
  }),
  "vapor-wave": table(PAR_QUATRE, {
    "rose-cyan": ["#ff71ce", "#c724b1", "#ff9ce0", "#01cdfe"],
    "violet-jaune": ["#b967ff", "#7c3aed", "#d4a5ff", "#fffb96"],
    "bleu-orange": ["#01cdfe", "#0288d1", "#80e0ff", "#ff9f43"],
  }),
  cyberpunk: table(["c1", "c2", "c3"], {
    defaut: ["#00f0ff", "#ff00ff", "#ffffff"],
    "vert-magenta": ["#39ff14", "#ff00ff", "#ffffff"],
    "orange-cyan": ["#ff8800", "#00f0ff", "#ffffff"],
    "violet-cyan": ["#8c4dff", "#00f0ff", "#ffffff"],
    "rouge-cyan": ["#ff2244", "#00f0ff", "#ffffff"],
  }),
  confetti: table(["bordure", "confettis"], {
    multicolore: ["#ff6b6b", ["#ff6b6b", "#4ecdc4", "#ffe66d", "#a8e6cf", "#ff8b94", "#c7ceea", "#ffb6b9", "#95e1d3"]],
    "pastel-fete": ["#ffb6c1", ["#ffb6c1", "#b6e5ff", "#fff6b6", "#c1ffb6", "#e5b6ff", "#ffd4a3", "#b6ffe5", "#ffc1e5"]],
    "or-argent": ["#d4af37", ["#d4af37", "#c0c0c0", "#ffd700", "#e8e8e8", "#b8860b", "#dcdcdc", "#ffdf00", "#a9a9a9"]],
  }),
  "metal-gear-solid": table(["or", "orSombre", "vertMilitaire", "rougeCrimson", "brunTactical", "noirVert"], {
    defaut: ["#D4AF37", "#B8860B", "#556B2F", "#DC143C", "#8B7355", "#2F4F4F"],
    "argent-bleu": ["#C0C0C0", "#808080", "#2B4C7E", "#4A90D9", "#5A7A9A", "#1A2A3A"],
    "noir-rouge": ["#888888", "#555555", "#2A2A2A", "#FF2222", "#444444", "#0A0A0A"],
    "vert-militaire": ["#8B8B00", "#6B6B00", "#4A7C3A", "#B8860B", "#5A6A3A", "#1A2A1A"],
  }),
  "mecha-viewport": table(["glow", "glowClair", "glowDark"], {
    defaut: ["#39ff14", "#aaffcc", "#004d1a"],
    rouge: ["#ff2244", "#ff8899", "#4d0011"],
    bleu: ["#22aaff", "#88ddff", "#003366"],
    orange: ["#ff8800", "#ffcc66", "#4d2900"],
  }),
  "pixel-retro": table(["cOrange", "cRed", "cDark", "cLight"], {
    defaut: ["#FF6B35", "#C41E3A", "#8B0000", "#FFD166"],
    "vert-bleu": ["#39ff14", "#00aaff", "#003366", "#aaffaa"],
    "violet-rose": ["#cc44ff", "#ff44aa", "#660066", "#ffaadd"],
    "cyan-jaune": ["#00f0ff", "#ffdd00", "#006677", "#ffff88"],
  }),
  "naval-tech": table(["accent", "pulse", "subtle", "electric", "whiteSubtle"], {
    defaut: ["#00f0ff", "#00d4ff", "#3a8bd4", "#4d9fff", "#a0c8e8"],
    "vert-sonar": ["#39ff14", "#22cc08", "#2a8b3a", "#4dff66", "#a0e8a0"],
    ambre: ["#ffaa00", "#ff8800", "#d48b3a", "#ffaa44", "#e8c8a0"],
    "rouge-alerte": ["#ff2244", "#ff0033", "#d43a4a", "#ff4d66", "#e8a0b0"],
  }),
  biolum: table(["cNeon", "cTurquoise", "cPale", "cDark", "cDeep"], {
    defaut: ["#39ff14", "#00ffaa", "#aaffaa", "#0a3d0a", "#052005"],
    "bleu-abysse": ["#00aaff", "#00ddff", "#aaddff", "#0a1a3d", "#050a20"],
    "violet-toxique": ["#cc44ff", "#aa66ff", "#ddaaff", "#2a0a3d", "#150520"],
    "rouge-champignon": ["#ff4488", "#ff66aa", "#ffaadd", "#3d0a1a", "#200510"],
  }),
  megadrive: table(["bande", "bandeClair"], {
    defaut: ["#cc0000", "#ff1a1a"],
    "bleu-genesis": ["#0044cc", "#1a66ff"],
    "vert-nomad": ["#008833", "#22bb55"],
    violet: ["#6600cc", "#9933ff"],
  }),
  "street-of-rage": table(["fenetreBleu", "fenetreBleuClair", "fenetreJaune", "fenetreOrange", "diodeRouge"], {
    defaut: ["#00ff00", "#39ff14", "#ffff00", "#ccff00", "#ff0040"],
    "aube-bleue": ["#00aaff", "#22ccff", "#ffdd00", "#ffaa00", "#0044ff"],
    "cyber-vert": ["#39ff14", "#88ff66", "#aaff00", "#66ff44", "#ff00aa"],
    "sunset-orange": ["#ff8800", "#ffaa44", "#ffdd00", "#ff6622", "#ff0044"],
  }),
  "film-strip": table(["bande", "trou", "accent"], {
    sepia: ["#3d2817", "#8b6914", "#c4912e"],
    "noir-classique": ["#1a1a1a", "#4a4a4a", "#888888"],
    "couleur-vive": ["#1a0a2e", "#6a0a4e", "#ff3366"],
  }),
  "matrix-rain": table(["principal", "clair", "fade"], {
    "vert-classique": ["#00ff41", "#39ff14", "#003b00"],
    "ambre-terminal": ["#ffb000", "#ffd700", "#3d2900"],
    "cyan-glitch": ["#00ffff", "#80ffff", "#003344"],
  }),
  sakura: table(PAR_QUATRE, {
    "rose-pale": ["#ffb7c5", "#e75480", "#fff0f5", "#ff69b4"],
    "blanc-pure": ["#f0f0f0", "#cccccc", "#ffffff", "#e8d5d5"],
    crepuscule: ["#d4a5d4", "#9b59b6", "#f5e6f5", "#c39bd3"],
  }),
  "jukebox-neon": table(["neon", "neonClair", "neon2", "neon2Clair", "damier", "damierFond", "vinyleLabel", "note", "bordureClair"], {
    "rose-cyan": ["#ff1493", "#ff69b4", "#00ffff", "#7fffd4", "#ff1493", "#0a0014", "#ff1493", "#00ffff", "#ff69b4"],
    "rouge-or": ["#ff2d00", "#ff6b3d", "#ffd700", "#fff099", "#ffd700", "#140200", "#ff2d00", "#ffd700", "#ff6b3d"],
    "violet-cyan": ["#b026ff", "#d478ff", "#00e5ff", "#aaffff", "#b026ff", "#0a0014", "#b026ff", "#00e5ff", "#d478ff"],
  }),
  "tribal-argent": table(["principal", "clair", "profond"], {
    defaut: ["#c0c0c0", "#f5f5f5", "#4a4a4a"],
    or: ["#D4AF37", "#FFD700", "#8B6914"],
    cuivre: ["#B87333", "#E8A87C", "#6B3410"],
    "acier-bleu": ["#7B9BAA", "#B0D0E0", "#3A5A6A"],
  }),
  "scorpion-tribal": table(["scorpion", "scorpionClair", "bordure", "bordureClair", "glow", "glowClair"], {
    noir: ["#1a1a1a", "#3a3a3a", "#2a2a2a", "#5a5a5a", "#ffd700", "#fff4a0"],
    argent: ["#b0b0b0", "#e0e0e0", "#a8a8a8", "#f0f0f0", "#d8e8ff", "#ffffff"],
  }),
  "scorpion-rouge": table(["scorpion", "scorpionClair", "scorpionFonce", "bordure", "bordureClair", "noir", "glow", "glowClair"], {
    defaut: ["#cc1111", "#ff3333", "#7a0808", "#a01010", "#ff4444", "#0a0a0a", "#ff2222", "#ff6666"],
    violet: ["#8800cc", "#bb44ff", "#4a0066", "#6a1088", "#cc66ff", "#0a0a0a", "#aa22ff", "#cc88ff"],
    "vert-venin": ["#22cc11", "#66ff44", "#0a6608", "#108810", "#44ff44", "#0a0a0a", "#22ff22", "#88ff88"],
    "bleu-glace": ["#1166cc", "#44aaff", "#083366", "#1066a0", "#44aaff", "#0a0a0a", "#22aaff", "#88ccff"],
  }),
  anniversaire: table(
    ["bordure", "bordureClair", "ballons", "ballonClair", "ruban", "gateau", "gateauGlacage", "gateauCreme", "bougie", "flamme", "flammeClair", "confettis", "etoile"],
    {
      multicolore: [
        ["#ff6ec7", "#ffd93d", "#6ec1ff", "#a8e063"], "#ffffff", ["#ff6ec7", "#ffd93d", "#6ec1ff", "#a8e063"], "#ffffff", "#ff6ec7",
        "#fff5e6", "#ffb3d9", "#ffffff", "#ffd93d", "#ff9500", "#fff5b0", ["#ff6ec7", "#ffd93d", "#6ec1ff", "#a8e063", "#ff9500", "#c084fc"], "#ffd93d",
      ],
      "rose-pastel": [
        ["#ffb3d9", "#ffc9e6", "#f0c0e8", "#ffb3d9"], "#fff0f7", ["#ffb3d9", "#ffc9e6", "#e8b3d9", "#f0c0e8"], "#fff5fa", "#ff9ec7",
        "#fff5f8", "#ffb3d9", "#ffffff", "#ffc9e6", "#ffcc80", "#fff5e0", ["#ffb3d9", "#ffc9e6", "#e8b3d9", "#f0c0e8", "#ffcc80", "#c9b3e8"], "#ffcc80",
      ],
      "bleu-nuit": [
        ["#4a6fa5", "#6a8ec7", "#8eaedb", "#4a6fa5"], "#c9e0ff", ["#4a6fa5", "#6a8ec7", "#8eaedb", "#5a7fb5"], "#d0e4ff", "#6a8ec7",
        "#e8f0ff", "#8eaedb", "#ffffff", "#8eaedb", "#ffd93d", "#fff5b0", ["#4a6fa5", "#6a8ec7", "#8eaedb", "#ffd93d", "#c9e0ff", "#a8c4e8"], "#ffd93d",
      ],
    },
  ),
});
