// The budget of the dashboard's automatic chat answers: at most `max` in any
// window of `fenetreMs`, so that a burst of commands never gets the account
// held back by Twitch's chat limits (20 messages per 30 s for an account
// that is neither moderator nor broadcaster).
export const REPONSES_MAX = 20;
export const FENETRE_REPONSES_MS = 30_000;

export function creerBudgetReponses({ max = REPONSES_MAX, fenetreMs = FENETRE_REPONSES_MS, maintenant = Date.now } = {}) {
  const envois = [];
  return {
    /** True (and counted) when one more answer fits in the window. */
    accorder() {
      const t = maintenant();
      while (envois.length > 0 && t - envois[0] >= fenetreMs) envois.shift();
      if (envois.length >= max) return false;
      envois.push(t);
      return true;
    },
  };
}
