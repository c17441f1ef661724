// A frame drawing brought in place to its next state. A resize step draws
// the whole drawing anew (some 300 elements for a town), where between two
// close sizes most elements keep their tag and most of their attributes.
// Inserting the new drawing makes the page style, paint and layer every one
// of its elements again and restarts its animations; patching the drawing
// in place touches only the elements whose attributes changed, and its
// animations go on.
//
// Children are paired in order: an element meets the element of the same
// tag at its place (patched), anything else at that place is replaced, and
// the remainder is added or removed at the end. Once done, the node in
// place serialises as the new one does.

// A CSS animation starts when its declaration appears: one written anew in
// a kept drawing would start now, where a fresh drawing's are set on the
// page's clock when inserted. The patch names the elements it wrote an
// animation into (a new declaration, or a node brought in holding one), for
// the page's clock to set them as it sets a fresh drawing's (horloge.js).
const ANIME = /animation/;
const SELECTEUR_ANIME = '[style*="animation"]';

function animesDe(n, relancees) {
  if (n.nodeType !== 1) return;
  if (n.matches(SELECTEUR_ANIME)) relancees.push(n);
  for (const e of n.querySelectorAll(SELECTEUR_ANIME)) relancees.push(e);
}

const memeGenre = (a, b) =>
  a.nodeType === b.nodeType && (a.nodeType !== 1 || (a.localName === b.localName && a.namespaceURI === b.namespaceURI));

// The patch is planned in one pass over both drawings, then written.
const VALEUR = 0; // [VALEUR, element in place, new value, attribute's qualified name]
const ATTRIBUTS = 1; // [ATTRIBUTS, element in place, new element]: the whole list again
const TEXTE = 2; // [TEXTE, node in place, new text]
const AJOUT = 3; // [AJOUT, parent in place, new node]
const REMPLACE = 4; // [REMPLACE, node in place, new node]
const RETRAIT = 5; // [RETRAIT, node in place]

const animation = (v) => v !== null && ANIME.test(v);

// Attributes by their names (qualified, as the parser wrote them): reading
// el.attributes makes an Attr node for each, three times dearer in Chromium.
function planAttributs(a, b, plan, relancees) {
  const avant = a.getAttributeNames();
  const apres = b.getAttributeNames();
  let memesNoms = avant.length === apres.length;
  for (let i = 0; memesNoms && i < apres.length; i++) memesNoms = avant[i] === apres[i];
  if (memesNoms) {
    // Only the values that changed: the others leave the element's style as it is.
    for (const nom of apres) {
      const v = b.getAttribute(nom);
      if (a.getAttribute(nom) === v) continue;
      if (nom === "style" && animation(v)) relancees.push(a);
      plan.push([VALEUR, a, v, nom]);
    }
    return;
  }
  // Another list of attributes: written again in the new one's order, so the
  // element serialises as the new one does.
  if (animation(b.getAttribute("style"))) relancees.push(a);
  plan.push([ATTRIBUTS, a, b]);
}

function planifier(a, b, plan, relancees) {
  if (a.nodeType !== 1) {
    if (a.nodeValue !== b.nodeValue) plan.push([TEXTE, a, b.nodeValue]);
    return;
  }
  planAttributs(a, b, plan, relancees);
  let x = a.firstChild;
  for (let y = b.firstChild; y; y = y.nextSibling) {
    if (x && memeGenre(x, y)) planifier(x, y, plan, relancees);
    else {
      animesDe(y, relancees);
      plan.push(x ? [REMPLACE, x, y] : [AJOUT, a, y]);
    }
    x = x?.nextSibling ?? null;
  }
  for (; x; x = x.nextSibling) plan.push([RETRAIT, x]);
}

function ecrire(plan) {
  for (const [op, n, v, nom] of plan) {
    if (op === VALEUR) n.setAttribute(nom, v);
    else if (op === TEXTE) n.nodeValue = v;
    else if (op === AJOUT) n.appendChild(v);
    else if (op === REMPLACE) n.replaceWith(v);
    else if (op === RETRAIT) n.remove();
    else {
      while (n.attributes.length) n.removeAttributeNode(n.attributes[0]);
      for (const at of v.attributes) n.setAttributeNS(at.namespaceURI, at.name, at.value);
    }
  }
}

/**
 * Patches `place` (a node of the page) until it equals `neuf` (the drawing
 * for the same place, not in the page; it gives its nodes up). False, with
 * nothing touched, when they are not of one kind. The elements, now in
 * place, into which the patch wrote a CSS animation are added to `relancees`.
 */
export function morpher(place, neuf, relancees = []) {
  if (!place || !neuf || !memeGenre(place, neuf)) return false;
  const plan = [];
  planifier(place, neuf, plan, relancees);
  ecrire(plan);
  return true;
}
