// A thumbnail as OBS returned it (GetSourceScreenshot) made into an image
// address: OBS 29 sends a data URL, some versions bare Base64.

/** The image address of a thumbnail text, or null when there is none. */
export function urlMiniature(miniature) {
  if (typeof miniature !== "string" || miniature === "") return null;
  return miniature.startsWith("data:") ? miniature : `data:image/png;base64,${miniature}`;
}
