import { afterEach, describe, expect, it, vi } from "vitest";
import { BUDGET_BASCULE_MS, basculerEnTemps } from "./cadence.js";

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("frames switching form after holding still", () => {
  it("switch in tasks of about the budget, in order; a cancelled one never runs", () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    let t = 0;
    vi.spyOn(performance, "now").mockImplementation(() => t);
    // Each switch costs half the budget: two per task.
    const faits = [];
    const annuler = [1, 2, 3, 4, 5, 6].map((n) => basculerEnTemps(() => (faits.push(n), (t += BUDGET_BASCULE_MS / 2))));
    annuler[3]();
    expect(faits).toEqual([]);
    vi.advanceTimersToNextTimer();
    expect(faits).toEqual([1, 2]);
    vi.advanceTimersToNextTimer();
    expect(faits).toEqual([1, 2, 3, 5]);
    vi.runAllTimers();
    expect(faits).toEqual([1, 2, 3, 5, 6]);
    // A cancel after its run, or twice, changes nothing.
    annuler[0]();
    annuler[3]();
    basculerEnTemps(() => faits.push(7));
    vi.runAllTimers();
    expect(faits).toEqual([1, 2, 3, 5, 6, 7]);
  });
});
