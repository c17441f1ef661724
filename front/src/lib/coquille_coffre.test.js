import { beforeEach, describe, expect, it, vi } from "vitest";
import { fauxWebKit, messages } from "./faux-webkit.js";

// The vault section of coquille.js against a fake process that keeps the
// vault the way the shell's "coffre" facility does (Base64 record values).

function processusCoffre() {
  const clients = new Map();
  let ouvert = false;
  const repondre = (cmd, args) => {
    const op = cmd.replace(/^coquille:coffre\./, "");
    if (op === "initialiser") {
      if (args.motDePasse !== "bon") {
        // The shell's answer for a failure with a kind.
        return { $echecKivo: { texte: "Coffre indéchiffrable : mot de passe incorrect ou fichier altéré", genre: "coffre_indechiffrable" } };
      }
      ouvert = true;
      return null;
    }
    if (!ouvert) throw new Error("Coffre non ouvert : ouvrez-le d'abord avec son mot de passe");
    if (op === "sauvegarder") return null;
    if (op === "creerClient") {
      if (!clients.has(args.client)) clients.set(args.client, new Map());
      return null;
    }
    const c = clients.get(args.client);
    if (!c) throw new Error(`Client « ${args.client} » introuvable dans le coffre`);
    if (op === "chargerClient") return null;
    if (op === "lireEnregistrement") return c.get(args.cle) ?? null;
    if (op === "ecrireEnregistrement") return void c.set(args.cle, args.valeur) ?? null;
    if (op === "supprimerEnregistrement") return c.delete(args.cle);
    throw new Error(`Opération inconnue : coffre.${op}`);
  };
  return fauxWebKit(repondre);
}

let k;

beforeEach(async () => {
  delete window.webkit;
  vi.resetModules();
  k = await import("./coquille.js");
});

describe("vault", () => {
  it("opens, loads or creates the client, and keeps bytes through Base64", async () => {
    const post = processusCoffre();
    const coffre = await k.vault.ouvrirCoffre("bon");
    await expect(coffre.chargerClient("twitch_client")).rejects.toBe("Client « twitch_client » introuvable dans le coffre");
    const client = await coffre.creerClient("twitch_client");
    expect(client.nom).toBe("twitch_client");

    await client.store.insert("tokens", new Uint8Array([0, 255, 10]));
    expect(messages(post).at(-1)).toEqual({
      cmd: "coquille:coffre.ecrireEnregistrement",
      args: { client: "twitch_client", cle: "tokens", valeur: "AP8K" },
    });
    const relu = await (await coffre.chargerClient("twitch_client")).store.get("tokens");
    expect(relu).toBeInstanceOf(Uint8Array);
    expect([...relu]).toEqual([0, 255, 10]);
    await expect(client.store.get("absent")).resolves.toBeNull();

    // Plain arrays of bytes (as other stores hand them) and large values.
    const grand = Array.from({ length: 100_000 }, (_, i) => i % 256);
    await client.store.insert("grand", grand);
    expect([...(await client.store.get("grand"))]).toEqual(grand);

    await expect(client.store.remove("tokens")).resolves.toBe(true);
    await expect(client.store.remove("tokens")).resolves.toBe(false);
    await coffre.sauvegarder();
    expect(messages(post)[0]).toEqual({ cmd: "coquille:coffre.initialiser", args: { motDePasse: "bon" } });
    expect(messages(post).at(-1).cmd).toBe("coquille:coffre.sauvegarder");
  });

  it.each([
    ["an empty password", (c) => k.vault.ouvrirCoffre("")],
    ["a text as bytes", (c) => c.store.insert("k", "texte")],
    ["bytes out of range", (c) => c.store.insert("k", [1, 256])],
    ["an empty key", (c) => c.store.get("")],
  ])("refuses %s without asking the process", async (_cas, appel) => {
    const post = processusCoffre();
    const client = await (await k.vault.ouvrirCoffre("bon")).creerClient("c");
    const avant = post.mock.calls.length;
    const e = await appel(client).catch((x) => x);
    expect(typeof e).toBe("string");
    expect(e).toMatch(/invalide/);
    expect(post.mock.calls.length).toBe(avant);
  });

  it("tells an undecryptable snapshot from a passing failure", async () => {
    processusCoffre();
    const e = await k.vault.ouvrirCoffre("mauvais").catch((x) => x);
    expect(k.coffreIndechiffrable(e)).toBe(true);
    expect(k.texteErreur(e)).toBe("Coffre indéchiffrable : mot de passe incorrect ou fichier altéré");
    expect(`${e}`).toBe("Coffre indéchiffrable : mot de passe incorrect ou fichier altéré");
    expect(k.coffreIndechiffrable("Lecture de « twitch.hold » impossible : Permission denied")).toBe(false);
    // The kind decides, not the text.
    expect(k.coffreIndechiffrable(new Error("Coffre indéchiffrable : fichier tronqué"))).toBe(false);
  });
});
