// The window-to-window route of an overlay: in the dashboard every value of
// `source` goes out as the window event `evenement` (shaped by `forme`); in
// the preview window (the broadcast role) the event's payload is handed to
// `recevoir`. Either side's failures are ignored: the overlays push of the
// broadcast server carries the same value to every page anyway.
import { dansCoquille, emit, listen } from "../../lib/coquille.js";
import { modeDiffusion } from "./mode.js";

/** Starts the route; returns its stop, or undefined when there is nothing to stop. */
export function synchroniserEntreFenetres({ evenement, source, recevoir, forme = (v) => v, diffusion = modeDiffusion }) {
  if (diffusion) {
    if (!dansCoquille()) return undefined;
    try {
      return listen(evenement, recevoir);
    } catch {
      return undefined;
    }
  }
  return source.subscribe((v) => {
    try {
      Promise.resolve(emit(evenement, forme(v))).catch(() => {});
    } catch {
      // outside the application
    }
  });
}
