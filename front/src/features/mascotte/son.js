// The delivery chime, through one audio context for the whole page. The
// context is made (or resumed) inside the user's click, so that the webview's
// autoplay rule lets the chime play at the landing, 1150 ms later.

let contexte = null;

function contexteAudio() {
  if (contexte) return contexte;
  const Classe = globalThis.AudioContext ?? globalThis.webkitAudioContext;
  if (typeof Classe !== "function") return null;
  try {
    contexte = new Classe();
  } catch {
    contexte = null;
  }
  return contexte;
}

export function preparerAudio() {
  const c = contexteAudio();
  if (c?.state === "suspended") {
    try {
      Promise.resolve(c.resume()).catch(() => {});
    } catch {
      // a refused resume only costs the sound
    }
  }
  return c;
}

export const TONS_CARILLON = Object.freeze([
  Object.freeze({ decalage: 0, frequence: 520, forme: "sine" }),
  Object.freeze({ decalage: 0.055, frequence: 780, forme: "sine" }),
  Object.freeze({ decalage: 0.11, frequence: 1040, forme: "triangle" }),
]);
const DUREE_TON = 0.22;
const GAIN_CRETE = 0.12;
const GAIN_MIN = 0.0001;

/** Three short rising tones; nothing without audio support. */
export function jouerCarillon() {
  const c = preparerAudio();
  if (!c) return;
  try {
    const t0 = c.currentTime;
    for (const ton of TONS_CARILLON) {
      const debut = t0 + ton.decalage;
      const fin = debut + DUREE_TON;
      const osc = c.createOscillator();
      const gain = c.createGain();
      osc.type = ton.forme;
      osc.frequency.setValueAtTime(ton.frequence, debut);
      gain.gain.setValueAtTime(GAIN_MIN, debut);
      gain.gain.exponentialRampToValueAtTime(GAIN_CRETE, debut + Math.min(0.02, DUREE_TON * 0.3));
      gain.gain.exponentialRampToValueAtTime(GAIN_MIN, fin);
      osc.connect(gain);
      gain.connect(c.destination);
      osc.start(debut);
      osc.stop(fin + 0.02);
    }
  } catch (e) {
    console.warn("[Brask] Son de livraison impossible :", e);
  }
}

export function _reinitialiserPourTests() {
  contexte = null;
}
