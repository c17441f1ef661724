// Frame drawings put in place from one parsed copy per distinct drawing. A
// broadcast snapshot that changes the widgets' frame redraws every widget at
// once, and those frames are the same drawing but for their ids: 50 widgets
// in one style cost 50 generations and 50 parses of the same markup. Here a
// drawing (style, variant, size, colours, stroke, animation, and whether it
// moves by CSS animations or SVG animation elements) is generated
// and parsed once, with stand-ins where the idCadre and the instance's mark
// go; each instance clones it and writes its own sanitised idCadre and mark
// back in. A style whose drawing reads a seed from the idCadre (a scatter)
// draws each idCadre its own way: those are generated for each instance.
//
// Either way the nodes are those that parsing balisageCadre() with the
// instance's own inputs and mark would give, and the keyframes their CSS
// animations name are on the page.
import { balisageCadre, cadresParCompositeur, texteId } from "./cadres.js";
import { assainirId, avecReglesDeclarees, declarerRegle, grainesLues } from "./kit.js";

// Stand-ins: id characters only (the id writer keeps them as they are), and
// a pattern no drawing writes otherwise.
const JETON_ID = "zqIdCadreq7";
const JETON_MARQUE = "zqMarqueq7";
const JETONS = /zqIdCadreq7|zqMarqueq7/g;

// Distinct drawings kept: the gallery's thumbnails, a few widget frames and
// the canvas frame. The least recently used goes first.
const MODELES_MAX = 64;
const modeles = new Map(); // key -> {fragment, reecritures, regles} | SEME
const SEME = "seme";

const ENTREES = ["style", "variante", "largeur", "hauteur", "couleur", "couleurFin", "strokeWidth", "animationBordure", "compositeur"];

const primitif = (v) => v === null || v === undefined || ["string", "number", "boolean"].includes(typeof v);

// Typed, so 4 and "4" (or NaN and "NaN") stay apart.
const cleDe = (entrees) => JSON.stringify(ENTREES.map((k) => `${typeof entrees[k]}:${String(entrees[k])}`));

/** Elements and texts of `racine`, in document order. */
function noeudsDe(racine, doc) {
  const parcours = doc.createTreeWalker(racine, 0x1 | 0x4); // elements, texts
  const noeuds = [];
  for (let n = parcours.nextNode(); n; n = parcours.nextNode()) noeuds.push(n);
  return noeuds;
}

function analyser(texte, doc) {
  const t = doc.createElement("template");
  t.innerHTML = texte;
  return t.content;
}

/** The parsed drawing and, for each node holding a stand-in, where and what to write back. */
function modeleDe(texte, regles, doc) {
  const fragment = doc.importNode(analyser(texte, doc), true);
  const reecritures = [];
  noeudsDe(fragment, doc).forEach((n, i) => {
    if (n.nodeType === 3) {
      if (n.data.search(JETONS) >= 0) reecritures.push([i, null, null, n.data]);
      return;
    }
    for (const a of n.attributes) if (a.value.search(JETONS) >= 0) reecritures.push([i, a.namespaceURI, a.name, a.value]);
  });
  return { fragment, reecritures, regles };
}

function garder(cle, valeur) {
  modeles.delete(cle);
  modeles.set(cle, valeur);
  while (modeles.size > MODELES_MAX) modeles.delete(modeles.keys().next().value);
}

function exemplaire(modele, id, marque, doc) {
  for (const [nom, regle] of modele.regles) declarerRegle(nom, regle);
  const copie = modele.fragment.cloneNode(true);
  if (modele.reecritures.length) {
    const noeuds = noeudsDe(copie, doc);
    const valeurs = { [JETON_ID]: assainirId(id), [JETON_MARQUE]: assainirId(marque) };
    for (const [i, ns, nom, valeur] of modele.reecritures) {
      const v = valeur.replace(JETONS, (j) => valeurs[j]);
      if (nom === null) noeuds[i].data = v;
      else noeuds[i].setAttributeNS(ns, nom, v);
    }
  }
  return [...copie.childNodes];
}

/**
 * The nodes of one instance's frame drawing (CadreSVG's inputs, its
 * page-unique mark), ready to be inserted into `doc`. `unique`: a drawing
 * likely seen once (a resize step), copied when a copy is kept, else drawn
 * as it is and not kept.
 */
export function noeudsCadre(donnees, marque, doc = globalThis.document, { unique = false } = {}) {
  // The form as balisageCadre() would take it: the page's unless given.
  const entrees = { ...donnees, compositeur: donnees.compositeur === undefined ? cadresParCompositeur() : donnees.compositeur === true };
  const id = texteId(entrees.idCadre);
  const direct = () => [...analyser(balisageCadre({ ...entrees, marque }), doc).childNodes];
  // Without a mark or an idCadre of its own, or with inputs no key can hold
  // (a hostile record): drawn as it is.
  if (!marque || !id || !ENTREES.every((k) => primitif(entrees[k]))) return direct();
  const cle = cleDe(entrees);
  let modele = modeles.get(cle);
  // A scatter, or a drawing seen once that no copy holds yet: drawn as it is.
  if (modele === SEME || (unique && !modele)) return direct();
  if (!modele) {
    const avant = grainesLues();
    const [texte, regles] = avecReglesDeclarees(() => balisageCadre({ ...entrees, idCadre: JETON_ID, marque: JETON_MARQUE }));
    if (grainesLues() !== avant) {
      garder(cle, SEME);
      return direct();
    }
    modele = modeleDe(texte, regles, doc);
  }
  garder(cle, modele);
  return exemplaire(modele, id, marque, doc);
}

/** Forgets every kept drawing (tests). */
export function oublierModeles() {
  modeles.clear();
}
