// One socket to the broadcast server's /costream relay, for either end of a
// co-stream (the dashboard's controller, the broadcast page's peer). The
// relay echoes every frame to every client, so each end reads only the
// frames meant for it. Frames sent with `garder` wait in a queue while the
// socket is closed or connecting and go out, in order, once it opens: a
// relay that blinks loses nothing the co-stream needs.
export const DELAI_REOUVERTURE_MS = 3000;
const OUVERT = 1; // WebSocket.OPEN

const texteDe = (e) => (typeof e === "string" ? e : e?.message || e?.name || "Error");

/**
 * @param {object} o
 * @param {() => Promise<string|null>|string|null} o.adresse the relay's address, or null (reason already logged)
 * @param {{init: string, connecte: string, erreur: string, invalide: string}} o.textes log lines
 * @param {(m: object) => void} o.surMessage one parsed frame {type, ...}
 * @param {() => void} [o.surOuverture]
 * @param {() => void} [o.surFermeture]
 * @param {() => boolean} o.doitRouvrir asked after a close (queued frames reopen it too)
 * @param {() => number} [o.delai] how long after a close, DELAI_REOUVERTURE_MS by default
 */
export function creerRelais({
  adresse,
  textes,
  surMessage,
  surOuverture = () => {},
  surFermeture = () => {},
  doitRouvrir,
  delai = () => DELAI_REOUVERTURE_MS,
}) {
  let ws = null;
  let attente = null;
  let minuteur = null;
  let arrete = false;
  const file = [];

  const ouvert = () => ws !== null && ws.readyState === OUVERT;

  function viderFile() {
    while (file.length > 0 && ouvert()) ws.send(file.shift());
  }

  function planifier() {
    clearTimeout(minuteur);
    minuteur = null;
    if (arrete) return;
    minuteur = setTimeout(() => {
      minuteur = null;
      if (!arrete && (file.length > 0 || doitRouvrir())) void ouvrir();
    }, delai());
  }

  function recevoir(ev) {
    let m;
    try {
      m = JSON.parse(ev.data);
      if (!m || typeof m !== "object" || typeof m.type !== "string") throw new TypeError("type absent");
    } catch (e) {
      console.warn(textes.invalide, texteDe(e));
      return;
    }
    try {
      surMessage(m);
    } catch (e) {
      console.warn(textes.invalide, texteDe(e));
    }
  }

  /** Opens the socket unless it is open or opening; resolves true once open, false when it failed. */
  function ouvrir() {
    arrete = false;
    if (ouvert()) return Promise.resolve(true);
    if (attente) return attente;
    attente = (async () => {
      const url = await adresse();
      if (url === null || arrete) return false;
      let s;
      try {
        s = new WebSocket(url);
      } catch (e) {
        console.warn(textes.init, texteDe(e));
        planifier();
        return false;
      }
      ws = s;
      return new Promise((fini) => {
        s.onopen = () => {
          if (ws !== s) return;
          console.info(textes.connecte);
          surOuverture();
          viderFile();
          fini(true);
        };
        s.onerror = () => {
          if (ws === s) console.error(textes.erreur, "connexion perdue");
        };
        s.onmessage = (ev) => {
          if (ws === s) recevoir(ev);
        };
        s.onclose = () => {
          if (ws !== s) return;
          ws = null;
          fini(false);
          surFermeture();
          planifier();
        };
      });
    })().finally(() => {
      attente = null;
    });
    return attente;
  }

  /**
   * Sends one frame now when the socket is open; otherwise, with `garder`,
   * queues it (and makes sure the socket is coming back). True when sent now.
   */
  function envoyer(message, { garder = false } = {}) {
    const texte = JSON.stringify(message);
    if (ouvert()) {
      ws.send(texte);
      return true;
    }
    if (!garder || arrete) return false;
    file.push(texte);
    if (attente === null && minuteur === null) void ouvrir();
    return false;
  }

  /** Closes for good: no reopening, the queue is dropped. */
  function fermer() {
    arrete = true;
    clearTimeout(minuteur);
    minuteur = null;
    file.length = 0;
    const s = ws;
    ws = null;
    if (s) {
      s.onclose = s.onmessage = s.onerror = s.onopen = null;
      try {
        s.close();
      } catch {
        // already closed
      }
    }
  }

  return { ouvrir, envoyer, fermer, ouvert, enAttente: () => file.length };
}
