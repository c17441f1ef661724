// The first-message banner: one per first-time chatter, its filters, its
// timer, the avatar completion and the settings migration.
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ stock: {}, clips: [] }));
vi.mock("../reglages/reglages.js", async (original) => ({
  ...(await original()),
  lireReglages: vi.fn(async (cles) => Object.fromEntries(cles.filter((c) => Object.hasOwn(h.stock, c)).map((c) => [c, h.stock[c]]))),
  ecrireReglages: vi.fn(async (v) => Object.assign(h.stock, v)),
}));
vi.mock("../clip_bienvenue/clip-bienvenue.js", async (original) => ({
  ...(await original()),
  declencherClipPremierMessage: vi.fn(async (info) => (h.clips.push(info.displayName), true)),
}));

const b = await import("./premier-message.js");
const { clipConfig } = await import("../clip_bienvenue/clip-bienvenue.js");
const { chatMessages } = await import("./chat.js");

let n = 0;
const msg = (user, texte = "salut", champs = {}) => ({ cle: `k${++n}`, plateforme: "twitch", user_id: user, login: user, display_name: user, texte, ...champs });
const ajouter = (...ms) => chatMessages.update((l) => [...l, ...ms]);
const nom = () => get(b.messageBandeau)?.displayName ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "debug").mockImplementation(() => {});
  b._reinitialiserBandeauPourTests();
  clipConfig.set({ actif: true, bandeauPremierMessageActif: true });
  chatMessages.set([]);
  h.stock = {};
  h.clips = [];
  b.demarrerEcoutePremierMessage();
});
afterEach(() => {
  b._reinitialiserBandeauPourTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("detection", () => {
  it("a viewer who writes three times gets one banner and one clip attempt", async () => {
    ajouter(msg("ana"));
    ajouter(msg("ana"), msg("ana"));
    vi.advanceTimersByTime(60);
    await vi.runAllTicks();
    expect(nom()).toBe("ana");
    expect(h.clips).toEqual(["ana"]);
  });

  it("a first \"!\" command or a bot shows no banner but the viewer is seen and the clip tried", async () => {
    ajouter(msg("bea", "!song"), msg("Nightbot"));
    vi.advanceTimersByTime(60);
    ajouter(msg("bea", "bonjour"));
    vi.advanceTimersByTime(60);
    await vi.runAllTicks();
    expect(nom()).toBeNull();
    expect(h.clips).toEqual(["bea", "Nightbot"]);
  });

  it("with welcome clips off nothing is detected", () => {
    clipConfig.set({ actif: false, bandeauPremierMessageActif: true });
    ajouter(msg("cid"));
    vi.advanceTimersByTime(60);
    expect(nom()).toBeNull();
  });

  it("more than 200 arrivals between passes: the pass starts at the first message held", () => {
    ajouter(msg("dan"));
    vi.advanceTimersByTime(60);
    chatMessages.set([msg("dan"), msg("eve")]); // the last handled key dropped out
    vi.advanceTimersByTime(60);
    expect(nom()).toBe("eve");
  });
});

describe("banner", () => {
  it("a second viewer replaces the first and stays a full duration from its own display", () => {
    ajouter(msg("ana"));
    vi.advanceTimersByTime(60);
    vi.advanceTimersByTime(4000);
    ajouter(msg("bob"));
    vi.advanceTimersByTime(60);
    vi.advanceTimersByTime(7900);
    expect(nom()).toBe("bob");
    vi.advanceTimersByTime(100);
    expect(nom()).toBeNull();
  });

  it("an avatar for the viewer shown completes the banner; one for another is ignored", () => {
    b.afficherBandeauPremierMessage({ displayName: "Ana", message: "coucou" });
    b.completerAvatarBandeau("bob", "https://a/b.png");
    expect(get(b.messageBandeau).avatarUrl).toBeNull();
    b.completerAvatarBandeau("ana", "https://a/a.png");
    expect(get(b.messageBandeau).avatarUrl).toBe("https://a/a.png");
  });

  it("the test banner shows with bots ignored, and nothing when the banner is off", async () => {
    b.afficherBandeauPremierMessage({ displayName: "TestViewer", message: "Ceci est un message de test !" });
    expect(nom()).toBe("TestViewer");
    b.masquerBandeauPremierMessage();
    await b.mettreAJourConfigBandeau({ actif: false });
    b.afficherBandeauPremierMessage({ displayName: "TestViewer", message: "Ceci est un message de test !" });
    expect(nom()).toBeNull();
  });

  it("a stored version 1 record with the banner off loads on, as version 2", async () => {
    h.stock["bandeau-premier-message-config"] = { actif: false, duree: 12 };
    await b.chargerConfigBandeau();
    expect(get(b.bandeauPremierConfig)).toMatchObject({ actif: true, version: 2, duree: 12 });
  });
});
