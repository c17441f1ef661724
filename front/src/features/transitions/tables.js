// The six transition effects, the fifteen palettes, and the style text that
// draws an effect. Effect and palette names are French in both languages.
// A received id only ever selects an entry of these tables, and the style
// text is built from the tables' own colours and names only, so nothing
// received can reach the CSS.

export const EFFETS_TRANSITION = Object.freeze([
  { id: "fondu", nom: "Fondu enchaîné", dureeMs: 600, description: "Voile coloré qui apparaît puis disparaît en fondu." },
  { id: "balayage", nom: "Balayage latéral", dureeMs: 700, description: "Bande colorée qui balaie l'écran de gauche à droite." },
  { id: "rideau", nom: "Rideau", dureeMs: 800, description: "Deux panneaux colorés se referment puis s'ouvrent." },
  { id: "flash", nom: "Flash", dureeMs: 400, description: "Flash coloré bref, style changement de plan." },
  { id: "vortex", nom: "Vortex", dureeMs: 900, description: "Cercle coloré qui s'étend depuis le centre." },
  { id: "lignes", nom: "Lignes néon", dureeMs: 650, description: "Lignes verticales colorées qui traversent l'écran." },
].map(Object.freeze));

const palette = (id, nom, c1, c2, c3) => Object.freeze({ id, nom, c1, c2, c3 });

export const PALETTES_TRANSITION = Object.freeze([
  palette("cyberpunk", "Cyberpunk", "#00f0ff", "#ff00ff", "#ffffff"),
  palette("neon-cyan", "Néon Cyan", "#67e8f9", "#22d3ee", "#0891b2"),
  palette("neon-magenta", "Néon Magenta", "#f0abfc", "#e879f9", "#c026d3"),
  palette("neon-vert", "Néon Vert", "#86efac", "#4ade80", "#16a34a"),
  palette("neon-orange", "Néon Orange", "#fdba74", "#fb923c", "#ea580c"),
  palette("neon-rouge", "Néon Rouge", "#fca5a5", "#f87171", "#dc2626"),
  palette("vapor-rose-cyan", "Vapor Rose/Cyan", "#ff71ce", "#01cdfe", "#05ffa1"),
  palette("violet-jaune", "Violet/Jaune", "#a78bfa", "#facc15", "#7c3aed"),
  palette("or-noir", "Or sur Noir", "#d4af37", "#1a1a1a", "#f5d76e"),
  palette("cuivre-noir", "Cuivre sur Noir", "#b87333", "#1a1a1a", "#e6a667"),
  palette("sakura-rose", "Sakura Rose", "#fce7f3", "#f9a8d4", "#ec4899"),
  palette("automnal", "Automnal", "#f97316", "#dc2626", "#fbbf24"),
  palette("matrix-vert", "Matrix Vert", "#22c55e", "#16a34a", "#052e16"),
  palette("glace-pale", "Glace Pâle", "#e0f2fe", "#bae6fd", "#7dd3fc"),
  palette("kivo-defaut", "KIVO (défaut)", "#67e8f9", "#0ea5e9", "#0891b2"),
]);

/** The effect of that id; an unknown id gives the first ("fondu"). */
export function effetDe(id) {
  return EFFETS_TRANSITION.find((e) => e.id === id) ?? EFFETS_TRANSITION[0];
}

/** The palette of that id; an unknown id gives the first ("cyberpunk"). */
export function paletteDe(id) {
  return PALETTES_TRANSITION.find((p) => p.id === id) ?? PALETTES_TRANSITION[0];
}

// Each effect layer's animation: delay and fill mode come from two custom
// properties, so the exit layer (delayed, held at both ends) reaches the
// curtain's panels too.
const animation = (nom, duree, courbe) =>
  `animation: ${nom} ${duree}ms ${courbe} 1; animation-delay: var(--transition-delai, 0ms); ` +
  "animation-fill-mode: var(--transition-remplissage, forwards);";

// Each effect in two parts. The look (`dessin`: colours, geometry, resting
// transform) depends on effect and palette only, so switch after switch the
// layers keep the same painted content and the engine only restarts an
// opacity, transform or clip animation on the compositor; repainting two
// full-canvas gradients at every switch is what made a switch during a
// transition late. The motion (`mouvement`) exists twice, as two identical
// keyframes under two names ("a" and "b"): a transition takes the other
// name than the one before it, and a new animation name starts the effect
// from its first frame. The style text thus stays the same from switch to
// switch: a changed style sheet (new keyframes at every switch) made the
// engine recompute the style of the whole page on the switch's frame.
const DESSINS = {
  fondu: {
    dessin: (d, { c1, c2 }) =>
      `.${d} { background: radial-gradient(ellipse at 50% 50%, transparent 0%, transparent 35%, ${c1}cc 75%, ${c2}ee 100%); }`,
    mouvement: (cl, k) =>
      `.${cl} { ${animation(k, 600, "cubic-bezier(0.45, 0, 0.55, 1)")} }\n` +
      `@keyframes ${k} { 0% { opacity: 0; } 45% { opacity: 1; } 55% { opacity: 1; } 100% { opacity: 0; } }`,
  },
  balayage: {
    dessin: (d, { c1, c2 }) => `.${d} { background: linear-gradient(90deg, transparent, ${c1}, ${c2}, ${c1}, transparent); }`,
    mouvement: (cl, k) =>
      `.${cl} { ${animation(k, 700, "cubic-bezier(0.4, 0, 0.2, 1)")} }\n` +
      `@keyframes ${k} { 0% { transform: translateX(-100%); opacity: 0.9; } 50% { transform: translateX(0%); opacity: 1; } ` +
      "100% { transform: translateX(100%); opacity: 0; } }",
  },
  rideau: {
    dessin: (d, { c1, c2 }) =>
      `.${d} { background: transparent; }\n` +
      `.${d}::before, .${d}::after { content: ""; position: absolute; top: 0; bottom: 0; width: 50%; ` +
      `background: linear-gradient(180deg, ${c1}, ${c2}); box-shadow: 0 0 40px ${c1}66; }\n` +
      `.${d}::before { left: 0; transform: translateX(-100%); }\n` +
      `.${d}::after { right: 0; transform: translateX(100%); }`,
    mouvement: (cl, _k, s) => {
      const g = `transition-rideau-g-${s}`;
      const d = `transition-rideau-d-${s}`;
      return (
        `.${cl}::before { ${animation(g, 800, "ease-in-out")} }\n` +
        `.${cl}::after { ${animation(d, 800, "ease-in-out")} }\n` +
        `@keyframes ${g} { 0% { transform: translateX(-100%); } 45% { transform: translateX(0); } 55% { transform: translateX(0); } 100% { transform: translateX(-100%); } }\n` +
        `@keyframes ${d} { 0% { transform: translateX(100%); } 45% { transform: translateX(0); } 55% { transform: translateX(0); } 100% { transform: translateX(100%); } }`
      );
    },
  },
  flash: {
    dessin: (d, { c1, c2 }) => `.${d} { background: radial-gradient(circle, ${c1}, ${c2}); }`,
    mouvement: (cl, k) =>
      `.${cl} { ${animation(k, 400, "ease-out")} }\n` + `@keyframes ${k} { 0% { opacity: 0; } 20% { opacity: 1; } 100% { opacity: 0; } }`,
  },
  vortex: {
    dessin: (d, { c1, c2, c3 }) =>
      `.${d} { background: radial-gradient(circle at 50% 50%, ${c1}, ${c2} 60%, ${c3}00 70%); clip-path: circle(0% at 50% 50%); }`,
    mouvement: (cl, k) =>
      `.${cl} { ${animation(k, 900, "cubic-bezier(0.4, 0, 0.2, 1)")} }\n` +
      `@keyframes ${k} { 0% { clip-path: circle(0% at 50% 50%); opacity: 0.95; } 50% { clip-path: circle(75% at 50% 50%); opacity: 1; } ` +
      "100% { clip-path: circle(150% at 50% 50%); opacity: 0; } }",
  },
  lignes: {
    dessin: (d, { c1, c2 }) =>
      `.${d} { width: 200%; background: repeating-linear-gradient(90deg, transparent 0px, transparent 40px, ${c1}22 40px, ${c1}22 42px, ` +
      `transparent 42px, transparent 80px, ${c2}33 80px, ${c2}33 84px); }`,
    mouvement: (cl, k) =>
      `.${cl} { ${animation(k, 650, "linear")} }\n` +
      `@keyframes ${k} { 0% { transform: translateX(-50%); opacity: 0; } 30% { opacity: 1; } 100% { transform: translateX(0%); opacity: 0; } }`,
  },
};

const PARITES = ["a", "b"];

/**
 * The effect `effetId` in palette `paletteId`, in its motion `parite` (0 or
 * 1, alternated from one transition to the next): `classe` starts that
 * motion's keyframes, `css` holds both motions of the effect (the same text
 * for either parity), `dessin` is its look, the same for every transition
 * of that effect and palette. A layer takes both classes. Any other effect
 * is drawn as "fondu".
 * @returns {{ classe: string, css: string, dessin: { classe: string, css: string } }}
 */
export function styleEffet(effetId, paletteId, parite = 0) {
  const e = effetDe(effetId).id;
  const p = paletteDe(paletteId);
  const classeDessin = `transition-dessin-${e}-${p.id}`;
  const classeDe = (s) => `transition-overlay-${e}-${s}`;
  return {
    classe: classeDe(PARITES[parite === 1 ? 1 : 0]),
    css: PARITES.map((s) => DESSINS[e].mouvement(classeDe(s), `transition-${e}-${s}`, s)).join("\n"),
    dessin: { classe: classeDessin, css: DESSINS[e].dessin(classeDessin, p) },
  };
}
