import { afterEach, describe, expect, it, vi } from "vitest";
import { delaiProchainTop, demarrerCadence } from "./cadence-murale.js";

describe("clock cadence on the wall clock", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    [12_000, 1000, 1000],
    [12_001, 1000, 999],
    [12_999, 1000, 1],
    [12_020, 50, 30],
    [-250, 1000, 250],
  ])("from %i ms, the next %i ms boundary is %i ms away", (t, periode, attendu) => {
    expect(delaiProchainTop(t, periode)).toBe(attendu);
  });

  it("ticks on each whole second, however late a timer fires, and stops", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 28, 18, 0, 0, 700));
    const vus = [];
    let retard = 0; // how late the page's timers run
    const arreter = demarrerCadence(1000, (d) => vus.push(d.getSeconds() * 1000 + d.getMilliseconds()), () => Date.now() + retard);
    vi.advanceTimersByTime(299);
    expect(vus).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(vus).toEqual([1000]);
    // A tick held up by 400 ms (a busy page) does not push the next one back.
    retard = 400;
    vi.advanceTimersByTime(1000);
    expect(vus.at(-1)).toBe(2400);
    vi.advanceTimersByTime(600);
    expect(vus.at(-1)).toBe(3000);
    arreter();
    vi.advanceTimersByTime(5000);
    expect(vus.at(-1)).toBe(3000);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a timer run a hair before its boundary (the wall clock lagging the timers' clock) ticks once, for that boundary", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 28, 18, 0, 0, 700));
    const t0 = Date.now();
    const vus = [];
    // The wall clock slewed 0.1 % slow: every timer lands just short of its second.
    const arreter = demarrerCadence(1000, (d) => vus.push(d.getSeconds()), () => t0 + (Date.now() - t0) * 0.999);
    vi.advanceTimersByTime(5000);
    arreter();
    expect(vus).toEqual([1, 2, 3, 4, 5]);
  });
});
