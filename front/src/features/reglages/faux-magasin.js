// Test double of the process's settings store, for the tests that mock
// lib/coquille.js: one shared in-memory content, a "disk" copy written by
// save(), a journal of operations, and switches to make reads or writes fail.
export function creerFauxMagasin(contenuInitial = {}) {
  const etat = {
    memoire: structuredClone(contenuInitial),
    disque: structuredClone(contenuInitial),
    journal: [],
    echecOuverture: null,
    echecLecture: null,
    echecSauvegarde: null,
  };
  const echouer = (e) => {
    if (e) throw e;
  };
  const poignee = {
    get: async (cle) => {
      etat.journal.push(["get", cle]);
      echouer(etat.echecLecture);
      return Object.hasOwn(etat.memoire, cle) ? structuredClone(etat.memoire[cle]) : undefined;
    },
    entries: async () => {
      etat.journal.push(["entries"]);
      echouer(etat.echecLecture);
      return structuredClone(Object.entries(etat.memoire));
    },
    set: async (cle, valeur) => {
      etat.journal.push(["set", cle, valeur]);
      etat.memoire[cle] = structuredClone(valeur);
    },
    delete: async (cle) => {
      etat.journal.push(["delete", cle]);
      const avait = Object.hasOwn(etat.memoire, cle);
      delete etat.memoire[cle];
      return avait;
    },
    save: async () => {
      etat.journal.push(["save"]);
      echouer(etat.echecSauvegarde);
      etat.disque = structuredClone(etat.memoire);
    },
  };
  etat.chargerMagasin = async (fichier) => {
    etat.journal.push(["ouvrir", fichier]);
    echouer(etat.echecOuverture);
    return poignee;
  };
  etat.ecritures = () => etat.journal.filter(([op]) => op === "set" || op === "save");
  // Holds the next opening of the store until the returned function is
  // called: a store slow to answer, for load-order and queued-save cases.
  etat.retenirProchaineOuverture = () => {
    let liberer;
    const retenue = new Promise((r) => (liberer = r));
    const ouvrir = etat.chargerMagasin;
    etat.chargerMagasin = async (fichier) => {
      etat.chargerMagasin = ouvrir;
      await retenue;
      return ouvrir(fichier);
    };
    return () => liberer();
  };
  return etat;
}
