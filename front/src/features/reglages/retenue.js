// Holding this page's writes to the settings store and the vault while the
// full reset erases them: a write asked meanwhile waits; afterwards the held
// writes are either dropped (the data is gone and the dashboard restarts) or
// run in the order they were asked (the reset failed, nothing may be lost).
let retenues = null; // [{ f, resolve, reject }] while held

/** Starts holding the writes (no-op when already held). */
export function retenirEcritures() {
  retenues ??= [];
}

export function ecrituresRetenues() {
  return retenues !== null;
}

/** Runs `f` now, or holds it; a dropped write resolves to undefined without running. */
export function apresRetenue(f) {
  if (retenues === null) return f();
  return new Promise((resolve, reject) => retenues.push({ f, resolve, reject }));
}

/**
 * Ends the hold: with `ecrire` the held writes run one after the other in
 * their order, otherwise they are dropped. Resolves once they have settled.
 */
export async function lacherEcritures({ ecrire }) {
  const liste = retenues ?? [];
  retenues = null;
  for (const { f, resolve, reject } of liste) {
    if (!ecrire) {
      resolve(undefined);
      continue;
    }
    try {
      resolve(await f());
    } catch (e) {
      reject(e);
    }
  }
}

export function _reinitialiserPourTests() {
  retenues = null;
}
