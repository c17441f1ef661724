#!/usr/bin/env node
// Prints, one per line and sorted, every command name the front end passes to
// invoke() as a literal: invoke("nom"), invoke('nom'), invoke(`nom`) (a
// template without ${}), across lines and comments; plus the string values of
// constants named COMMANDES or COMMANDES_* (objects or arrays). Test files
// (*.test.js, *.spec.js) are skipped. The C++ suite compares this list with
// the command table.
//
//   node scripts/commandes-invoquees.mjs [dossier]   (default: front/src)
//   --details   prints "nom<TAB>fichier:ligne" for every call instead
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const EXTENSIONS = /\.(m?js|cjs|ts|svelte)$/;
const TESTS = /\.(test|spec)\.[mc]?[jt]s$/;
const IGNORES = new Set(["node_modules", "dist", "__fixtures__"]);
const MOTS_AVANT_REGEX = new Set([
  "return", "typeof", "instanceof", "in", "of", "new", "delete", "void", "throw",
  "case", "do", "else", "yield", "await",
]);

// A small JavaScript tokenizer: enough to tell code from comments, strings,
// template literals (with nested ${...}) and regular-expression literals.
// Tokens: {t: "id" | "str" | "tpl" | "p", v, ligne}; "tpl" carries v = null
// when the template has a substitution.
export function lexer(source, ligneDepart = 1) {
  const jetons = [];
  let i = 0;
  let ligne = ligneDepart;
  const n = source.length;
  // Each entry: the brace depth at which a template's ${ opened.
  const gabarits = [];
  let profondeur = 0;

  const dernier = () => jetons[jetons.length - 1];
  const regexPossible = () => {
    const d = dernier();
    if (!d) return true;
    if (d.t === "id") return MOTS_AVANT_REGEX.has(d.v);
    if (d.t === "p") return !/^[)\]}]$/.test(d.v);
    return false;
  };

  // Reads a template literal body from i (just after ` or the } closing a
  // substitution). Returns true when it ended with ` and false when a ${
  // opened.
  function lireGabarit(debutLigne, morceaux) {
    let texte = "";
    while (i < n) {
      const c = source[i];
      if (c === "\\") {
        texte += source[i + 1] ?? "";
        i += 2;
        continue;
      }
      if (c === "\n") ligne++;
      if (c === "`") {
        i++;
        morceaux.push(texte);
        return true;
      }
      if (c === "$" && source[i + 1] === "{") {
        i += 2;
        morceaux.push(texte);
        return false;
      }
      texte += c;
      i++;
    }
    morceaux.push(texte);
    return true;
  }

  while (i < n) {
    const c = source[i];
    if (c === "\n") {
      ligne++;
      i++;
      continue;
    }
    if (/\s/.test(c)) {
      i++;
      continue;
    }
    if (c === "/" && source[i + 1] === "/") {
      while (i < n && source[i] !== "\n") i++;
      continue;
    }
    if (c === "/" && source[i + 1] === "*") {
      const fin = source.indexOf("*/", i + 2);
      const bout = fin < 0 ? n : fin + 2;
      for (let k = i; k < bout; k++) if (source[k] === "\n") ligne++;
      i = bout;
      continue;
    }
    if (c === '"' || c === "'") {
      const debut = ligne;
      let texte = "";
      i++;
      while (i < n && source[i] !== c && source[i] !== "\n") {
        if (source[i] === "\\") {
          texte += source[i + 1] ?? "";
          i += 2;
        } else {
          texte += source[i++];
        }
      }
      i++;
      jetons.push({ t: "str", v: texte, ligne: debut });
      continue;
    }
    if (c === "`") {
      const debut = ligne;
      i++;
      const morceaux = [];
      const fini = lireGabarit(debut, morceaux);
      if (fini) {
        jetons.push({ t: "tpl", v: morceaux[0], ligne: debut });
      } else {
        jetons.push({ t: "tpl", v: null, ligne: debut });
        gabarits.push(profondeur);
        profondeur++;
      }
      continue;
    }
    if (c === "}" && gabarits.length && gabarits[gabarits.length - 1] === profondeur - 1) {
      // End of a ${...}: the template goes on.
      profondeur--;
      gabarits.pop();
      i++;
      const morceaux = [];
      if (!lireGabarit(ligne, morceaux)) {
        gabarits.push(profondeur);
        profondeur++;
      }
      continue;
    }
    if (c === "/" && regexPossible()) {
      i++;
      let classe = false;
      while (i < n && source[i] !== "\n") {
        const d = source[i];
        if (d === "\\") {
          i += 2;
          continue;
        }
        if (d === "[") classe = true;
        else if (d === "]") classe = false;
        else if (d === "/" && !classe) break;
        i++;
      }
      i++;
      while (i < n && /[a-z]/i.test(source[i])) i++;
      jetons.push({ t: "re", v: null, ligne });
      continue;
    }
    if (/[A-Za-z_$\u00c0-\uffff]/.test(c)) {
      let j = i + 1;
      while (j < n && /[\w$\u00c0-\uffff]/.test(source[j])) j++;
      jetons.push({ t: "id", v: source.slice(i, j), ligne });
      i = j;
      continue;
    }
    if (/[0-9]/.test(c)) {
      let j = i + 1;
      while (j < n && /[\w.]/.test(source[j])) j++;
      jetons.push({ t: "num", v: source.slice(i, j), ligne });
      i = j;
      continue;
    }
    if (c === "{") profondeur++;
    if (c === "}") profondeur = Math.max(0, profondeur - 1);
    if (c === "?" && source[i + 1] === ".") {
      jetons.push({ t: "p", v: "?.", ligne });
      i += 2;
      continue;
    }
    jetons.push({ t: "p", v: c, ligne });
    i++;
  }
  return jetons;
}

function litteral(j) {
  if (!j) return null;
  if (j.t === "str") return j.v;
  if (j.t === "tpl" && j.v !== null) return j.v;
  return null;
}

// The names found in one token list: [{nom, ligne}].
export function extraireDeJetons(jetons) {
  const trouves = [];
  for (let k = 0; k < jetons.length; k++) {
    const j = jetons[k];
    if (j.t !== "id") continue;
    if (j.v === "invoke") {
      let m = k + 1;
      if (jetons[m]?.t === "p" && jetons[m].v === "?.") m++;
      if (jetons[m]?.t === "p" && jetons[m].v === "(") {
        const nom = litteral(jetons[m + 1]);
        const suivant = jetons[m + 2];
        // Only a whole literal argument: invoke("a" + x) names nothing fixed.
        if (nom !== null && suivant?.t === "p" && (suivant.v === "," || suivant.v === ")")) {
          trouves.push({ nom, ligne: jetons[m + 1].ligne });
        }
      }
    } else if (/^COMMANDES(_[A-Z0-9_]+)?$/.test(j.v) && jetons[k + 1]?.v === "=") {
      // The first { or [ of the initialiser: a literal, or Object.freeze({...}).
      let m = k + 2;
      while (jetons[m] && !(jetons[m].t === "p" && ["{", "[", ";"].includes(jetons[m].v))) m++;
      if (!jetons[m] || jetons[m].v === ";") continue;
      let niveau = 0;
      for (; m < jetons.length; m++) {
        const x = jetons[m];
        if (x.t === "p" && (x.v === "{" || x.v === "[" || x.v === "(")) niveau++;
        else if (x.t === "p" && (x.v === "}" || x.v === "]" || x.v === ")")) {
          niveau--;
          if (niveau === 0) break;
        } else {
          const nom = litteral(x);
          if (nom === null) continue;
          const avant = jetons[m - 1];
          const apres = jetons[m + 1];
          // In an object, values only (not quoted keys); in an array, elements.
          const estCle = apres?.t === "p" && apres.v === ":";
          const estValeur = avant?.t === "p" && [":", ",", "[", "{"].includes(avant.v);
          if (!estCle && estValeur) trouves.push({ nom, ligne: x.ligne });
        }
      }
    }
  }
  return trouves;
}

// A Svelte component: its <script> blocks, and every {expression} of the
// markup (plain text such as "l'application" must not be read as code).
function morceauxSvelte(source) {
  const morceaux = [];
  const scripts = /<script\b[^>]*>([\s\S]*?)<\/script>/gi;
  const masque = source.split("");
  const effacer = (debut, fin) => {
    for (let k = debut; k < fin; k++) if (masque[k] !== "\n") masque[k] = " ";
  };
  const ligneDe = (pos) => source.slice(0, pos).split("\n").length;
  for (const m of source.matchAll(scripts)) {
    const debut = m.index + m[0].indexOf(">") + 1;
    morceaux.push({ code: m[1], ligne: ligneDe(debut) });
    effacer(m.index, m.index + m[0].length);
  }
  for (const m of source.matchAll(/<style\b[^>]*>[\s\S]*?<\/style>/gi)) effacer(m.index, m.index + m[0].length);
  for (const m of source.matchAll(/<!--[\s\S]*?-->/g)) effacer(m.index, m.index + m[0].length);
  const balisage = masque.join("");
  // Each {...} of the markup, matched with the tokenizer's own idea of braces.
  let i = 0;
  while ((i = balisage.indexOf("{", i)) >= 0) {
    const fin = finExpression(balisage, i);
    morceaux.push({ code: balisage.slice(i + 1, fin), ligne: ligneDe(i) });
    i = fin + 1;
  }
  return morceaux;
}

// The index of the } closing the { at `debut`, skipping strings and templates.
function finExpression(texte, debut) {
  let niveau = 0;
  for (let i = debut; i < texte.length; i++) {
    const c = texte[i];
    if (c === '"' || c === "'" || c === "`") {
      i++;
      while (i < texte.length && texte[i] !== c) {
        if (texte[i] === "\\") i++;
        i++;
      }
      continue;
    }
    if (c === "{") niveau++;
    else if (c === "}" && --niveau === 0) return i;
  }
  return texte.length;
}

/** The names found in one file's text: [{nom, ligne}]. */
export function extraireDeSource(source, nomFichier = "fichier.js") {
  if (nomFichier.endsWith(".svelte")) {
    return morceauxSvelte(source).flatMap((m) => extraireDeJetons(lexer(m.code, m.ligne)));
  }
  return extraireDeJetons(lexer(source));
}

function fichiers(dossier) {
  const resultat = [];
  for (const e of readdirSync(dossier, { withFileTypes: true })) {
    if (IGNORES.has(e.name)) continue;
    const chemin = join(dossier, e.name);
    if (e.isDirectory()) resultat.push(...fichiers(chemin));
    else if (e.isFile() && EXTENSIONS.test(e.name) && !TESTS.test(e.name)) resultat.push(chemin);
  }
  return resultat.sort();
}

/** Every call found under `dossier`: [{nom, fichier, ligne}], in file order. */
export function appelsSousDossier(dossier) {
  return fichiers(dossier).flatMap((f) =>
    extraireDeSource(readFileSync(f, "utf8"), f).map((a) => ({ ...a, fichier: relative(dossier, f) })),
  );
}

/** The distinct names found under `dossier`, sorted. */
export function commandesInvoquees(dossier) {
  return [...new Set(appelsSousDossier(dossier).map((a) => a.nom))].sort();
}

const estPrincipal = process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (estPrincipal) {
  const args = process.argv.slice(2);
  const details = args.includes("--details");
  const dossier = args.find((a) => !a.startsWith("--")) ?? fileURLToPath(new URL("../src", import.meta.url));
  try {
    const lignes = details
      ? appelsSousDossier(dossier).map((a) => `${a.nom}\t${a.fichier}:${a.ligne}`)
      : commandesInvoquees(dossier);
    if (lignes.length) process.stdout.write(lignes.join("\n") + "\n");
  } catch (e) {
    process.stderr.write(`commandes-invoquees : lecture de ${dossier} impossible : ${e.message}\n`);
    process.exit(1);
  }
}
