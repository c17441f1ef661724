// Test double of WebKit's script message handler "kivo", for the bridge
// module's tests: the page posts one JSON text per call, and `repondre(cmd,
// args)` answers with a value or throws to refuse the way WebKit does (an
// Error whose message is the text).
import { vi } from "vitest";

export function fauxWebKit(repondre) {
  const postMessage = vi.fn((texte) => {
    try {
      const message = JSON.parse(texte);
      return Promise.resolve(repondre(message.cmd, message.args));
    } catch (e) {
      return Promise.reject(e instanceof Error ? e : new Error(String(e)));
    }
  });
  window.webkit = { messageHandlers: { kivo: { postMessage } } };
  return postMessage;
}

/** What the page posted, decoded. */
export const messages = (post) => post.mock.calls.map(([texte]) => JSON.parse(texte));
