import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import ConteneurNotifications from "./ConteneurNotifications.svelte";
import { _reinitialiserPourTests, notifications, notifier } from "./notifications.js";

let vue;

// jsdom has no Web Animations: transitions end at once.
function animationsInstantanees() {
  Element.prototype.getAnimations = () => [];
  Element.prototype.animate = function () {
    const a = { onfinish: null, cancel() {}, finished: Promise.resolve(), currentTime: 0, playState: "finished" };
    setTimeout(() => a.onfinish?.(), 0);
    return a;
  };
}

beforeEach(() => {
  animationsInstantanees();
  _reinitialiserPourTests();
  vue = mount(ConteneurNotifications, { target: document.body });
});

afterEach(() => {
  unmount(vue);
  document.body.innerHTML = "";
});

describe("ConteneurNotifications", () => {
  it("shows outside words as text and closes an entry with its button", async () => {
    notifier('<img src="x" onerror="window.__pirate = 1">Bonjour</b>', "erreur", 0);
    notifier("Deuxième", "drole", 0);
    flushSync();
    const entrees = document.querySelectorAll(".notification");
    expect(entrees).toHaveLength(2);
    expect(document.querySelector(".conteneur-notifications img")).toBeNull();
    expect(entrees[0].querySelector(".message").textContent).toBe('<img src="x" onerror="window.__pirate = 1">Bonjour</b>');
    expect(entrees[0].classList.contains("type-erreur")).toBe(true);
    // An unknown type is shown without a colour class.
    expect([...entrees[1].classList].some((c) => c.startsWith("type-"))).toBe(false);

    expect(entrees[0].querySelector("button.fermer").getAttribute("aria-label")).toBe("Close");
    entrees[0].querySelector("button.fermer").click();
    flushSync();
    expect(get(notifications).map((n) => n.id)).toEqual([2]);
    // The closed entry leaves once its outro has run (a tick in jsdom, longer on a loaded machine).
    await vi.waitFor(() =>
      expect([...document.querySelectorAll(".notification")].map((e) => e.dataset.id)).toEqual(["2"]),
    );
  });

  it("is absent while there is nothing to show", () => {
    flushSync();
    expect(document.querySelector(".conteneur-notifications")).toBeNull();
  });
});
