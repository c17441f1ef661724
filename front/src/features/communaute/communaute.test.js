import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import { appelsDe, pont, reinitialiserPont } from "../obs/faux-pont.js";
import { _reinitialiserPourTests as reinitCoffre } from "../obs/coffre.js";
import { _reinitialiserPourTests as reinitNotifs, notifications } from "../notifications/notifications.js";
import * as tw from "../twitch/twitch.js";
import * as c from "./communaute.js";

const f = (n) => ({ user_id: String(n), user_login: `v${n}`, user_name: `V${n}`, followed_at: "2026-01-01T00:00:00Z" });

describe("paged reads", () => {
  const pages = (liste, taille, { echec = -1, repete = false } = {}) => async (after) => {
    const debut = after ? Number(after.slice(1)) : 0;
    if (debut / taille === echec) throw "Erreur followers Twitch : HTTP 500";
    const fin = debut + taille;
    return { total: liste.length, data: liste.slice(debut, fin), cursor: fin < liste.length ? (repete && after ? after : `c${fin}`) : null };
  };
  const tous = Array.from({ length: 250 }, (_, i) => f(i + 1));

  it.each([
    ["follows the cursor to the end", pages(tous, 20), { n: 250, complete: true }],
    ["a failing page fails the read", pages(tous, 20, { echec: 3 }), { erreur: "HTTP 500" }],
    ["a cursor seen twice is an error", pages(tous, 20, { repete: true }), { erreur: "curseur répété" }],
    ["a total without records is not complete", async () => ({ total: 250, data: [], cursor: null }), { n: 0, complete: false }],
    ["an empty channel is complete", async () => ({ total: 0, data: [], cursor: null }), { n: 0, complete: true }],
  ])("%s", async (_, lire, attendu) => {
    const lecture = c.lireListePaginee(lire, { attendre: async () => {} });
    if (attendu.erreur) await expect(lecture).rejects.toContain(attendu.erreur);
    else {
      const r = await lecture;
      expect(r.liste).toHaveLength(attendu.n);
      expect(r.complete).toBe(attendu.complete);
    }
  });

  it("out of budget: waits, then asks the same cursor again", async () => {
    const demandes = [];
    let refus = 2;
    const lire = async (after) => {
      demandes.push(after);
      if (after === "c20" && refus-- > 0) throw "rate_limite";
      return pages(tous.slice(0, 50), 20)(after);
    };
    const attentes = [];
    const r = await c.lireListePaginee(lire, { attendre: async (ms) => attentes.push(ms), attenteMs: 1234 });
    expect(r.liste).toHaveLength(50);
    expect(demandes).toEqual([null, "c20", "c20", "c20", "c40"]);
    expect(attentes).toEqual([1234, 1234]);
  });

  // The shell's form: the page as JSON text, its cursor first.
  const enTexte = (lire) => async (after) => {
    const p = await lire(after);
    return JSON.stringify({ cursor: p.cursor, total: p.total, data: p.data });
  };

  it.each([
    ['{"cursor":"c20","total":3,"data":[]}', { curseur: "c20", suivante: null }],
    ['{"cursor":null,"total":3,"data":[]}', { curseur: null, suivante: null }],
    ['{"cursor":"","data":[]}', { curseur: null, suivante: null }],
    // The next page's own cursor, when the shell has that page read already.
    ['{"cursor":"c20","curseurDeLaSuivante":"c40","total":3,"data":[]}', { curseur: "c20", suivante: "c40" }],
    ['{"cursor":"c20","curseurDeLaSuivante":"","data":[]}', { curseur: "c20", suivante: null }],
    // Escapes, or an unexpected head: the text is parsed to read it.
    ['{"cursor":"a\\"b","data":[]}', undefined],
    ['{"cursor":"a\\\\","data":[]}', undefined],
    ['{"cursor":"c20","curseurDeLaSuivante":"a\\"b","data":[]}', undefined],
    ['{"total":3,"cursor":"c20","data":[]}', undefined],
    ['{"cursor":"c20"}', undefined],
    ['{"cursor":"c20","curseurDeLaSuivante":"c40"}', undefined],
    ['{"cursor":12,"data":[]}', undefined],
  ])("the head of %s", (texte, attendu) => {
    expect(c.teteDePage(texte)).toEqual(attendu);
  });

  it.each([
    ["follows the cursor to the end", enTexte(pages(tous, 20)), { n: 250 }],
    ["a failing page fails the read", enTexte(pages(tous, 20, { echec: 3 })), { erreur: "HTTP 500" }],
    ["a cursor seen twice is an error", enTexte(pages(tous, 20, { repete: true })), { erreur: "curseur répété" }],
    ["a page that is not JSON fails the read", async (a) => (a ? '{"cursor":"c2",' : '{"cursor":"c1","data":[]}'), { erreur: "JSON illisible" }],
    ["a page without list fails the read", async () => '{"cursor":"c1","data":{}}', { erreur: "liste attendue" }],
    ["a cursor with escapes is read by the parse", async (a) => (a ? '{"cursor":null,"data":[2]}' : '{"cursor":"x\\"y","data":[1]}'), { n: 2 }],
  ])("pages as text: %s", async (_, lire, attendu) => {
    const lecture = c.lireListePaginee(lire, { attendre: async () => {} });
    if (attendu.erreur) await expect(lecture).rejects.toContain(attendu.erreur);
    else expect((await lecture).liste).toEqual(attendu.n === 250 ? tous : [1, 2]);
  });

  it("pages as text: the next page is asked before this one is parsed, the same cursor again after a refusal", async () => {
    const demandes = [];
    let refus = 1;
    const parse = vi.spyOn(JSON, "parse");
    const lire = enTexte(async (after) => {
      demandes.push([after, parse.mock.calls.length]);
      if (after === "c40" && refus-- > 0) throw "rate_limite";
      return pages(tous.slice(0, 60), 20)(after);
    });
    const r = await c.lireListePaginee(lire, { attendre: async () => {} });
    expect(r.liste).toEqual(tous.slice(0, 60));
    // Each page after the first is asked with no page parsed since the one before.
    expect(demandes).toEqual([[null, 0], ["c20", 0], ["c40", 1], ["c40", 2]]);
    parse.mockRestore();
  });

  // The shell's form with the next page's own cursor given (as when it has
  // that page read already), each call answered a little later; `indice`
  // may give another hint, `refus` refuses a cursor's first call.
  const avecSuivante = (liste, taille, { indice = (s) => s, refus = {} } = {}) => {
    const demandes = [];
    let dehors = 0;
    let maxDehors = 0;
    const curseurApres = (debut) => (debut + taille < liste.length ? `c${debut + taille}` : null);
    const lire = async (after) => {
      demandes.push(after);
      maxDehors = Math.max(maxDehors, ++dehors);
      await new Promise((r) => setTimeout(r, 1));
      dehors -= 1;
      if (refus[after]?.n > 0) {
        refus[after].n -= 1;
        throw refus[after].texte;
      }
      const debut = after ? Number(after.slice(1)) : 0;
      const cursor = curseurApres(debut);
      const suivante = cursor && indice(curseurApres(debut + taille), after);
      const tete = suivante ? { cursor, curseurDeLaSuivante: suivante } : { cursor };
      return JSON.stringify({ ...tete, total: liste.length, data: liste.slice(debut, debut + taille) });
    };
    return { lire, demandes, maxDehors: () => maxDehors };
  };

  it("pages as text with the next page's cursor: two calls out, each page asked once, in order", async () => {
    const f = avecSuivante(tous, 20);
    const r = await c.lireListePaginee(f.lire, { attendre: async () => {} });
    expect(r.liste).toEqual(tous);
    expect(f.demandes).toEqual([null, ...Array.from({ length: 12 }, (_, i) => `c${(i + 1) * 20}`)]);
    expect(f.maxDehors()).toBe(2);
  });

  it.each([
    // A hint the next page then contradicts: that call is dropped, the right page asked.
    ["a wrong hint", { indice: (s, after) => (after === "c40" ? "c200" : s) }, { n: 250, demandes: 14 }],
    // A hint already seen is never asked.
    ["a hint already seen", { indice: (s, after) => (after === "c40" ? "c20" : s) }, { n: 250, demandes: 13 }],
    ["the page after next refused", { refus: { c60: { n: 1, texte: "Erreur followers Twitch : HTTP 500" } } }, { erreur: "HTTP 500" }],
    // Asked again after the wait, and the page after it with it.
    ["the page after next out of budget", { refus: { c60: { n: 1, texte: "rate_limite" } } }, { n: 250, demandes: 15 }],
  ])("pages as text with the next page's cursor: %s", async (_, options, attendu) => {
    const f = avecSuivante(tous, 20, options);
    const lecture = c.lireListePaginee(f.lire, { attendre: async () => {} });
    if (attendu.erreur) return expect(lecture).rejects.toContain(attendu.erreur);
    expect((await lecture).liste).toEqual(tous);
    expect(f.demandes).toHaveLength(attendu.demandes);
  });

  it("stops between pages once told to", async () => {
    let n = 0;
    const lecture = c.lireListePaginee(pages(tous, 20), { continuer: () => n++ < 2 });
    await expect(lecture).rejects.toBeInstanceOf(c.LectureAnnulee);
  });
});

describe("unfollows and totals", () => {
  it.each([
    ["nobody left", [f(1), f(2)], [f(2), f(1)], []],
    ["one left, one new", [f(1), f(2), f(3)], [f(4), f(1), f(3)], ["2"]],
    ["everybody left", [f(1), f(2)], [], ["1", "2"]],
    ["first list", [], [f(1)], []],
  ])("%s", async (_, ancien, actuel, partis) => {
    const u = await c.comparerFollowers(ancien, actuel, "2026-12-27T22:00:00Z");
    expect(u.map((x) => x.user_id)).toEqual(partis);
    for (const x of u) expect(x.unfollow_at).toBe("2026-12-27T22:00:00Z");
    expect(await c.listesDifferentes(ancien, actuel)).toBe(partis.length > 0 || ancien.length !== actuel.length);
  });

  it("long lists are compared by slices, the page getting its turn between them", async () => {
    const n = 3 * c.TRANCHE + 7;
    const ancien = Array.from({ length: n }, (_, i) => f(i + 1));
    // The last follower left, a new one came: same length, other users.
    const actuel = [f(n + 1), ...ancien.slice(0, -1)];
    let pauses = 0;
    const ceder = async () => {
      pauses += 1;
    };
    expect(await c.listesDifferentes(ancien, [...ancien].reverse(), { ceder })).toBe(false);
    expect(pauses).toBe(6); // two passes of four slices
    expect(await c.listesDifferentes(ancien, actuel, { ceder })).toBe(true);
    const u = await c.comparerFollowers(ancien, actuel, "2026-12-28T03:00:00Z", { ceder });
    expect(u.map((x) => x.user_id)).toEqual([String(n)]);
    expect(pauses).toBe(18);
  });

  it("the same list in the same order is told without slices; one change at its end is still found", async () => {
    const n = 3 * c.TRANCHE + 7;
    const ancien = Array.from({ length: n }, (_, i) => f(i + 1));
    let pauses = 0;
    const ceder = async () => {
      pauses += 1;
    };
    expect(await c.listesDifferentes(ancien, ancien.map((x) => ({ ...x })), { ceder })).toBe(false);
    expect(pauses).toBe(0);
    expect(await c.listesDifferentes(ancien, [...ancien.slice(0, -1), f(n + 1)], { ceder })).toBe(true);
    expect(await c.listesDifferentes(ancien, [...ancien.slice(0, -2), ancien[n - 1], ancien[n - 2]], { ceder })).toBe(false);
  });

  it.each([
    ["from Twitch's totals, gifts by is_gift, bits by score",
      { followers: { total: 250 }, abonnements: { total: 37, liste: [{ is_gift: true }, { is_gift: false }, { is_gift: true }] },
        bits: { total: 3, data: [{ score: 12500 }, { score: 3000 }, { score: 250 }] } },
      { followers: 250, abonnes: 37, offerts: 2, bits: 15750 }],
    ["nothing read", {}, { followers: 0, abonnes: 0, offerts: 0, bits: 0 }],
    ["garbage", { followers: { total: "9" }, abonnements: { total: -3, liste: "x" }, bits: { data: [{ score: NaN }, { score: "5" }] } },
      { followers: 0, abonnes: 0, offerts: 0, bits: 0 }],
  ])("%s", (_, entree, attendu) => {
    expect(c.calculerTotaux(entree)).toEqual(attendu);
  });
});

describe("community read against the bridge", () => {
  const TOKENS = { access_token: "acc", refresh_token: "ref", broadcaster_id: "42", login: "moi", expires_in: 14400 };
  let liste;
  let pageEnEchec;
  const vider = async () => {
    for (let i = 0; i < 60; i++) await Promise.resolve();
  };
  const paginer = (l, { after }) => {
    const debut = after ? Number(after) : 0;
    if (pageEnEchec !== null && debut === pageEnEchec) throw "Erreur followers Twitch : HTTP 500";
    return { total: l.length, data: l.slice(debut, debut + 2), cursor: debut + 2 < l.length ? String(debut + 2) : null };
  };

  beforeEach(async () => {
    tw._reinitialiserPourTests();
    c._reinitialiserPourTests();
    reinitCoffre();
    reinitNotifs();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    liste = [f(1), f(2), f(3), f(4), f(5)];
    pageEnEchec = null;
    reinitialiserPont({
      twitch_get_stream_info: () => null,
      twitch_get_followers: (a) => paginer(liste, a),
      twitch_get_subscriptions: (a) => paginer([{ ...f(1), tier: "1000", is_gift: true }], a),
      twitch_get_moderateurs: () => [f(2)],
      twitch_get_vips: () => [],
      twitch_get_bannis: () => [],
      twitch_bannir_utilisateur: () => null,
      twitch_ajouter_vip: () => { throw "Erreur ajout VIP Twitch : HTTP 422 — The user is a moderator"; },
    });
    pont.coffre.set("tokens", JSON.stringify(TOKENS));
    tw.twitchConnecte.set(true);
  });
  afterEach(() => {
    c._reinitialiserPourTests();
    vi.restoreAllMocks();
  });
  const sauve = () => pont.magasin.disque;

  it("an unfollow is found between two complete lists, and none when a page fails", async () => {
    expect(await c.chargerDonneesCommunaute()).toBe(true);
    expect(get(c.followers)).toHaveLength(5);
    expect(get(c.totalFollowers)).toBe(5);
    expect(get(c.totalSubsOfferts)).toBe(1);
    const premier = sauve()[c.CLE_CONFIG]?.snapshotFollowers;
    expect(premier?.map((x) => x.user_id)).toEqual(["1", "2", "3", "4", "5"]);

    liste = [f(1), f(2), f(4), f(5)];
    pageEnEchec = 2; // the page holding 4 and 5
    expect(await c.chargerDonneesCommunaute()).toBe(false);
    expect(get(c.unfollows)).toEqual([]);
    expect(sauve()[c.CLE_CONFIG].snapshotFollowers).toHaveLength(5);

    pageEnEchec = null;
    expect(await c.chargerDonneesCommunaute()).toBe(true);
    expect(get(c.unfollows).map((u) => u.user_id)).toEqual(["3"]);
    expect(sauve()[c.CLE_HISTORIQUE].map((u) => u.user_id)).toEqual(["3"]);
    expect(sauve()[c.CLE_CONFIG].snapshotFollowers.map((x) => x.user_id)).toEqual(["1", "2", "4", "5"]);
  });

  it("moderation changes show only once Twitch accepted them", async () => {
    await c.chargerDonneesCommunaute();
    pont.reponses.twitch_get_bannis = () => [{ ...f(3), reason: "spam" }];
    expect(await c.sanctionner(f(3), { duree: 600, raison: "spam" })).toBe(true);
    expect(appelsDe("twitch_bannir_utilisateur")[0]).toMatchObject({ broadcasterId: "42", moderatorId: "42", userId: "3", duration: 600, reason: "spam" });
    expect(get(c.bannis).map((b) => b.user_id)).toEqual(["3"]);

    expect(await c.basculerVip(f(2))).toBe(false);
    expect(get(c.vips)).toEqual([]);
    expect(get(notifications).at(-1).message).toContain("The user is a moderator");
  });

  it("a read asked while one runs joins it", async () => {
    const a = c.chargerDonneesCommunaute();
    const b = c.chargerDonneesCommunaute();
    expect(b).toBe(a);
    await a;
    expect(appelsDe("twitch_get_followers")).toHaveLength(3);
  });

  it("sign-out mid-read stops the pages", async () => {
    let appels = 0;
    pont.reponses.twitch_get_followers = async (a) => {
      appels += 1;
      if (appels === 2) tw.twitchConnecte.set(false);
      return paginer(liste, a);
    };
    expect(await c.chargerDonneesCommunaute()).toBe(false);
    await vider();
    expect(appels).toBe(2);
    expect(sauve()[c.CLE_CONFIG]).toBeUndefined();
  });
});
