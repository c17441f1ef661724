// Build step: each page entry, and each chunk loaded by import() (the
// dashboard's root view, the cards), imports every chunk it needs directly,
// so the browser asks for all of them as soon as it has read it instead of
// one level of the chunk graph at a time. WebKit does not
// reuse <link rel="modulepreload"> fetches of our kivo:// pages for the
// modules themselves: it fetched each chunk twice and still walked the graph
// level by level (5-6 round trips before the first script could run).
//
// The added imports come after the entry's own ones: every chunk they name is
// already reached through those, so the order in which modules run is the
// same.
import path from "node:path";

/** The static imports reachable from `nom` in `bundle`, `nom` excluded, in the order first met. */
export function importsTransitifs(bundle, nom) {
  const vus = new Set();
  const parcourir = (n) => {
    for (const dep of bundle[n]?.imports ?? []) {
      if (vus.has(dep)) continue;
      vus.add(dep);
      parcourir(dep);
    }
  };
  parcourir(nom);
  vus.delete(nom);
  return [...vus];
}

/** The import lines to add to `entree`: the chunks it reaches but does not import itself. */
export function lignesAjoutees(bundle, entree) {
  const directs = new Set(bundle[entree].imports);
  const dossier = path.posix.dirname(entree);
  return importsTransitifs(bundle, entree)
    .filter((dep) => !directs.has(dep))
    .map((dep) => {
      const relatif = path.posix.relative(dossier, dep);
      return `import"${relatif.startsWith(".") ? relatif : `./${relatif}`}";`;
    });
}

export function importsDirects() {
  return {
    name: "kivo-imports-directs",
    apply: "build",
    generateBundle(_options, bundle) {
      for (const [nom, chunk] of Object.entries(bundle)) {
        if (chunk.type !== "chunk" || !(chunk.isEntry || chunk.isDynamicEntry)) continue;
        const lignes = lignesAjoutees(bundle, nom);
        if (lignes.length === 0) continue;
        chunk.code += `\n${lignes.join("")}\n`;
        chunk.imports = [...chunk.imports, ...importsTransitifs(bundle, nom).filter((d) => !chunk.imports.includes(d))];
      }
    },
  };
}
