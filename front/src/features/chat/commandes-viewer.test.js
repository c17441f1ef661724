// Viewer commands: records and their collisions, the registry bridge, the
// execution with its cooldowns, and the card editor's fields.
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ stock: {}, ecrits: [] }));
vi.mock("../reglages/reglages.js", async (original) => ({
  ...(await original()),
  lireReglages: vi.fn(async (cles) => Object.fromEntries(cles.filter((c) => Object.hasOwn(h.stock, c)).map((c) => [c, structuredClone(h.stock[c])]))),
  ecrireReglages: vi.fn(async (v) => {
    h.ecrits.push(structuredClone(v));
    Object.assign(h.stock, structuredClone(v));
  }),
}));

const cv = await import("./commandes-viewer.js");
const r = await import("./registre.js");
const { _reinitialiserCooldownsPourTests } = await import("./cooldown.js");
const { definitionDepuisChamps, champsDepuisCommande, champsVides } = await import("./editeur-commande.js");

const auteur = (login = "bob", userId = "1") => ({ login, userId, estBroadcaster: false, estMod: false, estVip: false, estSub: false });
const traiter = (texte, a = auteur()) => r.traiterCommande(texte, a);

beforeEach(() => {
  vi.useFakeTimers();
  r._reinitialiserRegistrePourTests();
  cv._reinitialiserCommandesViewerPourTests();
  _reinitialiserCooldownsPourTests();
  h.stock = {};
  h.ecrits = [];
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  r.enregistrerCommande("!song", { alias: ["!np"], handler: () => "musique" });
});
afterEach(() => {
  cv._reinitialiserCommandesViewerPourTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("creation and update", () => {
  it("normalises the name and aliases; the same name twice is refused", async () => {
    const c = await cv.creerCommandeViewer({ nom: " Hype ", aliases: ["Cmd", " !C ", "", "hype"] });
    expect(c).toMatchObject({ nom: "!hype", aliases: ["!cmd", "!c"], duree: 5000, cooldown: 0, actif: true });
    expect(c.id).toMatch(/^cmd_\d+_[0-9a-z]{9}$/);
    expect(await cv.creerCommandeViewer({ nom: "!HYPE" })).toBeNull();
    expect(h.stock["commandes-viewer"]["!hype"].id).toBe(c.id);
  });

  it.each([
    ["a built-in's name", { nom: "!song" }],
    ["a built-in's alias", { nom: "!x", aliases: ["!np"] }],
    ["another command's alias as name", { nom: "!gg2" }],
    ["another command's name as alias", { nom: "!y", aliases: ["!gg"] }],
    ["a name with a blank inside", { nom: "!deux mots" }],
    ["a bare \"!\"", { nom: "!" }],
  ])("creating with %s is refused", async (_nom, definition) => {
    await cv.creerCommandeViewer({ nom: "!gg", aliases: ["!gg2"] });
    expect(await cv.creerCommandeViewer(definition)).toBeNull();
  });

  it("renaming onto another command or a built-in is refused; a negative cooldown counts as 0", async () => {
    const a = await cv.creerCommandeViewer({ nom: "!a" });
    await cv.creerCommandeViewer({ nom: "!b" });
    expect(await cv.modifierCommandeViewer(a.id, { nom: "!b" })).toBeNull();
    expect(await cv.modifierCommandeViewer(a.id, { aliases: ["!song"] })).toBeNull();
    const suite = await cv.modifierCommandeViewer("!a", { nom: "!c", cooldown: -500 });
    expect(suite).toMatchObject({ nom: "!c", id: a.id, cooldown: 0 });
    expect(Object.keys(get(cv.commandesViewer)).sort()).toEqual(["!b", "!c"]);
  });
});

describe("bridge", () => {
  it("registers commands, follows renames and deletions, and leaves built-ins alone", async () => {
    cv.initialiserBridgeCommandesViewer();
    const c = await cv.creerCommandeViewer({ nom: "!hype", texte: "Hype {pseudo}", reponseChat: "GG" });
    expect(await traiter("!HYPE")).toBe("GG");
    vi.advanceTimersByTime(10_000);
    await cv.modifierCommandeViewer(c.id, { nom: "!hype2" });
    expect(await traiter("!hype")).toBeNull();
    vi.advanceTimersByTime(10_000);
    expect(await traiter("!hype2")).toBe("GG");
    await cv.supprimerCommandeViewer("!hype2");
    expect(await traiter("!hype2")).toBeNull();
    expect(await traiter("!song")).toBe("musique");
  });

  it("a stored command that collides with a built-in is not registered", async () => {
    h.stock["commandes-viewer"] = { "!song": { id: "x", nom: "!song", aliases: [], actif: true, reponseChat: "piratée" } };
    await cv.chargerCommandesViewer();
    cv.initialiserBridgeCommandesViewer();
    expect(await traiter("!song")).toBe("musique");
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining("[BridgeCommandesViewer] !song non enregistrée"));
  });

  it("a command recreated under a name switched off earlier answers again after a restart", async () => {
    // The previous run deleted !hype: the stored enable map says false.
    h.stock["commandes-chat"] = { "!hype": false };
    h.stock["commandes-viewer"] = { "!hype": { id: "n", nom: "!hype", aliases: [], actif: true, reponseChat: "re" } };
    await r.chargerEtatCommandes();
    await cv.chargerCommandesViewer();
    cv.initialiserBridgeCommandesViewer();
    expect(await traiter("!hype")).toBe("re");
    expect(h.stock["commandes-chat"]["!hype"]).toBe(true);
  });
});

describe("execution", () => {
  it("shows the overlay for its duration; a new use replaces it", async () => {
    const c = await cv.creerCommandeViewer({ nom: "!gg", duree: 3000 });
    cv.executerCommandeViewer(c, auteur("alice", "2"));
    expect(get(cv.commandeEnCours)).toMatchObject({ commande: { nom: "!gg" }, auteur: { login: "alice" } });
    vi.advanceTimersByTime(2999);
    expect(get(cv.commandeEnCours)).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(get(cv.commandeEnCours)).toBeNull();
    expect(get(cv.commandesViewer)["!gg"].executions).toBe(1);
  });

  it("per-viewer cooldown; a refused use answers once per command every 10 s", async () => {
    const c = await cv.creerCommandeViewer({ nom: "!gg", cooldown: 30_000, reponseChat: "Bravo" });
    const t0 = Date.now();
    expect(cv.executerCommandeViewer(c, auteur("a", "1"), t0)).toBe("Bravo");
    expect(cv.executerCommandeViewer(c, auteur("a", "1"), t0 + 500)).toBe("Bravo (cooldown: 30s)");
    expect(cv.executerCommandeViewer(c, auteur("a", "1"), t0 + 2000)).toBeNull();
    // Another viewer is not held back.
    expect(cv.executerCommandeViewer(c, auteur("b", "2"), t0 + 2000)).toBe("Bravo");
    expect(cv.executerCommandeViewer(c, auteur("a", "1"), t0 + 10_600)).toBe("Bravo (cooldown: 20s)");
  });

  it("without a chat answer nothing is said, used or refused", async () => {
    const c = await cv.creerCommandeViewer({ nom: "!gg", cooldown: 10_000 });
    expect(cv.executerCommandeViewer(c, auteur())).toBeNull();
    expect(cv.executerCommandeViewer(c, auteur())).toBeNull();
  });

  it.each([
    [{ mode: "all" }, auteur(), true],
    [{ mode: "whitelist", whitelist: ["BOB"] }, auteur("bob"), true],
    [{ mode: "whitelist", whitelist: ["alice"] }, auteur("bob"), false],
    [{ mode: "roles", roles: ["vip"] }, { ...auteur(), estVip: true }, true],
    [{ mode: "roles", roles: ["mod"] }, { ...auteur(), estVip: true }, false],
  ])("permissions %j", (permissions, a, attendu) => {
    expect(cv.verifierPermissionsCommande({ permissions }, a)).toBe(attendu);
  });
});

describe("card editor fields", () => {
  it.each([
    ["", 5000],
    [null, 5000],
    [0, 1000],
    ["0", 1000],
    [0.5, 1000],
    [12, 12000],
    ["abc", 5000],
  ])("\"Durée (secondes)\" %j saves %i ms", (dureeSec, duree) => {
    expect(definitionDepuisChamps({ ...champsVides(), nom: "!x", dureeSec }).duree).toBe(duree);
  });

  it("aliases split at commas, media kept as its copy name, blank name refused", () => {
    const d = definitionDepuisChamps({ ...champsVides(), nom: "!x", aliases: "Cmd, !C, ,", mediaNom: "0123456789abcdef0123456789abcdef.png", cooldown: "" });
    expect(d).toMatchObject({ aliases: ["Cmd", "!C"], media: { type: "local", url: "0123456789abcdef0123456789abcdef.png" }, cooldown: 0 });
    expect(definitionDepuisChamps({ ...champsVides(), nom: "   " })).toBeNull();
  });

  it("a command opens in the editor with its seconds and its media name", () => {
    expect(champsDepuisCommande({ nom: "!a", aliases: ["!b", "!c"], duree: 2600, media: { url: "u", nom: "n" } })).toMatchObject({
      aliases: "!b, !c",
      dureeSec: 3,
      mediaNom: "n",
      actif: true,
    });
  });
});
