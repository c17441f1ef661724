// Viewer presence: visits counted from "chat:presence", the save throttle,
// and the stored records never overwritten by this run's counts alone.
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ stock: {}, ecrits: [], lecturesEchouees: 0 }));
vi.mock("../reglages/reglages.js", async (original) => ({
  ...(await original()),
  lireReglages: vi.fn(async (cles) => {
    if (h.lecturesEchouees > 0) {
      h.lecturesEchouees -= 1;
      throw "Magasin illisible";
    }
    return Object.fromEntries(cles.filter((c) => Object.hasOwn(h.stock, c)).map((c) => [c, structuredClone(h.stock[c])]));
  }),
  ecrireReglages: vi.fn(async (v) => {
    h.ecrits.push(structuredClone(v));
    Object.assign(h.stock, structuredClone(v));
  }),
}));

const p = await import("./presence.js");

const MIN = 60_000;
const ev = (t, champs = {}) => ({ plateforme: "twitch", user_id: "42", login: "ana", display_name: "Ana", timestamp: t, ...champs });
const fiche = () => get(p.presenceViewers)["42"];
const vider = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  p._reinitialiserPresencePourTests();
  h.stock = {};
  h.ecrits = [];
  h.lecturesEchouees = 0;
});
afterEach(() => {
  p._reinitialiserPresencePourTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("visits", () => {
  it.each([
    [29 * MIN, 1, 0],
    [30 * MIN, 1, 0],
    [31 * MIN, 2, 31 * MIN],
  ])("a second message %i ms later: %i visit(s)", (ecart, visites, debut) => {
    p.compterPresence(ev(0));
    p.compterPresence(ev(ecart));
    expect(fiche()).toMatchObject({ messagesTotal: 2, sessionsCount: visites, derniereVisite: ecart, derniereSessionDebut: debut, premiereVisite: 0 });
  });

  it("an empty display name keeps the stored one, and a first one stores the login", () => {
    p.compterPresence(ev(0, { display_name: "" }));
    expect(fiche().display_name).toBe("ana");
    p.compterPresence(ev(1, { display_name: "Ana" }));
    p.compterPresence(ev(2, { display_name: "" }));
    expect(fiche().display_name).toBe("Ana");
  });
});

describe("saving", () => {
  it("a burst saves once at the first message and once 5 s later", async () => {
    h.stock["presence-viewers"] = {};
    await p.chargerPresenceViewers();
    for (let i = 0; i < 100; i++) p.compterPresence(ev(i * 20));
    await vider();
    expect(h.ecrits).toHaveLength(1);
    vi.advanceTimersByTime(5000);
    await vider();
    expect(h.ecrits).toHaveLength(2);
    expect(h.ecrits[1]["presence-viewers"]["42"].messagesTotal).toBe(100);
  });

  it("a value that is not an object is ignored at load", async () => {
    h.stock["presence-viewers"] = [1, 2];
    await p.chargerPresenceViewers();
    expect(get(p.presenceViewers)).toEqual({});
  });

  it("after a failed load, counting goes on and the next due save merges into the stored records", async () => {
    h.stock["presence-viewers"] = {
      42: { login: "ana", display_name: "Ana", messagesTotal: 10, sessionsCount: 3, premiereVisite: 5, derniereVisite: 100, derniereSessionDebut: 90 },
      7: { login: "bob", display_name: "Bob", messagesTotal: 1, sessionsCount: 1, premiereVisite: 1, derniereVisite: 1, derniereSessionDebut: 1 },
    };
    h.lecturesEchouees = 2; // the load and the first save's read fail
    await p.chargerPresenceViewers();
    p.compterPresence(ev(10 * 60 * MIN));
    await vider();
    expect(h.ecrits).toEqual([]);
    p.compterPresence(ev(10 * 60 * MIN + 1000));
    vi.advanceTimersByTime(5000);
    await vider();
    const ecrit = h.ecrits.at(-1)["presence-viewers"];
    expect(ecrit["7"].login).toBe("bob");
    expect(ecrit["42"]).toMatchObject({ messagesTotal: 12, sessionsCount: 4, premiereVisite: 5, derniereVisite: 10 * 60 * MIN + 1000 });
    // Merged once: later saves do not count the run twice.
    p.compterPresence(ev(10 * 60 * MIN + 2000));
    vi.advanceTimersByTime(5000);
    await vider();
    expect(h.ecrits.at(-1)["presence-viewers"]["42"].messagesTotal).toBe(13);
  });

  it("messages counted before the load finished are merged, not lost", async () => {
    h.stock["presence-viewers"] = { 42: { login: "ana", messagesTotal: 4, sessionsCount: 1, premiereVisite: 0, derniereVisite: 0, derniereSessionDebut: 0 } };
    const chargement = p.chargerPresenceViewers();
    p.compterPresence(ev(MIN));
    await chargement;
    expect(fiche()).toMatchObject({ messagesTotal: 5, sessionsCount: 1 });
  });
});
