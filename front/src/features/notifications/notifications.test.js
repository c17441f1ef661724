import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  _reinitialiserPourTests,
  fermerNotification,
  notifications,
  notifier,
  notifierAttention,
  notifierErreur,
  notifierInfo,
  notifierSucces,
} from "./notifications.js";

beforeEach(() => {
  vi.useFakeTimers();
  _reinitialiserPourTests();
});

afterEach(() => vi.useRealTimers());

const ids = () => get(notifications).map((n) => n.id);

describe("notifications", () => {
  it("numbers from 1 in the order they are raised", () => {
    expect(notifier("a")).toBe(1);
    expect(notifier("b", "succes")).toBe(2);
    expect(get(notifications)).toEqual([
      { id: 1, message: "a", type: "info", duree: 4000 },
      { id: 2, message: "b", type: "succes", duree: 4000 },
    ]);
  });

  it.each([
    [notifierSucces, "succes", 4000],
    [notifierErreur, "erreur", 6000],
    [notifierInfo, "info", 4000],
    [notifierAttention, "attention", 5000],
  ])("%o has its type and disappears after its default duration", (f, type, duree) => {
    f("texte");
    expect(get(notifications)[0]).toMatchObject({ type, duree });
    vi.advanceTimersByTime(duree - 1);
    expect(ids()).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(ids()).toEqual([]);
  });

  it("keeps a notification of duration 0 or less until it is closed", () => {
    notifier("reste", "info", 0);
    notifier("reste aussi", "info", -5);
    vi.advanceTimersByTime(60 * 60 * 1000);
    expect(ids()).toEqual([1, 2]);
    fermerNotification(1);
    expect(ids()).toEqual([2]);
  });

  it("a timer firing after a manual close removes nothing else", () => {
    notifier("fermée à la main", "info", 1000);
    fermerNotification(1);
    notifier("suivante", "info", 5000);
    vi.advanceTimersByTime(1000);
    expect(ids()).toEqual([2]);
    fermerNotification(42);
    expect(ids()).toEqual([2]);
  });

  it("keeps the message as text, whatever it holds", () => {
    notifier("<img src=x onerror=alert(1)>", "erreur");
    notifier({ toString: () => "objet" });
    expect(get(notifications).map((n) => n.message)).toEqual(["<img src=x onerror=alert(1)>", "objet"]);
  });
});
