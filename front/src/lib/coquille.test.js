import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fauxWebKit, messages } from "./faux-webkit.js";

// The page-side half of the bridge against a fake of WebKit's script message
// handler. The events tests run the shell's real document-start script, taken
// from the C++ source, so a change of its shape shows here.

const SOURCE_PONT = join(dirname(fileURLToPath(import.meta.url)), "../../../src/coquille/pont.cpp");

function scriptDuShell(label = "main") {
  const texte = readFileSync(SOURCE_PONT, "utf8");
  const debut = texte.indexOf("std::string script_utilisateur(");
  if (debut < 0) throw new Error("script_utilisateur introuvable dans src/coquille/pont.cpp");
  const morceaux = [...texte.slice(debut).matchAll(/R"JS\(([\s\S]*?)\)JS"/g)].map((m) => m[1]);
  if (morceaux.length === 0) throw new Error("script_utilisateur : aucun littéral R\"JS(...)JS\"");
  return morceaux.join(JSON.stringify(label));
}

function installerShell(label) {
  new Function(scriptDuShell(label))();
}

// How the process delivers an event (the text of pont::script_evenement).
function evenementDuProcessus(nom, charge) {
  new Function(`window.__KIVO__&&window.__KIVO__.recevoir(${JSON.stringify(nom)},${JSON.stringify(charge)});`)();
}


let k;

beforeEach(async () => {
  delete window.webkit;
  delete window.__KIVO__;
  vi.resetModules();
  k = await import("./coquille.js");
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("invoke", () => {
  it("posts {cmd, args} as plain JSON and resolves with the value", async () => {
    const post = fauxWebKit((cmd, args) => ({ cmd, args }));
    await expect(k.invoke("obs_changer_scene", { nomScene: "Jeu", inutile: undefined, n: NaN })).resolves.toEqual({
      cmd: "obs_changer_scene",
      args: { nomScene: "Jeu", n: null },
    });
    await expect(k.invoke("app_quitter")).resolves.toEqual({ cmd: "app_quitter", args: {} });
    expect(post).toHaveBeenCalledTimes(2);
  });

  // The shell answers a message posted as text with marked JSON text; a
  // fake's bare string is a value and stays as it is.
  it.each([
    ["a marked object", "\u001e" + JSON.stringify({ a: [1, "é"] }), { a: [1, "é"] }],
    ["a marked string", "\u001e" + JSON.stringify("http://127.0.0.1:1/x"), "http://127.0.0.1:1/x"],
    ["a marked null", "\u001enull", null],
    ["a bare string", "{\"a\":1}", "{\"a\":1}"],
  ])("reads %s as the shell meant it", async (_cas, reponse, attendu) => {
    fauxWebKit(() => reponse);
    await expect(k.invoke("url_diffusion")).resolves.toEqual(attendu);
  });

  // texte: the caller gets JSON text to parse itself, whichever way the
  // answer crossed (alone as marked text, in a batch as a value).
  it.each([
    ["marked text, as it crossed", "\u001e{\"cursor\":\"c1\",\"data\":[]}", '{"cursor":"c1","data":[]}'],
    ["a bare string value, encoded", "x", '"x"'],
    ["a value, encoded", { cursor: null, data: [1] }, '{"cursor":null,"data":[1]}'],
    ["nothing, as null", undefined, "null"],
  ])("with texte, resolves %s", async (_cas, reponse, attendu) => {
    fauxWebKit(() => reponse);
    await expect(k.invoke("page", {}, { texte: true })).resolves.toBe(attendu);
    const lot = [k.invoke("a", {}, { texte: true }), k.invoke("page", {}, { texte: true })];
    await expect(lot[1]).resolves.toBe(attendu);
    await lot[0];
  });

  it("with texte, a marked failure still rejects with its kind", async () => {
    fauxWebKit(() => "\u001e" + JSON.stringify({ $echecKivo: { texte: "Refus", genre: "refus_obs" } }));
    const e = await k.invoke("page", {}, { texte: true }).catch((x) => x);
    expect(e).toBeInstanceOf(k.ErreurCoquille);
    expect(k.genreErreur(e)).toBe("refus_obs");
  });

  it("rejects a marked failure with a kind as an ErreurCoquille", async () => {
    fauxWebKit(() => "\u001e" + JSON.stringify({ $echecKivo: { texte: "Refus", genre: "refus_obs" } }));
    const e = await k.invoke("obs_stop_stream").catch((x) => x);
    expect(e).toBeInstanceOf(k.ErreurCoquille);
    expect(k.genreErreur(e)).toBe("refus_obs");
  });

  it("resolves a reply without value as null", async () => {
    fauxWebKit(() => undefined);
    await expect(k.invoke("sans_resultat")).resolves.toBeNull();
  });

  it("rejects a failure with a kind as an ErreurCoquille whose text is unchanged", async () => {
    const texte = "Requête StopStream échouée : le stream n'est pas en cours (code 501)";
    fauxWebKit(() => ({ $echecKivo: { texte, genre: "refus_obs" } }));
    const e = await k.invoke("obs_stop_stream").catch((x) => x);
    expect(e).toBeInstanceOf(k.ErreurCoquille);
    expect(k.genreErreur(e)).toBe("refus_obs");
    expect(k.texteErreur(e)).toBe(texte);
    expect(`${e}`).toBe(texte);
    // A plain rejection stays a string of kind "ordinaire".
    fauxWebKit(() => Promise.reject(new Error("Non connecté à OBS")));
    const simple = await k.invoke("obs_stop_stream").catch((x) => x);
    expect(simple).toBe("Non connecté à OBS");
    expect(k.genreErreur(simple)).toBe("ordinaire");
  });

  it.each([
    ["an Error from WebKit's reply", () => Promise.reject(new Error("Commande inconnue : x")), "Commande inconnue : x"],
    ["a bare string", () => Promise.reject("Erreur connexion OBS : refus"), "Erreur connexion OBS : refus"],
    [
      "postMessage throwing (unserialisable message)",
      () => {
        throw new DOMException("The object can not be cloned.", "DataCloneError");
      },
      "The object can not be cloned.",
    ],
    ["a handler registered without reply", () => undefined, "La coquille n'a pas répondu à « x »"],
  ])("rejects with the text as a string: %s", async (_cas, reponse, texte) => {
    window.webkit = { messageHandlers: { kivo: { postMessage: reponse } } };
    const erreur = await k.invoke("x").catch((e) => e);
    expect(erreur).toBe(texte);
  });

  it.each([
    ["an array", [1, 2], "Arguments de « cmd » invalides : un objet est attendu"],
    ["a string", "texte", "Arguments de « cmd » invalides : un objet est attendu"],
    ["a cycle", (() => { const a = {}; a.a = a; return a; })(), /^Arguments de « cmd » invalides : valeur impossible à encoder en JSON/],
    ["a BigInt", { n: 1n }, /^Arguments de « cmd » invalides : valeur impossible à encoder en JSON/],
  ])("refuses %s as arguments without posting anything", async (_cas, args, texte) => {
    const post = fauxWebKit(() => null);
    const erreur = await k.invoke("cmd", args).catch((e) => e);
    expect(typeof erreur).toBe("string");
    expect(erreur).toMatch(texte);
    expect(post).not.toHaveBeenCalled();
  });

  it("sends the shell's facilities under their coquille: names", async () => {
    const post = fauxWebKit(() => null);
    await k.emit("planning:sync", { a: 1 }, "diffusion");
    await k.fenetre.toujoursDessus(true, "diffusion");
    expect(messages(post)).toEqual([
      { cmd: "coquille:evenement.emettre", args: { nom: "planning:sync", charge: { a: 1 }, cible: "diffusion" } },
      { cmd: "coquille:fenetre.toujoursDessus", args: { label: "diffusion", actif: true } },
    ]);
  });
});

// The calls of one task leave as one batch message; the shell answers in its
// reply what was ready and sends the rest later as "coquille:reponses" events.
describe("calls made within one task", () => {
  // A shell that answers nothing in the batch's reply: `pretes` entries only.
  function shellEnDiffere(pretes = () => []) {
    const lots = [];
    const postMessage = vi.fn((texte) => {
      const m = JSON.parse(texte);
      if (!Array.isArray(m.lot)) return Promise.resolve("\u001enull");
      lots.push(m);
      return Promise.resolve("\u001e" + JSON.stringify(pretes(m)));
    });
    window.webkit = { messageHandlers: { kivo: { postMessage } } };
    installerShell("main");
    const plus_tard = (page, reponses) => window.__KIVO__.recevoir("coquille:reponses", { page, reponses });
    return { postMessage, lots, plus_tard };
  }
  const issue = (p) => p.then((v) => ({ v }), (e) => ({ e: k.texteErreur(e), genre: k.genreErreur(e) }));

  // The posts' shapes: a batch as its list of names, a call alone as its name.
  const formes = (post) =>
    post.mock.calls.map(([t]) => (t.startsWith('{"lot":') ? JSON.parse(t).lot.map((m) => m.cmd) : JSON.parse(t).cmd));

  it("the first leaves at once, the others together at the end of the task, all in their order", async () => {
    const post = fauxWebKit((cmd, args) => (cmd === "refus" ? Promise.reject(new Error("Non")) : { cmd, n: args.n }));
    const appels = [issue(k.invoke("a", { n: 1 })), issue(k.invoke("refus")), issue(k.invoke("b", { n: 3 }))];
    expect(formes(post)).toEqual(["a"]);
    expect(await Promise.all(appels)).toEqual([{ v: { cmd: "a", n: 1 } }, { e: "Non", genre: "ordinaire" }, { v: { cmd: "b", n: 3 } }]);
    expect(formes(post)).toEqual(["a", ["refus", "b"]]);

    // A later task starts again with a call alone.
    await k.invoke("seul", { n: 4 });
    expect(JSON.parse(post.mock.calls[2][0])).toEqual({ cmd: "seul", args: { n: 4 } });
  });

  it("answers that come later settle each call once, in any order, and only for this page", async () => {
    const { lots, plus_tard } = shellEnDiffere((m) => [[m.premier + 1, 0, "prête"]]);
    const premier_seul = k.invoke("seul");
    const appels = [0, 1, 2, 3].map((n) => issue(k.invoke("c", { n })));
    await expect(premier_seul).resolves.toBeNull();
    await vi.waitFor(() => expect(lots).toHaveLength(1));
    const { page, premier } = lots[0];
    plus_tard("une-autre-page", [[premier, 0, "volée"]]);
    plus_tard(page, [[premier + 3, 0, { $echecKivo: { texte: "Refus OBS", genre: "refus_obs" } }], [premier + 1, 0, "seconde"]]);
    plus_tard(page, [[premier + 2, 1, "Refusé"], [premier, 0, { a: 1 }], [premier, 0, "deux fois"], [premier + 99, 0, "inconnu"]]);
    expect(await Promise.all(appels)).toEqual([
      { v: { a: 1 } },
      { v: "prête" },
      { e: "Refusé", genre: "ordinaire" },
      { e: "Refus OBS", genre: "refus_obs" },
    ]);
  });

  it("a batch the shell refuses, or that WebKit cannot post, fails each of its calls with that text", async () => {
    const post = vi.fn(() => Promise.reject(new Error("Message du pont refusé : trop volumineux")));
    window.webkit = { messageHandlers: { kivo: { postMessage: post } } };
    const r = await Promise.all([issue(k.invoke("a")), issue(k.invoke("b")), issue(k.invoke("c"))]);
    expect(r.map((x) => x.e)).toEqual(Array(3).fill("Message du pont refusé : trop volumineux"));

    post.mockImplementation(() => undefined);
    const r2 = await Promise.all([issue(k.invoke("a")), issue(k.invoke("b")), issue(k.invoke("c"))]);
    expect(r2.map((x) => x.e)).toEqual(["La coquille n'a pas répondu à « a »", ...Array(2).fill("La coquille n'a pas répondu à « b »")]);
  });

  it("a big message goes alone, between the batches before and after it", async () => {
    const post = fauxWebKit((cmd) => cmd);
    const gros = "x".repeat(300 * 1024);
    const r = await Promise.all([k.invoke("a"), k.invoke("b"), k.invoke("c"), k.invoke("gros", { gros }), k.invoke("d"), k.invoke("e")]);
    expect(r).toEqual(["a", "b", "c", "gros", "d", "e"]);
    expect(formes(post)).toEqual(["a", ["b", "c"], "gros", ["d", "e"]]);
  });
});

describe("outside the shell", () => {
  // Every entry point, called as a module would call it.
  const appels = {
    invoke: (m) => m.invoke("app_quitter"),
    listen: (m) => m.listen("obs:connexion", () => {}),
    emit: (m) => m.emit("x:sync", {}),
    chargerMagasin: (m) => m.store.chargerMagasin("kivo-config.dat"),
    "dialog.message": (m) => m.dialog.message("Bonjour"),
    "dialog.ask": (m) => m.dialog.ask("Sûr ?"),
    "dialog.confirm": (m) => m.dialog.confirm("Sûr ?"),
    "dialog.open": (m) => m.dialog.open(),
    "dialog.save": (m) => m.dialog.save(),
    "fs.existe": (m) => m.fs.existe("/tmp"),
    "fs.lireOctets": (m) => m.fs.lireOctets("/tmp/a"),
    "fenetre.creer": (m) => m.fenetre.creer({ label: "x" }),
    "fenetre.label": (m) => m.fenetre.label(),
    "fenetre.surDepotFichiers": (m) => m.fenetre.surDepotFichiers(() => {}),
    "vault.ouvrirCoffre": (m) => m.vault.ouvrirCoffre("mdp"),
    "app.infos": (m) => m.app.infos(),
  };

  it.each(Object.entries(appels))("%s throws at once with the French text", (_nom, appel) => {
    expect(k.dansCoquille()).toBe(false);
    expect(() => appel(k)).toThrowError(new Error(k.TEXTE_HORS_COQUILLE));
  });

  it("knows the shell only by a real postMessage function", () => {
    window.webkit = { messageHandlers: { kivo: {} } };
    expect(k.dansCoquille()).toBe(false);
    fauxWebKit(() => null);
    expect(k.dansCoquille()).toBe(true);
  });
});

describe("store", () => {
  // One copy of each file, as the process holds it.
  function processusMagasin() {
    const fichiers = new Map();
    const post = fauxWebKit((cmd, { fichier, cle, valeur }) => {
      const op = cmd.replace("coquille:magasin.", "");
      if (op === "ouvrir") {
        if (!fichiers.has(fichier)) fichiers.set(fichier, new Map());
        return null;
      }
      const m = fichiers.get(fichier);
      if (!m) throw new Error(`Magasin « ${fichier} » non ouvert`);
      switch (op) {
        case "lire":
          return m.has(cle) ? { valeur: m.get(cle) } : {};
        case "ecrire":
          m.set(cle, valeur);
          return null;
        case "contient":
          return m.has(cle);
        case "supprimer":
          return m.delete(cle);
        case "cles":
          return [...m.keys()];
        case "entrees":
          return [...m.entries()];
        case "taille":
          return m.size;
        case "sauvegarder":
          return null;
        default:
          throw new Error(`Opération ${op} inconnue`);
      }
    });
    return post;
  }

  it("tells an absent key (undefined) from a stored null", async () => {
    processusMagasin();
    const s = await k.store.chargerMagasin("kivo-config.dat");
    await s.set("schemaVersion", null);
    expect(await s.get("schemaVersion")).toBeNull();
    expect(await s.get("absente")).toBeUndefined();
    expect(await s.has("schemaVersion")).toBe(true);
    expect(await s.has("absente")).toBe(false);
  });

  it("sends {fichier, cle, valeur} and keeps nothing page-side: two handles see each other's writes", async () => {
    const post = processusMagasin();
    const a = await k.store.chargerMagasin("kivo-config.dat");
    const b = await k.store.chargerMagasin("kivo-config.dat");
    await a.set("ui-langue", "en");
    expect(await b.get("ui-langue")).toBe("en");
    await b.set("ui-langue", "fr");
    expect(await a.get("ui-langue")).toBe("fr");
    expect(await a.delete("ui-langue")).toBe(true);
    expect(await b.length()).toBe(0);
    await a.set("x", undefined); // stored as null: JSON has no undefined
    expect(await b.entries()).toEqual([["x", null]]);
    await a.save();
    expect(messages(post)).toContainEqual({
      cmd: "coquille:magasin.ecrire",
      args: { fichier: "kivo-config.dat", cle: "ui-langue", valeur: "en" },
    });
    expect(messages(post).at(-1)).toEqual({ cmd: "coquille:magasin.sauvegarder", args: { fichier: "kivo-config.dat" } });
  });

  it("passes the process's refusal on as text", async () => {
    fauxWebKit(() => {
      throw new Error("Magasin « kivo-config.dat » illisible : JSON invalide");
    });
    await expect(k.store.chargerMagasin("kivo-config.dat")).rejects.toBe("Magasin « kivo-config.dat » illisible : JSON invalide");
    await expect(k.store.chargerMagasin("")).rejects.toMatch(/^Nom de magasin invalide/);
  });
});

describe("listen", () => {
  beforeEach(() => {
    fauxWebKit(() => null);
  });

  it("delivers the process's events through the shell's script, until removed", () => {
    installerShell("main");
    const recus = [];
    const retirer = k.listen("obs:connexion", (charge, nom) => recus.push([nom, charge]));
    evenementDuProcessus("obs:connexion", { etat: "connecte", erreur: null });
    evenementDuProcessus("obs:autre", { x: 1 });
    retirer();
    retirer(); // harmless
    evenementDuProcessus("obs:connexion", { etat: "deconnecte", erreur: null });
    expect(recus).toEqual([["obs:connexion", { etat: "connecte", erreur: null }]]);
  });

  it("keeps each registration apart, and one throwing listener does not stop the others", () => {
    installerShell("main");
    const erreurs = vi.spyOn(console, "error").mockImplementation(() => {});
    const recus = [];
    const cb = (c) => recus.push(c.n);
    const retirer1 = k.listen("e", cb);
    k.listen("e", () => {
      throw new Error("boum");
    });
    k.listen("e", cb);
    evenementDuProcessus("e", { n: 1 });
    retirer1();
    evenementDuProcessus("e", { n: 2 });
    expect(recus).toEqual([1, 1, 2]);
    expect(erreurs).toHaveBeenCalled();
  });

  it("works when the shell defines __KIVO__ after the module started listening", () => {
    const recus = [];
    const retirer = k.listen("chat:message", (c) => recus.push(c.texte));
    // Before the shell's object exists, a delivery still arrives.
    evenementDuProcessus("chat:message", { texte: "avant" });
    installerShell("main");
    evenementDuProcessus("chat:message", { texte: "après" });
    k.listen("chat:message", (c) => recus.push(`2:${c.texte}`));
    evenementDuProcessus("chat:message", { texte: "deux" });
    retirer();
    evenementDuProcessus("chat:message", { texte: "fin" });
    expect(recus).toEqual(["avant", "après", "deux", "2:deux", "2:fin"]);
  });

  it("normalises file-drop events", () => {
    installerShell("main");
    const recus = [];
    const retirer = k.fenetre.surDepotFichiers((e) => recus.push(e));
    evenementDuProcessus("coquille:depot-fichiers", { type: "drop", chemins: ["/home/a b.png"], position: { x: 10, y: 20 } });
    evenementDuProcessus("coquille:depot-fichiers", { type: "sortie" });
    evenementDuProcessus("coquille:depot-fichiers", null);
    retirer();
    expect(recus).toEqual([
      { type: "drop", chemins: ["/home/a b.png"], position: { x: 10, y: 20 } },
      { type: "sortie", chemins: [], position: null },
      { type: undefined, chemins: [], position: null },
    ]);
  });

  it("refuses a listener that is not a function", () => {
    installerShell("main");
    expect(() => k.listen("e", "pas une fonction")).toThrow(TypeError);
  });
});

describe("facilities", () => {
  it("decodes fs.lireOctets from Base64 and rejects what is not Base64", async () => {
    let reponse = "AP8QgA==";
    fauxWebKit(() => reponse);
    expect(await k.fs.lireOctets("/f")).toEqual(new Uint8Array([0, 255, 16, 128]));
    reponse = "pas du base64 !";
    await expect(k.fs.lireOctets("/f")).rejects.toBe("Contenu de fichier invalide : Base64 illisible");
    reponse = null;
    await expect(k.fs.lireOctets("/f")).rejects.toBe("Contenu de fichier invalide : Base64 attendu");
  });

  it("maps the dialogs' answers", async () => {
    const reponses = [true, false, null, "/a", ["/a", "/b"], "/a", null];
    const post = fauxWebKit(() => reponses.shift());
    expect(await k.dialog.ask("Supprimer ?")).toBe(true);
    expect(await k.dialog.confirm("Réinitialiser ?")).toBe(false);
    expect(await k.dialog.open({ filtres: [{ nom: "Splits", extensions: ["lss"] }] })).toBeNull();
    expect(await k.dialog.open({ multiple: true })).toEqual(["/a"]);
    expect(await k.dialog.open()).toBe("/a");
    expect(await k.dialog.save({ cheminDefaut: "/a" })).toBe("/a");
    expect(await k.dialog.save()).toBeNull();
    expect(messages(post)[0]).toEqual({
      cmd: "coquille:dialogue.message",
      args: { message: "Supprimer ?", genre: "info", boutons: "oui-non" },
    });
    expect(messages(post)[1].args.boutons).toBe("ok-annuler");
  });

});
