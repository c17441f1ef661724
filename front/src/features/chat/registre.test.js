// The chat-command registry: parsing, lookup, roles, the enable map, failing
// handlers, and the music's built-ins wired into it.
import { get } from "svelte/store";
import { beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ stock: {}, ecrits: [] }));
vi.mock("../reglages/reglages.js", async (original) => ({
  ...(await original()),
  lireReglages: vi.fn(async (cles) => Object.fromEntries(cles.filter((c) => Object.hasOwn(h.stock, c)).map((c) => [c, h.stock[c]]))),
  ecrireReglages: vi.fn(async (v) => {
    h.ecrits.push(structuredClone(v));
    Object.assign(h.stock, v);
  }),
}));

const r = await import("./registre.js");
const { enregistrerCommandesChatMusique } = await import("../lecteur_musique/commandes_chat.js");

const auteur = (roles = {}) => ({ login: "v", userId: "1", estBroadcaster: false, estMod: false, estVip: false, estSub: false, ...roles });
let appels;

beforeEach(() => {
  r._reinitialiserRegistrePourTests();
  h.stock = {};
  h.ecrits = [];
  appels = [];
  r.enregistrerCommande("!song", { alias: ["!np", "np"], handler: (args) => (appels.push(args), "ok") });
  r.enregistrerCommande("!skip", { requisRole: "mod", handler: () => "skip" });
});

describe("traiterCommande", () => {
  it.each([
    ["!SONG", "ok"],
    ["!Np", "ok"],
    [" !song", null],
    ["np", null],
    ["!inconnue", null],
    ["", null],
  ])("%j answers %j", async (texte, attendu) => {
    expect(await r.traiterCommande(texte, auteur())).toBe(attendu);
  });

  it("the words after the name are the arguments, without empty ones", async () => {
    await r.traiterCommande("!song   50  Abc ", auteur());
    expect(appels).toEqual([["50", "Abc"]]);
  });

  it.each([
    [{}, null],
    [{ estVip: true }, null],
    [{ estMod: true }, "skip"],
    [{ estBroadcaster: true }, "skip"],
  ])("a mod command for %j answers %j", async (roles, attendu) => {
    expect(await r.traiterCommande("!skip", auteur(roles))).toBe(attendu);
  });

  it("switching a command off silences its aliases and is persisted", async () => {
    await r.activerCommande("!song", false);
    expect(await r.traiterCommande("!np", auteur())).toBeNull();
    expect(h.ecrits.at(-1)).toEqual({ "commandes-chat": { "!song": false } });
  });

  it("a failing handler answers the error text with the typed name", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    r.enregistrerCommande("!casse", { alias: ["!c"], handler: () => {
      throw new Error("boum");
    } });
    expect(await r.traiterCommande("!C", auteur())).toBe("Erreur sur la commande !c.");
  });

  it("a name without \"!\" is refused; the list holds each command once", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    r.enregistrerCommande("song", { handler: () => "x" });
    expect(get(r.listeCommandes).map((c) => c.nom)).toEqual(["!song", "!skip"]);
  });

  it("the stored enable map is loaded over the registered flags", async () => {
    h.stock["commandes-chat"] = { "!skip": false };
    await r.chargerEtatCommandes();
    expect(await r.traiterCommande("!skip", auteur({ estMod: true }))).toBeNull();
  });
});

it("the music's ten commands register with their aliases and roles", async () => {
  r._reinitialiserRegistrePourTests();
  vi.spyOn(console, "info").mockImplementation(() => {});
  enregistrerCommandesChatMusique({ enregistrerCommande: r.enregistrerCommande });
  expect(get(r.listeCommandes)).toHaveLength(10);
  expect(r.nomIntegre("!yt")).toBe(true);
  expect(await r.traiterCommande("!pause", auteur({ estVip: true }))).toBeNull();
  expect(await r.traiterCommande("!np", auteur())).toMatch(/piste/i);
});
