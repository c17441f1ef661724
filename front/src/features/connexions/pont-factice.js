// Test double of lib/coquille.js for the OBS store and the connection cards:
// commands answered by a table of handlers (journal of every call), events
// emitted by the test, the settings store (reglages/faux-magasin.js) and an
// in-memory vault. Use it from a vi.mock factory:
//
//   const pont = vi.hoisted(() => ({ courant: null }));
//   vi.mock("../../lib/coquille.js", async () => (await import("../connexions/pont-factice.js")).moduleCoquille(pont));
//   beforeEach(() => { pont.courant = creerPontFactice({ obs_connecter: () => null }); });
import { creerFauxMagasin } from "../reglages/faux-magasin.js";

export const PREFIXE_COFFRE_INDECHIFFRABLE = "Coffre indéchiffrable";

export function creerPontFactice(commandes = {}, { reglages = {} } = {}) {
  const pont = {
    commandes: { ...commandes },
    appels: [],
    ecouteurs: new Map(),
    magasin: creerFauxMagasin(reglages),
    coffre: { enregistrements: new Map(), sauve: new Map(), echec: null, motDePasse: null },
  };
  pont.invoke = async (nom, args = {}) => {
    pont.appels.push([nom, args]);
    const h = pont.commandes[nom];
    if (!h) throw `Commande « ${nom} » pas encore disponible`;
    const r = await h(args);
    return r === undefined ? null : r;
  };
  /** The arguments of every call of `nom`, in order. */
  pont.appelsDe = (nom) => pont.appels.filter(([n]) => n === nom).map(([, a]) => a);
  pont.emettre = (nom, charge) => {
    for (const cb of [...(pont.ecouteurs.get(nom) ?? [])]) cb(charge, nom);
  };
  pont.listen = (nom, cb) => {
    if (!pont.ecouteurs.has(nom)) pont.ecouteurs.set(nom, new Set());
    const rappel = (c, n) => cb(c, n);
    pont.ecouteurs.get(nom).add(rappel);
    return () => pont.ecouteurs.get(nom)?.delete(rappel);
  };
  pont.nombreEcouteurs = () => [...pont.ecouteurs.values()].reduce((n, s) => n + s.size, 0);
  const c = pont.coffre;
  const garde = () => {
    if (c.echec) throw c.echec;
  };
  const client = {
    nom: "twitch_client",
    store: {
      get: async (cle) => (garde(), c.enregistrements.has(cle) ? new Uint8Array(c.enregistrements.get(cle)) : null),
      insert: async (cle, octets) => {
        garde();
        c.enregistrements.set(cle, new Uint8Array(octets));
      },
      remove: async (cle) => (garde(), c.enregistrements.delete(cle)),
    },
  };
  pont.vault = {
    ouvrirCoffre: async (motDePasse) => {
      garde();
      c.motDePasse = motDePasse;
      return {
        chargerClient: async () => client,
        creerClient: async () => client,
        sauvegarder: async () => {
          garde();
          c.sauve = new Map(c.enregistrements);
        },
      };
    },
  };
  /** The saved vault record as text, or null. */
  pont.texteCoffre = (cle) => (c.sauve.has(cle) ? new TextDecoder().decode(c.sauve.get(cle)) : null);
  pont.commandes.twitch_obtenir_cle_coffre ??= () => "cle-coffre-de-test";
  return pont;
}

function texteErreur(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string" && e.message !== "") return e.message;
  return String(e);
}

/** The mocked module; `ref.courant` is the bridge of the running test. */
export function moduleCoquille(ref) {
  return {
    PREFIXE_COFFRE_INDECHIFFRABLE,
    texteErreur,
    genreErreur: (e) => (e && typeof e === "object" && typeof e.genre === "string" ? e.genre : "ordinaire"),
    coffreIndechiffrable: (e) => texteErreur(e).startsWith(PREFIXE_COFFRE_INDECHIFFRABLE),
    dansCoquille: () => true,
    invoke: (...a) => ref.courant.invoke(...a),
    listen: (...a) => ref.courant.listen(...a),
    chargerMagasin: (...a) => ref.courant.magasin.chargerMagasin(...a),
    vault: { ouvrirCoffre: (...a) => ref.courant.vault.ouvrirCoffre(...a) },
  };
}
