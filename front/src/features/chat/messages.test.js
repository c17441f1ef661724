// Chat records: the type checks every received record goes through, the
// local keys, and which messages a moderation event removes.
import { describe, expect, it } from "vitest";
import { creerAttributeurCles, critereModeration, messageSur, messagesSurs } from "./messages.js";

const m = (champs) => ({ plateforme: "twitch", id: "", user_id: "", login: "", texte: "", badges: [], emotes: [], ...champs });

describe("messageSur", () => {
  it("keeps only members of the right type", () => {
    const r = messageSur({
      texte: { toString: () => "x" },
      login: "bob",
      badges: [{ type: "vip", version: 1 }, { type: "" }, "moderator", null],
      emotes: [{ id: "1", start: "0", end: 2, url: "u" }, { id: "2", start: 0, end: 2, url: "https://e" }],
      timestamp: "123",
      couleur: 5,
    });
    expect(r).toMatchObject({ texte: "", login: "bob", couleur: "", timestamp: 0, plateforme: "twitch" });
    expect(r.badges).toEqual([{ type: "vip", version: "" }]);
    expect(r.emotes).toEqual([{ id: "2", start: 0, end: 2, url: "https://e" }]);
  });

  it.each([null, "texte", 12, [1, 2]])("%j is no record", (v) => expect(messageSur(v)).toBeNull());
});

describe("messagesSurs (broadcast page hydration)", () => {
  it("keeps the last 200 usable records, each with a key of its own", () => {
    const liste = Array.from({ length: 10_000 }, (_, i) => (i % 3 === 0 ? "x" : { texte: `m${i}`, cle: i % 2 ? "meme" : "" }));
    const r = messagesSurs(liste);
    expect(r.length).toBeLessThanOrEqual(200);
    expect(r.at(-1).texte).toBe("m9998"); // 9999 is one of the non-records
    expect(new Set(r.map((x) => x.cle)).size).toBe(r.length);
  });

  it("is empty for anything but a list", () => {
    expect(messagesSurs({ 0: { texte: "a" } })).toEqual([]);
  });

  it("hands back the previous object of an unchanged record, a new one for any change", () => {
    const brut = (cle, extra = {}) => ({ cle, id: cle, texte: `t${cle}`, badges: [{ type: "vip", version: "1" }], emotes: [{ id: "25", start: 0, end: 1, url: "https://e" }], ...extra });
    const avant = messagesSurs([brut("a"), brut("b"), brut("c"), brut("d"), brut("e")]);
    const apres = messagesSurs(
      [brut("a"), brut("b", { avatar_url: "https://a/b.png" }), brut("c", { texte: "autre" }), brut("d", { emotes: [] }), brut("e", { badges: [{ type: "vip", version: "2" }] }), brut("f")],
      avant,
    );
    expect(apres.map((m, i) => m === avant[i])).toEqual([true, false, false, false, false, false]);
    // What the check drops does not count as a change; what it keeps does.
    const bruite = messagesSurs([brut("a", { badges: ["moderator", { type: "vip", version: "1" }, { type: "" }], emotes: [{ id: "25", start: 0, end: 1, url: "https://e" }, { start: "0", end: 1, url: "u" }], timestamp: "x" })], avant);
    expect(bruite[0]).toBe(avant[0]);
    for (const extra of [{ badges: [] }, { emotes: [{ id: "25", start: 0, end: 2, url: "https://e" }] }, { plateforme: "kick" }, { timestamp: 5 }]) {
      const change = messagesSurs([brut("a", extra)], avant)[0];
      expect(change).not.toBe(avant[0]);
      expect(change).toEqual(messageSur(brut("a", extra)));
    }
    expect(apres[1].avatar_url).toBe("https://a/b.png");
    expect(apres[2].texte).toBe("autre");
    // A repeated key is renamed, never matched to an older record.
    const doubles = messagesSurs([brut("a"), brut("a")], avant);
    expect(doubles[0]).toBe(avant[0]);
    expect(doubles[1]).not.toBe(avant[0]);
  });
});

describe("local keys", () => {
  it("an unseen id is the key; a repeated or missing id gets a generated one", () => {
    const cle = creerAttributeurCles();
    const a = cle("abc");
    const b = cle("abc");
    const c = cle("");
    expect(a).toBe("abc");
    expect(b).not.toBe("abc");
    expect(new Set([a, b, c]).size).toBe(3);
  });
});

describe("critereModeration", () => {
  const liste = [
    m({ id: "1", user_id: "10", login: "alice" }),
    m({ id: "2", user_id: "20", login: "Bob" }),
    m({ id: "3", user_id: "10", login: "alice" }),
    m({ id: "4", user_id: "30", login: "carol", plateforme: "kick" }),
  ];
  it.each([
    ["one message by id", { type: "message", id: "2" }, ["1", "3", "4"]],
    ["one user by id", { type: "utilisateur", user_id: "10", login: "alice" }, ["2", "4"]],
    ["one user by login when no id, case ignored", { type: "utilisateur", login: "bob" }, ["1", "3", "4"]],
    ["the whole chat of the platform", { type: "tout", plateforme: "twitch" }, ["4"]],
    ["another platform's message id does not match", { type: "message", id: "4" }, ["1", "2", "3", "4"]],
  ])("%s", (_nom, ev, restants) => {
    const critere = critereModeration(ev);
    expect(liste.filter((x) => !critere(x)).map((x) => x.id)).toEqual(restants);
  });

  it.each([{ type: "message" }, { type: "utilisateur" }, { type: "inconnu" }, null])("%j removes nothing", (ev) =>
    expect(critereModeration(ev)).toBeNull(),
  );
});
