// Where the mascot stands during a delivery, from the time spent in each
// phase (wall clock, so the flight does not depend on the frame rate).
// Canvas pixels of the 1920 x 1080 stage; the mascot is placed by its left
// edge and its vertical centre.

export const DUREE_ARRIVEE_MS = 1150;
export const DUREE_DEPOT_MS = 650;
export const DUREE_DEPART_MS = 800;
export const PERIODE_TREMBLEMENT_MS = 40;
export const LARGEUR_MASCOTTE = 182;

/** The mascot's resting point: its centre on the ghost's left edge, at the ghost's mid-height. */
export function pointDepot(x, y, hauteur) {
  return { X: x - LARGEUR_MASCOTTE / 2, Y: y + hauteur * 0.5 };
}

const borne = (u) => Math.min(Math.max(u, 0), 1);

/** Flight in: eased from off the left edge, a small arc, a swell before landing. */
export function positionArrivee(X, Y, ecouleMs) {
  const u = borne(ecouleMs / DUREE_ARRIVEE_MS);
  return {
    gauche: -200 + (X + 200) * (1 - (1 - u) ** 3),
    centre: Y - 42 * Math.sin(Math.PI * u),
    echelle: u > 0.8 ? 1 + 0.1 * Math.sin((Math.PI * (u - 0.8)) / 0.2) : 1,
  };
}

/** Flight off, accelerating towards the left. */
export function positionDepart(X, Y, ecouleMs) {
  const u = borne(ecouleMs / DUREE_DEPART_MS);
  return { gauche: X + (-400 - X) * u * u, centre: Y - 34 * Math.sin(Math.PI * u), echelle: 1 };
}

/** One jitter draw: offsets within ±10 px and a tilt within ±12.5°. */
export function tremblement(aleatoire = Math.random) {
  return { dx: aleatoire() * 20 - 10, dy: aleatoire() * 20 - 10, rotation: aleatoire() * 25 - 12.5 };
}
