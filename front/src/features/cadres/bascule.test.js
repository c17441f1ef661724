import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { basculerQuandImmobile, DELAI_BASCULE_MS, renoncerBascule } from "./bascule.js";

// Two animation frames, then the delay: what a frame waits before switching.
async function attendreBascule() {
  vi.advanceTimersToNextFrame();
  vi.advanceTimersToNextFrame();
  await vi.advanceTimersByTimeAsync(DELAI_BASCULE_MS + 1);
}

describe("one page timer for the switch to the compositor's form", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] }));
  afterEach(() => vi.useRealTimers());

  it("a frame removed while it waits leaves no timer armed behind it", async () => {
    const f = vi.fn();
    basculerQuandImmobile(f);
    vi.advanceTimersToNextFrame();
    vi.advanceTimersToNextFrame();
    renoncerBascule(f);
    expect(vi.getTimerCount()).toBe(0);
    await attendreBascule();
    expect(f).not.toHaveBeenCalled();
  });

  it.each([
    ["removed in the task that armed the timer, before the other waits", (parti, reste) => { basculerQuandImmobile(parti); renoncerBascule(parti); basculerQuandImmobile(reste); }],
    ["removed while the other waits too", (parti, reste) => { basculerQuandImmobile(parti); basculerQuandImmobile(reste); renoncerBascule(parti); }],
  ])("a frame %s: the other still switches, once", async (_, scenario) => {
    const [parti, reste] = [vi.fn(), vi.fn()];
    scenario(parti, reste);
    await attendreBascule();
    expect(reste).toHaveBeenCalledTimes(1);
    expect(parti).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });
});
