// Throttle with a trailing push: a change at least T ms after the last push
// goes out at once; changes closer than that collapse into one push armed
// for the end of the window, so the last state of a burst always leaves.

/**
 * @param {number} T window in milliseconds
 * @param {() => void} pousser the push
 * @returns {{ signaler: () => void, annuler: () => void }}
 */
export function creerLimiteur(T, pousser) {
  let dernier = 0; // time of the last throttled push
  let minuteur = null;

  function annuler() {
    if (minuteur !== null) clearTimeout(minuteur);
    minuteur = null;
  }

  function signaler() {
    const t = Date.now();
    if (t - dernier >= T) {
      annuler();
      dernier = t;
      pousser();
      return;
    }
    annuler();
    minuteur = setTimeout(() => {
      minuteur = null;
      dernier = Date.now();
      pousser();
    }, T - (t - dernier));
  }

  return { signaler, annuler };
}
