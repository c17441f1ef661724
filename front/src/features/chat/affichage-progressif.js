// What the chat widget draws, one animation frame at a time. The drawn rows
// follow the message list, but a frame adds at most a handful of new rows:
// a fast chat (a raid, a burst of a thousand lines) would otherwise build
// the whole visible tail anew at each change, in one long task that holds
// back the page's frames. Rows that cannot show any more (past the drawn
// tail) are skipped; a removed row goes at once; a changed record (an
// avatar that arrived) is taken as it is now. A list that moved on past
// every drawn row (a flood faster than the rows follow) is drawn from its
// tail's start, a few rows a frame too: drawing it whole would be the very
// long task this avoids. Only the widget's first draw takes the tail at once.

/** New rows a frame adds at most. */
export const NOUVELLES_PAR_IMAGE = 4;

/**
 * The next rows to draw, from those drawn now.
 * @param {object[]} affiches the rows drawn now (records with a `cle`)
 * @param {object[]} messages the message list
 * @param {number} limite how many rows the widget draws at most (Infinity: all)
 * @param {number} parImage new rows added at most
 * @returns {{ liste: object[], fini: boolean }} `fini` once `liste` is the list's tail
 */
export function prochainAffichage(affiches, messages, limite, parImage = NOUVELLES_PAR_IMAGE) {
  const debutCible = Math.max(0, messages.length - limite);
  const positions = new Map();
  messages.forEach((m, i) => positions.set(m.cle, i));
  const gardes = [];
  let derniere = -1;
  for (const m of affiches) {
    const i = positions.get(m.cle);
    if (i === undefined) continue;
    gardes.push(messages[i]);
    derniere = Math.max(derniere, i);
  }
  const nouveaux = messages.slice(Math.max(derniere + 1, debutCible));
  const suite = gardes.concat(nouveaux.length > parImage ? nouveaux.slice(0, parImage) : nouveaux);
  return { liste: suite.length > limite ? suite.slice(suite.length - limite) : suite, fini: nouveaux.length <= parImage };
}
