// Where the 1920 x 1080 stage of the scene canvas is drawn in the viewport,
// so that the mascot's layer lands its ghost exactly on the widget's place,
// whatever the window's size. Identity when no canvas is shown.

export const IDENTITE = Object.freeze({ canvasScale: 1, offsetX: 0, offsetY: 0 });

export function placementCanvas(doc = globalThis.document) {
  const scene = doc?.querySelector?.(".canvas-1920");
  if (!scene) return IDENTITE;
  const r = scene.getBoundingClientRect();
  const echelle = r.width / 1920;
  if (!Number.isFinite(echelle) || echelle <= 0 || !Number.isFinite(r.left) || !Number.isFinite(r.top)) return IDENTITE;
  return { canvasScale: echelle, offsetX: r.left, offsetY: r.top };
}
