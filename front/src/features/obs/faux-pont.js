// The OBS cards' tests on the connection cards' bridge double
// (connexions/pont-factice.js), with answers given as values or functions
// (a thrown text is the command's rejection) and vault records as texts:
//   vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());
import { creerPontFactice, moduleCoquille } from "../connexions/pont-factice.js";

const ref = { courant: creerPontFactice() };

const enFonction = (v) => (typeof v === "function" ? v : () => v);

export const pont = {
  /** Sets a command's answer: pont.reponses.obs_lister_scenes = {...} */
  reponses: new Proxy(
    {},
    {
      set(_, nom, valeur) {
        ref.courant.commandes[nom] = enFonction(valeur);
        return true;
      },
    },
  ),
  get magasin() {
    return ref.courant.magasin;
  },
  /** Vault records as texts; `sauve` reads what the last save wrote. */
  coffre: {
    get: (cle) => {
      const o = ref.courant.coffre.enregistrements.get(cle);
      return o === undefined ? undefined : new TextDecoder().decode(o);
    },
    set: (cle, texte) => ref.courant.coffre.enregistrements.set(cle, new TextEncoder().encode(texte)),
    sauve: (cle) => ref.courant.texteCoffre(cle),
  },
  /** A text every vault operation then fails with. */
  set echecCoffre(texte) {
    ref.courant.coffre.echec = texte;
  },
};

/** A fresh bridge; commands without an answer reject as unavailable. */
export function reinitialiserPont(reponses = {}) {
  ref.courant = creerPontFactice(Object.fromEntries(Object.entries(reponses).map(([nom, v]) => [nom, enFonction(v)])));
}

export const appelsDe = (nom) => ref.courant.appelsDe(nom);

export function coquilleFactice() {
  return moduleCoquille(ref);
}
