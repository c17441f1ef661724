import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import { appelsDe, pont, reinitialiserPont } from "../obs/faux-pont.js";
import { _reinitialiserPourTests as reinitCoffre } from "../obs/coffre.js";
import { _reinitialiserPourTests as reinitNotifs, notifications } from "../notifications/notifications.js";
import * as tw from "./twitch.js";

const TOKENS = { access_token: "acc-1", refresh_token: "ref-1", broadcaster_id: "42", login: "moi", expires_in: 14400 };
const VALIDE = { client_id: "cid", login: "moi", user_id: "42", scopes: ["chat:read"], expires_in: 14000 };
const messages = () => get(notifications).map((n) => n.message);
const vider = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};
const sauve = () => JSON.parse(pont.coffre.sauve("tokens") ?? "null");

beforeEach(() => {
  vi.useFakeTimers();
  tw._reinitialiserPourTests();
  reinitCoffre();
  reinitNotifs();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  reinitialiserPont({
    twitch_scopes_manquants: () => [],
    chat_connecter: () => null,
    chat_deconnecter: () => null,
  });
});

afterEach(() => {
  tw._reinitialiserPourTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("start-up check of the saved sign-in", () => {
  it("without tokens: signed out, nothing asked of Twitch", async () => {
    expect(await tw.verifierConnexionTwitch()).toBe(false);
    expect(get(tw.twitchConnecte)).toBe(false);
    expect(appelsDe("twitch_valider_token")).toEqual([]);
  });

  it("valid token: signed in, login kept up to date, missing scopes named, chat connected", async () => {
    pont.coffre.set("tokens", JSON.stringify({ ...TOKENS, login: "ancien" }));
    pont.reponses.twitch_valider_token = VALIDE;
    pont.reponses.twitch_scopes_manquants = ({ scopesToken }) => (scopesToken.includes("chat:edit") ? [] : ["chat:edit"]);
    expect(await tw.verifierConnexionTwitch()).toBe(true);
    await vider();
    expect(get(tw.twitchConnecte)).toBe(true);
    expect(appelsDe("twitch_valider_token")).toEqual([{ accessToken: "acc-1" }]);
    expect(sauve()).toEqual({ ...TOKENS, login: "moi" });
    expect(get(tw.twitchScopesManquants)).toEqual(["chat:edit"]);
    expect(messages().join(" ")).toContain("chat:edit");
    expect(appelsDe("chat_connecter")).toEqual([{ plateforme: "twitch" }]);
  });

  it("refused token: one refresh, the new pair saved, signed in", async () => {
    pont.coffre.set("tokens", JSON.stringify(TOKENS));
    pont.reponses.twitch_valider_token = () => {
      throw "token_invalide";
    };
    pont.reponses.twitch_refresh_token = { access_token: "acc-2", refresh_token: "ref-2", expires_in: 14400, scope: [] };
    expect(await tw.verifierConnexionTwitch()).toBe(true);
    expect(appelsDe("twitch_refresh_token")).toEqual([{ refreshToken: "ref-1" }]);
    expect(sauve()).toEqual({ ...TOKENS, access_token: "acc-2", refresh_token: "ref-2" });
    expect(get(tw.twitchConnecte)).toBe(true);
  });

  it("refused refresh: tokens erased, signed out, the notice shown once", async () => {
    pont.coffre.set("tokens", JSON.stringify(TOKENS));
    pont.reponses.twitch_valider_token = () => {
      throw "token_invalide";
    };
    pont.reponses.twitch_refresh_token = () => {
      throw "token_invalide";
    };
    expect(await tw.verifierConnexionTwitch()).toBe(false);
    expect(pont.coffre.get("tokens")).toBeUndefined();
    pont.coffre.set("tokens", JSON.stringify(TOKENS));
    reinitCoffre();
    await tw.verifierConnexionTwitch();
    expect(messages().filter((m) => m === tw.TEXTE_SESSION_EXPIREE)).toHaveLength(1);
  });

  it.each([
    ["offline", "Erreur validation token Twitch : Erreur réseau : Could not connect to server"],
    ["5xx", "Erreur validation token Twitch : HTTP 503"],
    ["rate limit", "rate_limite"],
  ])("Twitch unreachable (%s): tokens kept, retried at 30 s then 60 s, signed in on its return", async (_, texte) => {
    pont.coffre.set("tokens", JSON.stringify(TOKENS));
    let enPanne = true;
    pont.reponses.twitch_valider_token = () => {
      if (enPanne) throw texte;
      return VALIDE;
    };
    expect(await tw.verifierConnexionTwitch()).toBe(false);
    expect(pont.coffre.get("tokens")).toBe(JSON.stringify(TOKENS));
    expect(appelsDe("twitch_refresh_token")).toEqual([]);
    await vi.advanceTimersByTimeAsync(29_000);
    expect(appelsDe("twitch_valider_token")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(appelsDe("twitch_valider_token")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(appelsDe("twitch_valider_token")).toHaveLength(2);
    enPanne = false;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(appelsDe("twitch_valider_token")).toHaveLength(3);
    expect(get(tw.twitchConnecte)).toBe(true);
    expect(messages()).not.toContain(tw.TEXTE_SESSION_EXPIREE);
  });
});

describe("session upkeep", () => {
  it("validates every hour while signed in, and refreshes before the reported expiry", async () => {
    pont.coffre.set("tokens", JSON.stringify(TOKENS));
    // Twitch reports the time left, which shrinks.
    const fin = Date.now() + 3 * 3600_000;
    pont.reponses.twitch_valider_token = () => ({ ...VALIDE, expires_in: Math.round((fin - Date.now()) / 1000) });
    pont.reponses.twitch_refresh_token = { access_token: "acc-2", refresh_token: "ref-2", expires_in: 14400 };
    await tw.verifierConnexionTwitch();
    await vi.advanceTimersByTimeAsync(3600_000);
    expect(appelsDe("twitch_valider_token")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(3600_000);
    expect(appelsDe("twitch_valider_token")).toHaveLength(3);
    expect(appelsDe("twitch_refresh_token")).toHaveLength(0);
    // The refresh comes 5 minutes before the expiry, not after it.
    await vi.advanceTimersByTimeAsync(3600_000 - 5 * 60_000 - 1000);
    expect(appelsDe("twitch_refresh_token")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(appelsDe("twitch_refresh_token")).toHaveLength(1);
    // Stopped with the dashboard: nothing more.
    tw.arreter();
    await vi.advanceTimersByTimeAsync(5 * 3600_000);
    expect(appelsDe("twitch_valider_token")).toHaveLength(3);
  });

  it.each([5, 50])("%i calls meeting token_expire together make one refresh, and all succeed", async (n) => {
    pont.coffre.set("tokens", JSON.stringify(TOKENS));
    pont.reponses.twitch_refresh_token = async () => {
      await new Promise((r) => setTimeout(r, 50));
      return { access_token: "acc-2", refresh_token: "ref-2", expires_in: 14400 };
    };
    pont.reponses.twitch_search_categories = ({ accessToken, query }) => {
      if (accessToken !== "acc-2") throw "token_expire";
      return [{ id: query, name: query, box_art_url: "" }];
    };
    const requetes = Array.from({ length: n }, (_, i) => `q${i}`);
    const appels = requetes.map((q) => tw.rechercherCategoriesTwitch(q));
    await vi.advanceTimersByTimeAsync(100);
    const resultats = await Promise.all(appels);
    expect(resultats.map((r) => r[0].id)).toEqual(requetes);
    expect(appelsDe("twitch_refresh_token")).toEqual([{ refreshToken: "ref-1" }]);
    expect(sauve().refresh_token).toBe("ref-2");
    // A later call goes straight out with the new token.
    await tw.rechercherCategoriesTwitch("f");
    expect(appelsDe("twitch_refresh_token")).toHaveLength(1);
  });

  it("a refused refresh during a call signs out once; a 5xx keeps the session", async () => {
    pont.coffre.set("tokens", JSON.stringify(TOKENS));
    pont.reponses.twitch_get_channel_info = () => {
      throw "token_expire";
    };
    pont.reponses.twitch_refresh_token = () => {
      throw "Erreur refresh token Twitch : HTTP 502";
    };
    expect(await tw.chargerChannelInfo()).toBeNull();
    expect(pont.coffre.get("tokens")).toBe(JSON.stringify(TOKENS));
    pont.reponses.twitch_refresh_token = () => {
      throw "token_invalide";
    };
    await Promise.all([tw.chargerChannelInfo(), tw.chargerChannelInfo()]);
    expect(pont.coffre.get("tokens")).toBeUndefined();
    expect(get(tw.twitchConnecte)).toBe(false);
    expect(messages().filter((m) => m === tw.TEXTE_SESSION_EXPIREE_CLIC)).toHaveLength(1);
  });
});

describe("device-code sign-in", () => {
  const CODE = { device_code: "dev-1", user_code: "ABCD1234", verification_uri: "https://www.twitch.tv/activate?x", expires_in: 60, interval: 5 };

  it("polls no sooner than the interval, adds 5 s on slow_down, expires after expires_in", async () => {
    const reponses = ["en_attente", "ralentir", "en_attente"];
    pont.reponses.twitch_demarrer_device_flow = CODE;
    pont.reponses.twitch_poller_token = () => {
      throw reponses.shift() ?? "en_attente";
    };
    expect(await tw.demarrerConnexionTwitch()).toEqual(CODE);
    expect(get(tw.twitchUserCode)).toBe("ABCD1234");
    const poll = () => tw.pollerTokenTwitch("dev-1");
    expect(await poll()).toBe("en_attente");
    await vi.advanceTimersByTimeAsync(3000);
    expect(await poll()).toBe("en_attente"); // 3 s < 5 s: not asked
    expect(appelsDe("twitch_poller_token")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(await poll()).toBe("ralentir");
    await vi.advanceTimersByTimeAsync(6000);
    expect(await poll()).toBe("en_attente"); // 6 s < 10 s
    expect(appelsDe("twitch_poller_token")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(4000);
    expect(await poll()).toBe("en_attente");
    expect(appelsDe("twitch_poller_token")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await poll()).toBe("expire");
    expect(get(tw.twitchErreurConnexion)).toBe(tw.TEXTE_CODE_EXPIRE);
    expect(messages()).toContain("Code Twitch expiré");
  });

  it("signed in: the five keys saved, code cleared, success shown; a failed save is an error", async () => {
    pont.reponses.twitch_demarrer_device_flow = CODE;
    pont.reponses.twitch_poller_token = { access_token: "acc-9", refresh_token: "ref-9", expires_in: 14400, scope: [] };
    pont.reponses.twitch_valider_token = VALIDE;
    await tw.demarrerConnexionTwitch();
    pont.echecCoffre = "disque plein";
    expect(await tw.pollerTokenTwitch("dev-1")).toBe("erreur");
    expect(get(tw.twitchConnecte)).toBe(false);
    expect(get(tw.twitchErreurConnexion)).toContain("disque plein");
    pont.echecCoffre = null;
    await vi.advanceTimersByTimeAsync(5000);
    expect(await tw.pollerTokenTwitch("dev-1")).toBe(true);
    expect(sauve()).toEqual({ access_token: "acc-9", refresh_token: "ref-9", broadcaster_id: "42", login: "moi", expires_in: 14400 });
    expect(get(tw.twitchConnecte)).toBe(true);
    expect(get(tw.twitchUserCode)).toBe("");
    expect(messages()).toContain("Connecté à Twitch : moi");
    expect(messages().join(" ")).not.toContain("acc-9");
  });

  it("a refused start shows its text; rate_limite is only a warning", async () => {
    pont.reponses.twitch_demarrer_device_flow = () => {
      throw "Erreur démarrage connexion Twitch : HTTP 500";
    };
    expect(await tw.demarrerConnexionTwitch()).toBeNull();
    expect(messages()).toEqual(["Connexion Twitch : Erreur démarrage connexion Twitch : HTTP 500"]);
    expect(get(tw.twitchConnexionEnCours)).toBe(false);
    pont.reponses.twitch_demarrer_device_flow = () => {
      throw "rate_limite";
    };
    await tw.demarrerConnexionTwitch();
    expect(get(notifications).at(-1).type).toBe("attention");
  });

  it("sign-out revokes, erases the record and never rejects", async () => {
    pont.coffre.set("tokens", JSON.stringify(TOKENS));
    pont.reponses.twitch_revoquer_token = () => {
      throw "Erreur révocation token Twitch : Erreur réseau : hors ligne";
    };
    await tw.deconnecterTwitch();
    expect(appelsDe("twitch_revoquer_token")).toEqual([{ accessToken: "acc-1" }]);
    expect(pont.coffre.get("tokens")).toBeUndefined();
    expect(messages()).toContain("Déconnecté de Twitch");
    expect(appelsDe("chat_deconnecter")).toHaveLength(1);
  });
});

describe("channel editor operations", () => {
  it("saves then reloads the channel; without a broadcaster id says so", async () => {
    expect(await tw.sauverChannelInfo({ titre: "t", gameId: "1", langue: "fr", tags: [] })).toBe(false);
    expect(messages()).toEqual(["Non connecté à Twitch"]);
    pont.coffre.set("tokens", JSON.stringify(TOKENS));
    reinitCoffre();
    pont.reponses.twitch_modify_channel_info = () => null;
    pont.reponses.twitch_get_channel_info = { title: "t", game_id: "1", game_name: "Jeu", broadcaster_language: "fr", tags: [] };
    expect(await tw.sauverChannelInfo({ titre: "t", gameId: "1", langue: "fr", tags: ["A"] })).toBe(true);
    expect(appelsDe("twitch_modify_channel_info")).toEqual([
      { accessToken: "acc-1", broadcasterId: "42", titre: "t", gameId: "1", langue: "fr", tags: ["A"] },
    ]);
    expect(get(tw.twitchChannelInfo).game_name).toBe("Jeu");
    expect(get(tw.twitchSauvegardeEnCours)).toBe(false);
  });

  it("stream info feeds the viewer count; offline gives 0", async () => {
    pont.coffre.set("tokens", JSON.stringify(TOKENS));
    pont.reponses.twitch_get_stream_info = { viewer_count: 17, type: "live" };
    await tw.chargerStreamInfo();
    expect(get(tw.nombreViewers)).toBe(17);
    pont.reponses.twitch_get_stream_info = null;
    await tw.chargerStreamInfo();
    expect(get(tw.nombreViewers)).toBe(0);
  });
});
