import { flushSync, mount, tick, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const pont = vi.hoisted(() => ({ courant: null }));
vi.mock("../../lib/coquille.js", async () => (await import("./pont-factice.js")).moduleCoquille(pont));

import { creerPontFactice } from "./pont-factice.js";
import * as obs from "../obs/obs.js";
import { _reinitialiserPourTests as reinitCoffre } from "../obs/coffre.js";
import { _reinitialiserPourTests as reinitReglages } from "../reglages/reglages.js";
import { _reinitialiserPourTests as reinitNotifs, notifications } from "../notifications/notifications.js";
import { chatConnecte, chatMessages } from "../chat/chat.js";
import PanelConnexions from "./PanelConnexions.svelte";
import PanelConnexionsObs from "./PanelConnexionsObs.svelte";

let vue = null;

const vider = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  flushSync();
  await tick();
};

function monter(Composant = PanelConnexionsObs) {
  vue = mount(Composant, { target: document.body, props: {} });
  flushSync();
}

const $ = (css) => document.querySelector(css);
const bouton = (action) => $(`.bloc-obs [data-action="${action}"]`);
const texteBloc = () => $(".bloc-obs").textContent.replace(/\s+/g, " ");
const saisir = (nom, valeur) => {
  const champ = $(`.bloc-obs input[name="${nom}"]`);
  champ.value = valeur;
  champ.dispatchEvent(new Event("input", { bubbles: true }));
  flushSync();
};
const messages = () => get(notifications).map((n) => n.message);

beforeEach(() => {
  obs._reinitialiserPourTests();
  reinitCoffre();
  reinitReglages();
  reinitNotifs();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  pont.courant = creerPontFactice({
    obs_connecter: () => null,
    obs_deconnecter: () => null,
    obs_lire_config_websocket: () => ({ port: null, serverSecret: null, authActive: false, source: "introuvable", urlSuggeree: "ws://127.0.0.1:4455" }),
    diffusion_rafraichir: () => null,
  });
});

afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  chatConnecte.set(false);
  chatMessages.set([]);
  vi.restoreAllMocks();
});

describe("OBS block", () => {
  it("while OBS cannot be reached the fields stay editable and the attempt can be cancelled", async () => {
    obs.urlCibleConnexion.set("ws://127.0.0.1:28188");
    obs.etatConnexion.set("en-cours");
    monter();
    expect($(".bloc-obs .attente").textContent).toContain("ws://127.0.0.1:28188");
    const champs = [...document.querySelectorAll(".bloc-obs input")];
    expect(champs.map((c) => [c.name, c.disabled])).toEqual([["url-obs", false], ["mdp-obs", false]]);
    expect(champs[0].value).toBe("ws://127.0.0.1:28188");
    expect(champs[1].type).toBe("password");
    // A new password connects at once to the same address.
    saisir("mdp-obs", "nouveau");
    bouton("connecter").click();
    await vider();
    expect(pont.courant.appelsDe("obs_connecter")).toEqual([{ url: "ws://127.0.0.1:28188", motDePasse: "nouveau" }]);
    // Cancelling ends in the disconnected form.
    obs.etatConnexion.set("en-cours");
    flushSync();
    bouton("annuler").click();
    await vider();
    expect(pont.courant.appelsDe("obs_deconnecter")).toHaveLength(1);
    expect(get(obs.etatConnexion)).toBe("deconnecte");
    expect($(".bloc-obs .attente")).toBeNull();
    expect(bouton("connecter").disabled).toBe(false);
  });

  it("a card opened before the first attempt follows the address tried, until the user types one", () => {
    obs.urlCibleConnexion.set(null);
    monter();
    const champ = () => document.querySelector('.bloc-obs input[name="url-obs"]');
    expect(champ().value).toBe("ws://127.0.0.1:4455");
    obs.urlCibleConnexion.set("ws://127.0.0.1:28188");
    flushSync();
    expect(champ().value).toBe("ws://127.0.0.1:28188");
    saisir("url-obs", "ws://127.0.0.1:4000");
    obs.urlCibleConnexion.set("ws://127.0.0.1:28189");
    flushSync();
    expect(champ().value).toBe("ws://127.0.0.1:4000");
  });

  it("explains the error with the fixed French texts", () => {
    obs.etatConnexion.set("erreur");
    obs.erreurConnexion.set("OBS requiert un mot de passe. Dans OBS : Outils");
    monter();
    expect($(".bloc-obs .explication").textContent).toContain("OBS requiert un mot de passe");
    expect($(".bloc-obs .explication").textContent).toContain("💡 Dans OBS : Outils → Paramètres du serveur WebSocket");
    expect($(".bloc-obs .statut").textContent.trim()).toBe("Disconnected");
  });

  it("connect is disabled for an empty address, enabled by blanks, and a double click sends one request", async () => {
    let liberer;
    pont.courant.commandes.obs_connecter = () => new Promise((r) => (liberer = r));
    monter();
    saisir("url-obs", "");
    expect(bouton("connecter").disabled).toBe(true);
    saisir("url-obs", "   ");
    expect(bouton("connecter").disabled).toBe(false);
    saisir("url-obs", "ws://127.0.0.1:4460");
    bouton("connecter").click();
    bouton("connecter").click();
    await vider();
    expect(bouton("connecter")?.disabled ?? true).toBe(true);
    liberer(null);
    await vider();
    expect(pont.courant.appelsDe("obs_connecter")).toHaveLength(1);
    // The pair was saved first: the address in the settings store, the password in the vault.
    expect(pont.courant.magasin.disque).toEqual({ obs_url: "ws://127.0.0.1:4460" });
  });

  it("auto-detect without authentication fills the address only and says so", async () => {
    pont.courant.commandes.obs_lire_config_websocket = () => ({
      port: 4470, serverSecret: null, authActive: false, source: "standard", urlSuggeree: "ws://127.0.0.1:4470",
    });
    monter();
    saisir("mdp-obs", "tape");
    bouton("recuperer").click();
    await vider();
    expect($('.bloc-obs input[name="url-obs"]').value).toBe("ws://127.0.0.1:4470");
    expect($('.bloc-obs input[name="mdp-obs"]').value).toBe("tape");
    expect(messages()).toContain("OBS config found, but no authentication is enabled.");
    expect($(".bloc-obs .detecte").textContent).toContain("OBS config detected (standard).");
  });

  it("auto-detect with a secret fills both; nothing found clears the banner", async () => {
    const p = pont.courant;
    p.commandes.obs_lire_config_websocket = () => ({
      port: 4471, serverSecret: "abc", authActive: true, source: "standard", urlSuggeree: "ws://127.0.0.1:4471",
    });
    monter();
    bouton("recuperer").click();
    await vider();
    expect($('.bloc-obs input[name="mdp-obs"]').value).toBe("abc");
    expect($(".bloc-obs .detecte").textContent).toContain("(standard + auth)");
    p.commandes.obs_lire_config_websocket = () => ({ source: "introuvable" });
    bouton("recuperer").click();
    await vider();
    expect($(".bloc-obs .detecte")).toBeNull();
    expect(messages()).toContain("OBS not detected. Enter the Server Secret manually.");
  });

  it("connected: the set-up placeholder's refusal is shown, never a success", async () => {
    obs.etatConnexion.set("connecte");
    monter();
    expect(texteBloc()).toContain("OBS is connected.");
    bouton("recreer").click();
    await vider();
    expect(texteBloc()).toContain("Commande « obs_auto_configurer » pas encore disponible");
    expect(texteBloc()).not.toContain("configured automatically");
    expect(bouton("recreer").disabled).toBe(false);
    bouton("deconnecter").click();
    await vider();
    expect(get(obs.etatConnexion)).toBe("deconnecte");
    expect(bouton("connecter")).not.toBeNull();
  });

  it("refresh reconnects when needed and a failed broadcast refresh is only logged", async () => {
    const p = pont.courant;
    p.commandes.diffusion_rafraichir = () => {
      throw "pas de fenêtre";
    };
    obs.etatConnexion.set("connecte");
    monter(PanelConnexions);
    bouton("rafraichir").click();
    await vider();
    expect(p.appelsDe("obs_connecter")).toHaveLength(0);
    expect(console.warn).toHaveBeenCalledWith("[Connexions] Rafraîchissement diffusion échoué :", "pas de fenêtre");
    expect(messages()).toEqual(["Refreshing OBS + KIVO…"]);
  });
});

describe("Connexions card", () => {
  it("holds the Twitch and chat blocks, then OBS; Twitch sign-in shows the code and its link", async () => {
    pont.courant.commandes.twitch_demarrer_device_flow = () => ({
      device_code: "dc", user_code: "ABCD1234", verification_uri: "https://www.twitch.tv/activate?public=true&device-code=ABCD1234",
      expires_in: 1800, interval: 5,
    });
    pont.courant.commandes.ouvrir_url = () => null;
    monter(PanelConnexions);
    const parties = [...document.querySelectorAll(".panel-connexions > *")].map((e) =>
      e.matches(".groupe") ? e.textContent : [...e.classList].find((c) => c.startsWith("bloc-") && c !== "bloc-cnx"),
    );
    expect(parties).toEqual(["Platforms", "bloc-twitch", "bloc-chat", "Broadcast", "bloc-obs"]);
    $('[data-action="connecter-twitch"]').click();
    await vider();
    expect($(".bloc-twitch .code").textContent).toBe("ABCD1234");
    $(".bloc-twitch .lien").click();
    await vider();
    expect(pont.courant.appelsDe("ouvrir_url")).toEqual([{ url: "https://www.twitch.tv/activate?public=true&device-code=ABCD1234" }]);
    // Cancelling signs out and stops the polling.
    $(".bloc-twitch .bouton.discret").click();
    await vider();
    expect($('[data-action="connecter-twitch"]')).not.toBeNull();
  });

  it.each([
    [0, "0 message received"],
    [1, "1 message received"],
    [2, "2 messages received"],
  ])("chat connected with %i message(s): %s", (n, texte) => {
    chatConnecte.set(true);
    chatMessages.set(Array.from({ length: n }, (_, i) => ({ id: i })));
    monter(PanelConnexions);
    expect($(".bloc-chat .message").textContent).toBe(texte);
  });
});
