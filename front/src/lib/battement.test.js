import { afterEach, describe, expect, it, vi } from "vitest";
import { battement, DEMI_PERIODE_MS } from "./battement.js";

const noeud = () => ({ classList: { etat: false, toggle(_, v) { this.etat = v; }, remove() { this.etat = false; } } });

describe("status dot blink", () => {
  afterEach(() => vi.useRealTimers());

  it("one timer blinks every active dot together, and stops with the last", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 28, 18, 0, 0, 0));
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

  it("flips on the wall clock's whole seconds, where the top bar's clock ticks", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 28, 18, 0, 0, 700));
    const a = noeud();
    const r = battement(a, true);
    vi.advanceTimersByTime(299);
    expect(a.classList.etat).toBe(false);
    vi.advanceTimersByTime(1);
    expect(a.classList.etat).toBe(true);
    vi.advanceTimersByTime(999);
    expect(a.classList.etat).toBe(true);
    vi.advanceTimersByTime(1);
    expect(a.classList.etat).toBe(false);
    r.destroy();
  });
});

describe("status dot blink styles", () => {
  it("dims by colour, never by opacity, which would add and remove a layer at each flip", async () => {
    const fs = await import("node:fs");
    const path = await import("node:path");
    const racine = path.resolve(import.meta.dirname, "..");
    const fichiers = fs.readdirSync(racine, { recursive: true }).filter((f) => /\.(svelte|css)$/.test(f));
    const regles = [];
    for (const f of fichiers) {
      const texte = fs.readFileSync(path.join(racine, f), "utf8");
      for (const m of texte.matchAll(/[^{}]*battement-eteint[^{}]*\{([^}]*)\}/g)) regles.push([f, m[1]]);
    }
    expect(regles.length).toBeGreaterThanOrEqual(3);
    expect(regles.filter(([, corps]) => /opacity|filter/.test(corps))).toEqual([]);
  });
});
