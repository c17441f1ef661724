import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());
vi.mock("../twitch/twitch.js", async (original) => ({ ...(await original()), chargerStreamInfo: vi.fn(async () => null) }));

import { chargerStreamInfo } from "../twitch/twitch.js";
import { _reinitialiserPourTests as reinitialiserObs, etatConnexion } from "../obs/obs.js";
import { appelsDe, pont, reinitialiserPont } from "../obs/faux-pont.js";
import {
  _reinitialiserPourTests,
  ajouterEchantillon,
  calculerKbps,
  courbeDebit,
  debitKbps,
  demarrerSuiviStats,
  historiqueStats,
  indicateurs,
  niveau,
  pctFramesSortieGlobal,
  sonderStats,
  statsActuelles,
} from "./stats.js";

const stats = (extra = {}) => ({
  cpu: 5, fps: 30, tempsRendu: 2, framesRenduSautees: 0, framesRenduTotal: 100, framesSortieSautees: 0,
  framesSortieTotal: 100, streamActif: true, streamOctets: 0, streamDuree: 0, streamCongestion: 0, streamReconnect: false,
  ...extra,
});

describe("bitrate and health arithmetic", () => {
  it("works out kbps from the bytes sent between two streaming polls", () => {
    const avant = { t: 1000, stats: stats({ streamOctets: 1_000_000 }) };
    expect(calculerKbps(avant, { t: 2000, stats: stats({ streamOctets: 1_250_000 }) })).toBe(2000);
    expect(calculerKbps(avant, { t: 3000, stats: stats({ streamOctets: 1_250_000 }) })).toBe(1000);
    // Not streaming before, no time between, a byte counter that went back (new stream), no previous poll.
    expect(calculerKbps({ ...avant, stats: stats({ streamActif: false }) }, { t: 2000, stats: stats({ streamOctets: 9e6 }) })).toBe(0);
    expect(calculerKbps(avant, { t: 1000, stats: stats({ streamOctets: 2e6 }) })).toBe(0);
    expect(calculerKbps(avant, { t: 2000, stats: stats({ streamOctets: 10 }) })).toBe(0);
    expect(calculerKbps(null, { t: 2000, stats: stats() })).toBe(0);
  });

  it("keeps the 120 newest samples", () => {
    let h = [];
    for (let i = 0; i < 125; i++) h = ajouterEchantillon(h, { t: i, kbps: i });
    expect(h).toHaveLength(120);
    expect(h[0].t).toBe(5);
    expect(h.at(-1).t).toBe(124);
  });

  it("draws the curve in 300 x 80 with a scale of at least 100 kbps, and none from one sample", () => {
    expect(courbeDebit([{ t: 0, kbps: 50 }])).toBeNull();
    expect(courbeDebit([{ t: 0, kbps: 0 }, { t: 1, kbps: 50 }, { t: 2, kbps: 100 }])).toEqual({
      ligne: "0.0,78.0 150.0,42.0 300.0,6.0",
      aire: "0,80 0.0,78.0 150.0,42.0 300.0,6.0 300,80",
    });
    // Above 100 the largest sample sets the scale.
    expect(courbeDebit([{ t: 0, kbps: 6000 }, { t: 1, kbps: 3000 }]).ligne).toBe("0.0,6.0 300.0,42.0");
  });

  it("grades each indicator against its two thresholds", () => {
    expect([niveau(59.9, 60, 85), niveau(60, 60, 85), niveau(85, 60, 85)]).toEqual(["ok", "warn", "crit"]);
    const parCle = (s) => Object.fromEntries(indicateurs(s).map((m) => [m.cle, [m.texte, m.niveau]]));
    expect(
      parCle(stats({ cpu: 60, fps: 29.97, tempsRendu: 20, framesSortieSautees: 1, framesSortieTotal: 1000, framesRenduSautees: 2, framesRenduTotal: 100, streamCongestion: 0.3 })),
    ).toEqual({
      cpu: ["60.0%", "warn"],
      fps: ["30", "ok"],
      rendu: ["20.0ms", "crit"],
      sortie: ["0.10%", "warn"],
      sautees: ["2.00%", "crit"],
      congestion: ["30%", "warn"],
    });
    // No frames yet and a congestion OBS could not compute (null) are not alarms.
    expect(parCle(stats({ framesSortieTotal: 0, framesSortieSautees: 3, streamCongestion: null }))).toMatchObject({
      sortie: ["0.00%", "ok"],
      congestion: ["0%", "ok"],
    });
  });
});

describe("polling OBS's statistics", () => {
  beforeEach(() => {
    reinitialiserPont();
    reinitialiserObs();
    _reinitialiserPourTests();
    vi.mocked(chargerStreamInfo).mockClear();
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("asks nothing while OBS is not connected", async () => {
    await sonderStats();
    expect(appelsDe("obs_stats_stream")).toEqual([]);
    expect(get(statsActuelles)).toBeNull();
  });

  it("polls every second while open, fills the history, refreshes viewers every 10th poll, and stops when closed", async () => {
    etatConnexion.set("connecte");
    let octets = 0;
    pont.reponses.obs_stats_stream = () => stats({ streamOctets: (octets += 250_000) });
    const arreter = demarrerSuiviStats();
    await vi.advanceTimersByTimeAsync(9000);
    expect(appelsDe("obs_stats_stream")).toHaveLength(10);
    // The first sample has no previous one to compare with.
    expect(get(historiqueStats).map((e) => e.kbps)).toEqual([0, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000]);
    expect(get(debitKbps)).toBe(2000);
    expect(chargerStreamInfo).toHaveBeenCalledTimes(1);
    arreter();
    await vi.advanceTimersByTimeAsync(5000);
    expect(appelsDe("obs_stats_stream")).toHaveLength(10);

    // Reopening forgets the previous sample: the first new poll is 0 kbps.
    demarrerSuiviStats()();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(historiqueStats).at(-1).kbps).toBe(0);
  });

  it("a failed poll is a console warning and changes nothing", async () => {
    etatConnexion.set("connecte");
    pont.reponses.obs_stats_stream = () => stats({ framesSortieSautees: 5, framesSortieTotal: 100 });
    await sonderStats();
    const avant = get(statsActuelles);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    pont.reponses.obs_stats_stream = () => {
      throw "Timeout : OBS n'a pas répondu en 10s";
    };
    await sonderStats();
    expect(warn).toHaveBeenCalledWith("[Stats] Poll échoué :", "Timeout : OBS n'a pas répondu en 10s");
    expect(get(statsActuelles)).toBe(avant);
    expect(get(historiqueStats)).toHaveLength(1);
    expect(get(pctFramesSortieGlobal)).toBe(5);
  });
});
