// Runs `f` once the page has drawn its next frame (an animation frame, then a
// task, so that the frame is painted before `f` takes the main thread), or on
// a timer where the page draws no frames. Returns the cancel function.
export function apresPremiereImage(f) {
  let image = null;
  let minuteur = null;
  const lancer = () => {
    minuteur = setTimeout(f, 0);
  };
  if (typeof requestAnimationFrame === "function") image = requestAnimationFrame(lancer);
  else lancer();
  return () => {
    if (image !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(image);
    if (minuteur !== null) clearTimeout(minuteur);
  };
}
