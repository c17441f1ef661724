// The dashboard learns the broadcast server's media address once at
// start-up; the editor and the snapshots build media addresses from it.
import { invoke } from "../../lib/coquille.js";
import { urlBaseMedias } from "./snapshot.js";

/** Asks the process for the `/medias` base address and stores it (null on failure). */
export async function chargerUrlMedias({ demander = () => invoke("url_medias") } = {}) {
  try {
    const url = await demander();
    urlBaseMedias.set(typeof url === "string" && url !== "" ? url : null);
  } catch (e) {
    console.warn("[Medias] Adresse des médias indisponible :", e);
    urlBaseMedias.set(null);
  }
}
