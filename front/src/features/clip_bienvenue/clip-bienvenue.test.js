import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import { appelsDe, reinitialiserPont } from "../obs/faux-pont.js";
import * as tw from "../twitch/twitch.js";
import { pont } from "../obs/faux-pont.js";
import { _reinitialiserPourTests as reinitCoffre } from "../obs/coffre.js";
import * as cb from "./clip-bienvenue.js";
import { clipDepuisSaisie, httpsOuNull, normaliserClipTwitch, slugClip } from "./clips.js";

describe("typed clip: a Twitch clip address or slug, nothing else", () => {
  it.each([
    ["AwkwardHelplessSalamanderSwiftRage", "AwkwardHelplessSalamanderSwiftRage"],
    ["https://clips.twitch.tv/AwkwardHelpless-Salamander_1", "AwkwardHelpless-Salamander_1"],
    ["https://www.twitch.tv/amie/clip/FunnyClip-AbCd", "FunnyClip-AbCd"],
    ["https://m.twitch.tv/amie/clip/FunnyClip?filter=clips", "FunnyClip"],
    ["  https://twitch.tv/amie/clip/Slug  ", "Slug"],
    ["http://clips.twitch.tv/Slug", null],
    ["https://clips.twitch.tv.evil.com/Slug", null],
    ["https://evil.com/amie/clip/Slug", null],
    ["https://clips.twitch.tv/Slug/extra", null],
    ["https://www.twitch.tv/amie", null],
    ["javascript:alert(1)", null],
    ["<img src=x onerror=alert(1)>", null],
    ["../../etc/passwd", null],
    ["", null],
    [null, null],
  ])("%s", (saisie, slug) => {
    expect(slugClip(saisie)).toBe(slug);
    expect(clipDepuisSaisie(saisie)?.url ?? null).toBe(slug ? `https://clips.twitch.tv/${slug}` : null);
  });

  it("a Helix clip keeps only https images and a positive length", () => {
    const c = normaliserClipTwitch({ id: "A", url: "https://clips.twitch.tv/A", title: "<b>t</b>", duration: 3.5, thumbnail_url: "http://x/y.jpg" }, "javascript:1");
    expect(c).toMatchObject({ id: "A", titre: "<b>t</b>", duree: 3.5, thumbnail: null, videoUrl: null, type: "twitch" });
    expect(normaliserClipTwitch({ id: "B", duration: -1 }, "https://v/x.mp4")).toMatchObject({ duree: null, videoUrl: "https://v/x.mp4", url: "https://clips.twitch.tv/B" });
    expect(httpsOuNull("https://static-cdn.jtvnw.net/a.png")).toBe("https://static-cdn.jtvnw.net/a.png");
    expect(httpsOuNull("data:image/png;base64,AAAA")).toBeNull();
  });
});

describe("welcome clips on screen", () => {
  const clip = { id: "c", titre: "t", duree: 4, url: "https://clips.twitch.tv/c", type: "twitch" };
  beforeEach(() => {
    vi.useFakeTimers();
    cb._reinitialiserPourTests();
    reinitialiserPont({});
  });
  afterEach(() => {
    cb._reinitialiserPourTests();
    vi.useRealTimers();
  });

  it("cooldowns per viewer and for everybody; manual and test skip them", async () => {
    cb.clipConfig.set({ ...cb.CONFIG_DEFAUT, cooldownGlobal: 10, cooldownParViewer: 60 });
    const t0 = 1_000_000_000;
    const cas = [
      ["premier_message", "u1", t0, true],
      ["premier_message", "u2", t0 + 5_000, false], // global
      ["premier_message", "u2", t0 + 11_000, true],
      ["premier_message", "u1", t0 + 30_000, false], // this viewer
      ["manuel", "u1", t0 + 31_000, true],
      ["test", "u1", t0 + 32_000, true],
      ["premier_message", "u1", t0 + 61_000, true],
    ];
    for (const [type, u, quand, attendu] of cas)
      expect([type, u, quand - t0, await cb.declencherClip(type, u, { userId: `${u}-${t0}`, clip }, quand)]).toEqual([type, u, quand - t0, attendu]);
  });

  it("shows for the configured length, or the clip's own, then clears", async () => {
    await cb.declencherClip("test", "Moi", { clip });
    expect(get(cb.snapshotClip).evenement).toMatchObject({ type: "test", pseudo: "Moi", duree: 15 });
    vi.advanceTimersByTime(15_000);
    expect(get(cb.snapshotClip).evenement).toBeNull();
    cb.clipConfig.update((c) => ({ ...c, dureeMode: "individuel" }));
    await cb.declencherClip("test", "Moi", { clip });
    vi.advanceTimersByTime(4_000);
    expect(get(cb.snapshotClip).evenement).toBeNull();
  });

  it("first message: only for a viewer with an active entry holding a clip", async () => {
    await cb.mettreAJourConfigViewer("twitch", "42", { actif: true, clip, display_name: "Viewer" });
    await cb.mettreAJourConfigViewer("twitch", "43", { actif: true, clip: null });
    expect(cb.compterConfigsActives("twitch")).toBe(1);
    expect(await cb.declencherClipPremierMessage({ userId: "43", displayName: "X" })).toBe(false);
    expect(await cb.declencherClipPremierMessage({ userId: "42", displayName: "X" })).toBe(true);
    expect(get(cb.snapshotClip).evenement.pseudo).toBe("Viewer");
    cb.clipConfig.update((c) => ({ ...c, declencheurPremierMessage: false }));
    expect(await cb.declencherClipPremierMessage({ userId: "42", displayName: "X" })).toBe(false);
  });
});

describe("automatic assignment", () => {
  beforeEach(() => {
    tw._reinitialiserPourTests();
    cb._reinitialiserPourTests();
    reinitCoffre();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    reinitialiserPont({
      twitch_get_clips: ({ broadcasterId }) => {
        if (broadcasterId === "3") throw "Erreur clips Twitch : HTTP 500";
        return broadcasterId === "2" ? [] : [{ id: `clip-${broadcasterId}`, title: "t", duration: 5 }];
      },
    });
    pont.coffre.set("tokens", JSON.stringify({ access_token: "a", refresh_token: "r", broadcaster_id: "42", login: "moi", expires_in: 100 }));
    tw.twitchConnecte.set(true);
  });
  afterEach(() => vi.restoreAllMocks());
  const viewers = ["1", "2", "3", "4"].map((id) => ({ user_id: id, user_name: `v${id}`, display_name: `V${id}` }));

  it("counts clips, viewers without one and failures, with progress", async () => {
    const progres = [];
    const r = await cb.attribuerClipsAutomatiques("twitch", viewers, (...a) => progres.push(a), { pas: 0 });
    expect(r).toEqual({ succes: 2, echecs: 1, sansClip: 1 });
    expect(progres.map((p) => p[0])).toEqual([1, 2, 3, 4]);
    expect(cb.listerConfigsPlateforme("twitch")["4"].clip.id).toBe("clip-4");
  });

  it("stops at sign-out", async () => {
    const r = cb.attribuerClipsAutomatiques("twitch", viewers, (fait) => fait === 1 && tw.twitchConnecte.set(false), { pas: 0 });
    expect(await r).toEqual({ succes: 1, echecs: 0, sansClip: 0 });
    expect(appelsDe("twitch_get_clips")).toHaveLength(1);
  });
});
