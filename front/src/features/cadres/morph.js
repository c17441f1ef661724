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
// page's clock when inserted. Those must stay exactly as they are.
const ANIME = /animation/;
const SELECTEUR_ANIME = '[style*="animation"]';

const animeParCss = (n) => n.nodeType === 1 && (n.matches(SELECTEUR_ANIME) || n.querySelector(SELECTEUR_ANIME) !== null);

const memeGenre = (a, b) =>
  a.nodeType === b.nodeType && (a.nodeType !== 1 || (a.localName === b.localName && a.namespaceURI === b.namespaceURI));

// The patch is planned in one pass over both drawings, then written: a
// drawing it cannot take is left untouched.
const VALEUR = 0; // [VALEUR, attribute in place, new value]
const ATTRIBUTS = 1; // [ATTRIBUTS, element in place, new element]: the whole list again
const TEXTE = 2; // [TEXTE, node in place, new text]
const AJOUT = 3; // [AJOUT, parent in place, new node]
const REMPLACE = 4; // [REMPLACE, node in place, new node]
const RETRAIT = 5; // [RETRAIT, node in place]

const animation = (v) => v !== null && ANIME.test(v);

function planAttributs(a, b, plan) {
  const avant = a.attributes;
  const apres = b.attributes;
  let memesNoms = avant.length === apres.length;
  for (let i = 0; memesNoms && i < apres.length; i++) memesNoms = avant[i].name === apres[i].name && avant[i].namespaceURI === apres[i].namespaceURI;
  if (memesNoms) {
    // Only the values that changed: the others leave the element's style as it is.
    for (let i = 0; i < apres.length; i++) {
      const v = apres[i].value;
      if (avant[i].value === v) continue;
      if (avant[i].name === "style" && (animation(avant[i].value) || animation(v))) return false;
      plan.push([VALEUR, avant[i], v]);
    }
    return true;
  }
  // Another list of attributes: written again in the new one's order, so the
  // element serialises as the new one does (never an animated one's).
  if (animation(a.getAttribute("style")) || animation(b.getAttribute("style"))) return false;
  plan.push([ATTRIBUTS, a, b]);
  return true;
}

function planifier(a, b, plan) {
  if (a.nodeType !== 1) {
    if (a.nodeValue !== b.nodeValue) plan.push([TEXTE, a, b.nodeValue]);
    return true;
  }
  if (!planAttributs(a, b, plan)) return false;
  let x = a.firstChild;
  for (let y = b.firstChild; y; y = y.nextSibling) {
    if (x && memeGenre(x, y)) {
      if (!planifier(x, y, plan)) return false;
    } else if (animeParCss(y)) return false;
    else plan.push(x ? [REMPLACE, x, y] : [AJOUT, a, y]);
    x = x?.nextSibling ?? null;
  }
  for (; x; x = x.nextSibling) plan.push([RETRAIT, x]);
  return true;
}

function ecrire(plan) {
  for (const [op, n, v] of plan) {
    if (op === VALEUR) n.value = v;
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
 * for the same place, not in the page; it gives its nodes up). False, with nothing touched, when they are not of one kind or
 * when the patch would write a CSS animation anew or change one.
 */
export function morpher(place, neuf) {
  if (!place || !neuf || !memeGenre(place, neuf)) return false;
  const plan = [];
  if (!planifier(place, neuf, plan)) return false;
  ecrire(plan);
  return true;
}
