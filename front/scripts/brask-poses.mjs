// Brask, the mascot, drawn here as SVG (a round courier bird with a parcel
// satchel); one drawing per pose, differing by expression, prop and colour.
// The build rasterises them into /brask/brask-{pose}.png (vite.config.js).

const CORPS = "#38bdf8";
const VENTRE = "#e0f2fe";
const CONTOUR = "#0c4a6e";

const yeux = {
  ouverts: `<circle cx="150" cy="118" r="13" fill="#fff" stroke="${CONTOUR}" stroke-width="4"/><circle cx="154" cy="120" r="6" fill="${CONTOUR}"/>
    <circle cx="200" cy="118" r="13" fill="#fff" stroke="${CONTOUR}" stroke-width="4"/><circle cx="204" cy="120" r="6" fill="${CONTOUR}"/>`,
  rieurs: `<path d="M138 120 q12 -14 24 0" fill="none" stroke="${CONTOUR}" stroke-width="6" stroke-linecap="round"/>
    <path d="M188 120 q12 -14 24 0" fill="none" stroke="${CONTOUR}" stroke-width="6" stroke-linecap="round"/>`,
  fermes: `<path d="M138 120 q12 10 24 0" fill="none" stroke="${CONTOUR}" stroke-width="6" stroke-linecap="round"/>
    <path d="M188 120 q12 10 24 0" fill="none" stroke="${CONTOUR}" stroke-width="6" stroke-linecap="round"/>`,
  croix: `<path d="M140 108 l20 20 M160 108 l-20 20 M190 108 l20 20 M210 108 l-20 20" stroke="${CONTOUR}" stroke-width="6" stroke-linecap="round"/>`,
};

const accessoires = {
  colis: `<g transform="rotate(-8 250 190)"><rect x="222" y="160" width="62" height="52" rx="6" fill="#f59e0b" stroke="#78350f" stroke-width="4"/>
    <path d="M222 184 h62 M253 160 v52" stroke="#78350f" stroke-width="4"/></g>`,
  etoile: `<path d="M262 54 l9 20 22 3 -16 15 4 22 -19 -11 -19 11 4 -22 -16 -15 22 -3z" fill="#facc15" stroke="#a16207" stroke-width="3"/>`,
  coeur: `<path d="M262 96 c-22 -16 -30 -36 -12 -44 c8 -4 14 2 12 8 c-2 -6 4 -12 12 -8 c18 8 10 28 -12 44z" fill="#f43f5e" stroke="#9f1239" stroke-width="3"/>`,
  eclair: `<path d="M270 40 l-24 46 h18 l-10 40 32 -54 h-18 l12 -32z" fill="#a78bfa" stroke="#5b21b6" stroke-width="3"/>`,
  point: `<circle cx="262" cy="70" r="16" fill="#ef4444" stroke="#fff" stroke-width="4"/>`,
  sablier: `<g stroke="#475569" stroke-width="4" fill="#e2e8f0"><path d="M248 48 h34 M248 112 h34"/><path d="M252 50 q13 30 0 60 h26 q-13 -30 0 -60z"/></g>`,
  zzz: `<text x="240" y="80" font-family="DejaVu Sans, sans-serif" font-weight="700" font-size="34" fill="#94a3b8">z<tspan dy="-14" font-size="26">z</tspan></text>`,
  alerte: `<path d="M262 40 l30 54 h-60z" fill="#f59e0b" stroke="#7c2d12" stroke-width="4" stroke-linejoin="round"/><path d="M262 58 v18" stroke="#7c2d12" stroke-width="6" stroke-linecap="round"/><circle cx="262" cy="86" r="3.5" fill="#7c2d12"/>`,
};

const POSES = {
  welcome: { yeux: "rieurs", accessoire: "coeur", aile: -40 },
  clip: { yeux: "ouverts", accessoire: "colis", aile: 10 },
  live: { yeux: "rieurs", accessoire: "point", aile: -20 },
  follow: { yeux: "rieurs", accessoire: "etoile", aile: -35 },
  raid: { yeux: "ouverts", accessoire: "eclair", aile: -50 },
  loading: { yeux: "ouverts", accessoire: "sablier", aile: 0 },
  offline: { yeux: "fermes", accessoire: "zzz", aile: 20 },
  error: { yeux: "croix", accessoire: "alerte", aile: 25 },
};

export const NOMS_POSES = Object.freeze(Object.keys(POSES));

/** The SVG text of one pose (320 x 280). */
export function svgPose(nom) {
  const p = POSES[nom];
  if (!p) throw new Error(`pose inconnue : ${nom}`);
  // The drop shadow is drawn in (0 8px 16px at the shown size): a CSS filter
  // on a moving picture costs the broadcast page frames.
  return `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="280" viewBox="0 0 320 280">
  <defs><filter id="ombre" x="-10%" y="-10%" width="120%" height="130%">
    <feGaussianBlur in="SourceAlpha" stdDeviation="14"/><feOffset dy="14" result="flou"/>
    <feFlood flood-color="#000" flood-opacity="0.4"/><feComposite in2="flou" operator="in"/>
    <feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge></filter></defs>
  <g filter="url(#ombre)">
  <ellipse cx="175" cy="262" rx="80" ry="10" fill="#000" opacity="0.18"/>
  <path d="M112 228 l-10 26 M138 232 l-4 26 M212 232 l4 26 M238 228 l10 26" stroke="#f59e0b" stroke-width="7" stroke-linecap="round"/>
  <path d="M70 150 q-40 -10 -56 20 q30 4 50 22z" fill="${CORPS}" stroke="${CONTOUR}" stroke-width="5" stroke-linejoin="round"/>
  <ellipse cx="175" cy="160" rx="105" ry="82" fill="${CORPS}" stroke="${CONTOUR}" stroke-width="6"/>
  <ellipse cx="180" cy="182" rx="62" ry="46" fill="${VENTRE}"/>
  <path d="M168 84 q8 -36 26 -26 q-4 14 -14 28z" fill="${CORPS}" stroke="${CONTOUR}" stroke-width="5" stroke-linejoin="round"/>
  <g transform="rotate(${p.aile} 110 160)"><path d="M110 150 q-50 10 -60 56 q40 -6 70 -30z" fill="#0ea5e9" stroke="${CONTOUR}" stroke-width="5" stroke-linejoin="round"/></g>
  ${yeux[p.yeux]}
  <path d="M166 138 q10 -6 20 0 l-10 14z" fill="#fb923c" stroke="#9a3412" stroke-width="3" stroke-linejoin="round"/>
  <path d="M112 96 q60 -40 128 0" fill="none" stroke="#0369a1" stroke-width="10" stroke-linecap="round"/>
  <rect x="150" y="74" width="54" height="22" rx="8" fill="#0369a1"/>
  ${accessoires[p.accessoire]}
  </g>
</svg>
`;
}
