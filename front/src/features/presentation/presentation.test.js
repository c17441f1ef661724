import { describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import { construireSnapshotPresentation } from "./presentation.js";

const s = (id, extra = {}) => ({ id, login: `l${id}`, userInfo: { id, display_name: `S${id}` }, clips: [], liens: [], notes: "", favori: false, misEnAvant: false, ...extra });
const VIDE = { actif: false, streamer: null, clipEnLecture: null };

describe("presentation snapshot", () => {
  it.each([
    ["none active", [s("1")], { streamerActifId: null }, VIDE],
    ["no list", null, { streamerActifId: "1" }, VIDE],
    ["active id matches no streamer", [s("1")], { streamerActifId: "9" }, VIDE],
  ])("%s", (_, streamers, config, attendu) => {
    expect(construireSnapshotPresentation(streamers, config, {}, [])).toEqual(attendu);
  });

  it("with a presence record and a subscription", () => {
    const presence = { 2: { messagesTotal: 12, sessionsCount: 3, premiereVisite: "a", derniereVisite: "b" } };
    const r = construireSnapshotPresentation([s("1"), s("2", { favori: true })], { streamerActifId: "2", clipEnLecture: { id: "c" } }, presence, [{ user_id: "2", tier: "2000" }]);
    expect(r.actif).toBe(true);
    expect(r.clipEnLecture).toEqual({ id: "c" });
    expect(r.streamer).toMatchObject({ id: "2", login: "l2", favori: true });
    expect(r.streamer.stats).toEqual({ messagesTotal: 12, sessionsCount: 3, premiereVisite: "a", derniereVisite: "b", estSub: true, tierSub: "2000" });
  });

  it("without presence, not subscribed: zeros and no tier", () => {
    const r = construireSnapshotPresentation([s("1")], { streamerActifId: "1" }, {}, [{ user_id: "5", tier: "1000" }]);
    expect(r.streamer.stats).toEqual({ messagesTotal: 0, sessionsCount: 0, estSub: false, tierSub: null });
    expect(r.clipEnLecture).toBeNull();
  });

  it("with presence, not subscribed: no tier field", () => {
    const r = construireSnapshotPresentation([s("1")], { streamerActifId: "1" }, { 1: { messagesTotal: 1, sessionsCount: 1 } }, []);
    expect(r.streamer.stats).not.toHaveProperty("tierSub");
    expect(r.streamer.stats.estSub).toBe(false);
  });
});
