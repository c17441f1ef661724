import { afterEach, describe, expect, it, vi } from "vitest";
import { battement, DEMI_PERIODE_MS } from "./battement.js";

const noeud = () => ({ classList: { etat: false, toggle(_, v) { this.etat = v; }, remove() { this.etat = false; } } });

describe("status dot blink", () => {
  afterEach(() => vi.useRealTimers());

  it("one timer blinks every active dot together, and stops with the last", () => {
    vi.useFakeTimers();
    const a = noeud();
    const b = noeud();
    const ra = battement(a, true);
    const rb = battement(b, false);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(DEMI_PERIODE_MS);
    expect([a.classList.etat, b.classList.etat]).toEqual([true, false]);
    rb.update(true);
    expect(b.classList.etat).toBe(true); // joins in phase
    vi.advanceTimersByTime(DEMI_PERIODE_MS);
    expect([a.classList.etat, b.classList.etat]).toEqual([false, false]);
    ra.update(false);
    vi.advanceTimersByTime(DEMI_PERIODE_MS);
    expect([a.classList.etat, b.classList.etat]).toEqual([false, true]);
    rb.destroy();
    expect(vi.getTimerCount()).toBe(0);
    expect(b.classList.etat).toBe(false);
  });
});
