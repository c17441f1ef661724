import { flushSync, mount, tick, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import { appelsDe, pont, reinitialiserPont } from "../obs/faux-pont.js";
import { _reinitialiserPourTests as reinitCoffre } from "../obs/coffre.js";
import { _reinitialiserPourTests as reinitNotifs } from "../notifications/notifications.js";
import * as tw from "./twitch.js";
import EditeurChaineTwitch from "./EditeurChaineTwitch.svelte";

const TOKENS = { access_token: "acc-1", refresh_token: "ref-1", broadcaster_id: "42", login: "moi", expires_in: 14400 };
const INFO = { title: "Avant", game_id: "509658", game_name: "Just Chatting", broadcaster_language: "fr", tags: ["Français"] };
let vue = null;
const $ = (css) => document.querySelector(css);
const vider = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
  flushSync();
  await tick();
};
const saisir = (nom, valeur) => {
  const champ = $(`[name="${nom}"]`);
  champ.value = valeur;
  champ.dispatchEvent(new Event("input", { bubbles: true }));
  flushSync();
};

beforeEach(() => {
  tw._reinitialiserPourTests();
  reinitCoffre();
  reinitNotifs();
  reinitialiserPont({});
  pont.coffre.set("tokens", JSON.stringify(TOKENS));
});

afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  vi.useRealTimers();
});

describe("Twitch tab of the streaming card", () => {
  it("edits title, category, tags and language, and saves them to Twitch", async () => {
    vi.useFakeTimers();
    tw.twitchConnecte.set(true);
    tw.twitchChannelInfo.set(INFO);
    pont.reponses.twitch_search_categories = () => [
      { id: "33214", name: "Fortnite", box_art_url: "https://static-cdn.jtvnw.net/ttv-boxart/33214-{width}x{height}.jpg" },
    ];
    pont.reponses.twitch_modify_channel_info = () => null;
    pont.reponses.twitch_get_channel_info = () => ({ ...INFO, title: "Après" });
    vue = mount(EditeurChaineTwitch, { target: document.body });
    flushSync();
    expect($('[name="titre-twitch"]').value).toBe("Avant");

    saisir("titre-twitch", "Après");
    saisir("categorie-twitch", "fort");
    await vi.advanceTimersByTimeAsync(300);
    await vider();
    expect($(".categories img").getAttribute("src")).toBe("https://static-cdn.jtvnw.net/ttv-boxart/33214-52x72.jpg");
    $(".categories button").click();
    flushSync();
    for (const tag of ["Speedrun", "deux mots"]) {
      saisir("tag-twitch", tag);
      $('[name="tag-twitch"]').dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      flushSync();
    }
    const langue = $('[name="langue-twitch"]');
    langue.value = "en";
    langue.dispatchEvent(new Event("change", { bubbles: true }));
    flushSync();
    $('[data-action="sauver-chaine-twitch"]').click();
    await vider();
    // The invalid tag was not added.
    expect(appelsDe("twitch_modify_channel_info")).toEqual([
      { accessToken: "acc-1", broadcasterId: "42", titre: "Après", gameId: "33214", langue: "en", tags: ["Français", "Speedrun"] },
    ]);
    expect(appelsDe("twitch_get_channel_info")).toHaveLength(1);
  });

  it("signed out: the sign-in button shows the code", async () => {
    pont.reponses.twitch_demarrer_device_flow = { device_code: "d", user_code: "WXYZ9876", verification_uri: "https://www.twitch.tv/activate", expires_in: 1800, interval: 5 };
    vue = mount(EditeurChaineTwitch, { target: document.body });
    flushSync();
    $('[data-action="connecter-twitch-streaming"]').click();
    await vider();
    expect($('[data-role="code-twitch"]').textContent).toBe("WXYZ9876");
  });
});
