// The dashboard learns the broadcast server's media address at start-up;
// the editor, the snapshots and the music engine build media addresses from
// it. While the server does not run yet the answer is null: it is asked
// again every few seconds until an address comes.
import { dansCoquille, invoke } from "../../lib/coquille.js";
import { urlBaseMedias } from "./snapshot.js";

export const DELAI_NOUVEL_ESSAI_MS = 3000;

let minuteur = null;
let generation = 0;

/** Stops asking again (teardown). */
export function arreterChargementUrlMedias() {
  generation++;
  if (minuteur !== null) clearTimeout(minuteur);
  minuteur = null;
}

/**
 * Asks the process for the `/medias` base address and stores it (null on
 * failure), asking again while it is null. Resolves after the first answer
 * with the function that stops the new attempts.
 */
export async function chargerUrlMedias({ demander, delai = DELAI_NOUVEL_ESSAI_MS } = {}) {
  arreterChargementUrlMedias();
  // Outside the application (a page opened in a browser) there is no server to ask.
  if (!demander && !dansCoquille()) {
    urlBaseMedias.set(null);
    return arreterChargementUrlMedias;
  }
  demander ??= () => invoke("url_medias");
  const moi = generation;
  const essayer = async () => {
    minuteur = null;
    let url = null;
    try {
      const v = await demander();
      console.info("[Médias] url_medias reçu :", v);
      url = typeof v === "string" && v !== "" ? v : null;
    } catch (e) {
      console.error("[Médias] Impossible de récupérer url_medias :", e);
    }
    if (moi !== generation) return;
    urlBaseMedias.set(url);
    if (url === null) minuteur = setTimeout(essayer, delai);
  };
  await essayer();
  return arreterChargementUrlMedias;
}
