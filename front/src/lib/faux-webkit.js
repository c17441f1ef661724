// Test double of WebKit's script message handler "kivo", for the bridge
// module's tests: the page posts one JSON text per call (or one batch of
// calls made within one task), and `repondre(cmd, args)` answers with a
// value or throws to refuse the way WebKit does (an Error whose message is
// the text). A batch is answered in its message's reply, each call as the
// shell would answer it alone.
import { vi } from "vitest";

const MARQUE = "\u001e";

async function entree(numero, repondre, message) {
  try {
    let v = await repondre(message.cmd, message.args);
    if (typeof v === "string" && v.startsWith(MARQUE)) v = JSON.parse(v.slice(1));
    return [numero, 0, v === undefined ? null : v];
  } catch (e) {
    return [numero, 1, e instanceof Error ? e.message : String(e)];
  }
}

export function fauxWebKit(repondre) {
  const postMessage = vi.fn((texte) => {
    try {
      const message = JSON.parse(texte);
      if (Array.isArray(message.lot)) {
        return Promise.all(message.lot.map((m, i) => entree(message.premier + i, repondre, m))).then(
          (entrees) => MARQUE + JSON.stringify(entrees),
        );
      }
      return Promise.resolve(repondre(message.cmd, message.args));
    } catch (e) {
      return Promise.reject(e instanceof Error ? e : new Error(String(e)));
    }
  });
  window.webkit = { messageHandlers: { kivo: { postMessage } } };
  return postMessage;
}

/** What the page posted, decoded, one entry per call (batches opened). */
export const messages = (post) =>
  post.mock.calls.flatMap(([texte]) => {
    const m = JSON.parse(texte);
    return Array.isArray(m.lot) ? m.lot : [m];
  });
