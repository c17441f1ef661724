// The interactions card's welcome-clips tab mounted in jsdom against the
// bridge double: settings written field by field, the chooser and editor of
// a viewer's clip, the tests and the automatic assignment.
import { flushSync, mount, tick, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

const { appelsDe, pont, reinitialiserPont } = await import("../obs/faux-pont.js");
const { _reinitialiserPourTests: reinitCoffre } = await import("../obs/coffre.js");
const { langueStore } = await import("../../i18n/index.js");
const { notifications, _reinitialiserPourTests: viderNotifications } = await import("../notifications/notifications.js");
const tw = await import("../twitch/twitch.js");
const communaute = await import("../communaute/communaute.js");
const cb = await import("./clip-bienvenue.js");
const { viewersAttribution, clipDeLEditeur, secondesSaisies } = await import("./onglet-clips.js");
const Onglet = (await import("./OngletClipsBienvenue.svelte")).default;

let vue;
let racine;
const textes = () => get(notifications).map((n) => n.message);
const $ = (css) => racine.querySelector(css);
// Until the condition holds (a loaded machine may take seconds), then a flush.
async function attendre(fn, delaiMs = 10000) {
  const fin = Date.now() + delaiMs;
  while (!fn() && Date.now() < fin) await new Promise((r) => setTimeout(r, 5));
  flushSync();
}
function saisir(css, valeur, evenement = "change") {
  const c = $(css);
  if (c.type === "checkbox") c.checked = valeur;
  else c.value = valeur;
  c.dispatchEvent(new Event(evenement, { bubbles: true }));
  flushSync();
}
const ligne = (id) => $(`[data-viewer="${id}"]`);
const clic = (el) => (el.click(), flushSync());

beforeEach(() => {
  langueStore.set("fr");
  tw._reinitialiserPourTests();
  cb._reinitialiserPourTests();
  communaute._reinitialiserPourTests();
  reinitCoffre();
  viderNotifications();
  reinitialiserPont({});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  racine = document.createElement("div");
  document.body.append(racine);
  vue = mount(Onglet, { target: racine, props: { plateforme: "twitch" } });
  flushSync();
});
afterEach(() => {
  unmount(vue);
  racine.remove();
  cb._reinitialiserPourTests();
  vi.restoreAllMocks();
});

describe("welcome-clips tab: global settings", () => {
  it("each control writes its one field; cooldowns are never negative", () => {
    saisir('[data-champ="cooldownGlobal"]', "-5");
    saisir('[data-champ="cooldownParViewer"]', "abc");
    saisir('[data-champ="duree"]', "12");
    saisir('[data-champ="dureeMode"]', "individuel");
    saisir('[data-champ="declencheurSub"]', true);
    saisir('[data-champ="actif"]', false);
    expect(get(cb.clipConfig)).toMatchObject({ cooldownGlobal: 0, cooldownParViewer: 0, duree: 12, dureeMode: "individuel", declencheurSub: true, actif: false });
    expect([[-5, 0], ["", 0], ["90", 90], ["1e9", 1e9]].map(([s]) => secondesSaisies(s))).toEqual([0, 0, 90, 1e9]);
  });

  it("the placement line and the skeleton button follow the stores; the test fires a manual clip", () => {
    cb.clipConfig.update((c) => ({ ...c, actif: false, position: { x: 10.4, y: 20.6, largeur: 30, hauteur: 40.5 } }));
    flushSync();
    expect($("[data-position]").textContent).toBe("Position actuelle : 10%, 21% · 30×41%");
    expect($('[data-action="squelette"]').textContent.trim()).toBe("👁🗨 Afficher le squelette");
    clic($('[data-action="squelette"]'));
    expect(get(cb.skeletonVisible)).toBe(true);
    expect($('[data-action="squelette"]').textContent.trim()).toBe("👁 Masquer le squelette");
    clic($('[data-action="tester-clip"]'));
    expect(get(cb.snapshotClip).evenement).toMatchObject({ type: "manuel", pseudo: "TestStreamer" });
    expect(textes()).toEqual(["Clip de test déclenché"]);
  });
});

describe("welcome-clips tab: viewers' clips", () => {
  const clip = { id: "c1", url: "https://clips.twitch.tv/c1", type: "twitch", titre: "<b>Mon clip</b>", duree: 8, thumbnail: "https://img/c1.jpg", videoUrl: null };

  it("rows count entries and active ones; titles stay text; test, delete", async () => {
    expect($(".vide").textContent).toContain("Aucun clip configuré");
    await cb.mettreAJourConfigViewer("twitch", "42", { actif: true, clip, display_name: "Amie" });
    await cb.mettreAJourConfigViewer("twitch", "43", { actif: false, clip: null });
    flushSync();
    expect($(".entete h3").textContent).toBe("Clips par-viewer (2, 1 actifs)");
    expect(ligne("42").querySelector(".titre").textContent).toBe("<b>Mon clip</b>");
    expect(ligne("42").querySelector("b")).toBeNull();
    expect(ligne("43").querySelector(".nom").textContent).toBe("43");
    expect(ligne("43").querySelector(".etat").textContent).toBe("Inactif");

    clic(ligne("43").querySelector('[data-action="tester"]'));
    clic(ligne("42").querySelector('[data-action="tester"]'));
    await attendre(() => get(cb.snapshotClip).evenement);
    expect(get(cb.snapshotClip).evenement).toMatchObject({ type: "premier_message", pseudo: "Amie", clip });
    // Within the viewer's cooldown the module refuses it: said so.
    clic(ligne("42").querySelector('[data-action="tester"]'));
    await attendre(() => textes().length === 4);
    expect(textes()).toEqual(["Ce viewer n'a pas de clip configuré", "Test du clip de Amie…", "Test du clip de Amie…", "Impossible de déclencher le clip (URL MP4 introuvable ?)"]);

    clic(ligne("43").querySelector('[data-action="supprimer"]'));
    expect(ligne("43")).toBeNull();
    expect(Object.keys(cb.listerConfigsPlateforme("twitch"))).toEqual(["42"]);
  });

  it("the chooser lists the channel's clips and stores the one picked; a failure is told", async () => {
    pont.coffre.set("tokens", JSON.stringify({ access_token: "a", refresh_token: "r", broadcaster_id: "1", login: "moi", expires_in: 100 }));
    pont.reponses.twitch_get_clips = ({ broadcasterId }) => {
      if (broadcasterId === "44") throw "Erreur clips Twitch : HTTP 500";
      return [{ id: "A", title: "Premier", duration: 12.5, thumbnail_url: "https://img/a.jpg" }, { id: "B", title: "", thumbnail_url: "javascript:alert(1)" }];
    };
    await cb.mettreAJourConfigViewer("twitch", "42", { actif: false, clip: null, display_name: "Amie", message: "Salut" });
    await cb.mettreAJourConfigViewer("twitch", "44", { actif: true, clip: null });
    flushSync();
    clic(ligne("42").querySelector('[data-action="changer"]'));
    expect($("[data-dialogue=choix-clip] h3").textContent).toBe("Choisir un clip — Amie");
    await attendre(() => $("[data-clip=B]"));
    expect(appelsDe("twitch_get_clips").at(-1)).toMatchObject({ accessToken: "a", broadcasterId: "42", first: 20 });
    expect([...racine.querySelectorAll("[data-clip] .duree")].map((d) => d.textContent)).toEqual(["12.5s", "?"]);
    expect($("[data-clip=B] img")).toBeNull();
    expect($("[data-clip=B] bdi").textContent).toBe("B");
    clic($("[data-clip=A]"));
    expect($("[data-dialogue=choix-clip]")).toBeNull();
    expect(cb.listerConfigsPlateforme("twitch")["42"]).toMatchObject({ actif: true, message: "Salut", display_name: "Amie", clip: { id: "A", titre: "Premier", duree: 12.5 } });
    expect(textes().at(-1)).toBe("Clip changé → Premier");

    clic(ligne("44").querySelector('[data-action="changer"]'));
    await attendre(() => $("[data-dialogue=choix-clip] .vide")?.textContent === "Aucun clip trouvé sur cette chaîne.");
    expect(textes().at(-1)).toBe("Erreur récupération clips : Erreur clips Twitch : HTTP 500");
    expect($("[data-dialogue=choix-clip] .vide").textContent).toBe("Aucun clip trouvé sur cette chaîne.");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    flushSync();
    expect($("[data-dialogue=choix-clip]")).toBeNull();
  });

  it("the editor takes only a Twitch clip address or slug, keeps a clip it names again, and empties it", async () => {
    await cb.mettreAJourConfigViewer("twitch", "42", { actif: true, clip, display_name: "Amie" });
    flushSync();
    const editer = () => clic(ligne("42").querySelector('[data-action="editer"]'));
    editer();
    expect($("[data-dialogue=edition-viewer] h3").textContent).toBe("Éditer le clip de : 42");
    expect($("input[name=clipUrl]").value).toBe("https://clips.twitch.tv/c1");
    saisir("input[name=message]", "Coucou {pseudo}", "input");
    clic($('[data-action="sauver-viewer"]'));
    expect(cb.listerConfigsPlateforme("twitch")["42"]).toMatchObject({ clip, message: "Coucou {pseudo}", effet: "aucun" });

    editer();
    saisir("input[name=clipUrl]", "https://evil.example/clip/x", "input");
    clic($('[data-action="sauver-viewer"]'));
    expect(textes().at(-1)).toBe("Ce n'est pas une adresse de clip Twitch ni un slug de clip");
    expect($("[data-dialogue=edition-viewer]")).not.toBeNull();
    saisir("input[name=clipUrl]", "https://www.twitch.tv/amie/clip/Autre-Slug", "input");
    clic($('[data-action="sauver-viewer"]'));
    expect(cb.listerConfigsPlateforme("twitch")["42"].clip).toEqual({ type: "twitch", url: "https://clips.twitch.tv/Autre-Slug", titre: "Clip", videoUrl: null });
    expect(textes().at(-1)).toBe("Configuration viewer sauvegardée");

    editer();
    saisir("input[name=clipUrl]", "  ", "input");
    clic($('[data-action="sauver-viewer"]'));
    expect(cb.listerConfigsPlateforme("twitch")["42"].clip).toBeNull();
    expect(clipDeLEditeur("javascript:alert(1)", null)).toBeUndefined();
  });
});

describe("welcome-clips tab: automatic assignment", () => {
  it("the streamer first, then the followers; progress on the button; the tally at the end", async () => {
    pont.coffre.set("tokens", JSON.stringify({ access_token: "a", refresh_token: "r", broadcaster_id: "1", login: "moi", expires_in: 100 }));
    tw.twitchConnecte.set(true);
    let relacher;
    const retenu = new Promise((r) => (relacher = r));
    pont.reponses.twitch_get_clips = async ({ broadcasterId }) => {
      if (broadcasterId === "3") {
        await retenu;
        throw "HTTP 500";
      }
      return broadcasterId === "2" ? [] : [{ id: `clip-${broadcasterId}`, title: "t", duration: 5 }];
    };
    communaute.followers.set([
      { user_id: "2", user_name: "Deux", user_login: "deux" },
      { user_id: "3", user_name: "Trois", user_login: "trois" },
    ]);
    clic($('[data-action="attribuer"]'));
    await attendre(() => $('[data-action="attribuer"]').textContent.includes("2/3"));
    expect($('[data-action="attribuer"]').disabled).toBe(true);
    expect($('[data-action="attribuer"]').textContent.trim()).toBe("Attribution… 2/3 — Deux");
    relacher();
    await attendre(() => textes().length > 0);
    await tick();
    expect(textes()).toEqual(["1 clip(s) attribué(s), 1 sans clip, 1 échec(s)"]);
    expect(appelsDe("twitch_get_clips").map((a) => a.broadcasterId)).toEqual(["1", "2", "3"]);
    expect(cb.listerConfigsPlateforme("twitch")["1"]).toMatchObject({ actif: true, display_name: "moi", clip: { id: "clip-1" } });
    expect($('[data-action="attribuer"]').disabled).toBe(false);
  });

  it("nobody to give a clip to: said so, nothing asked of Twitch", async () => {
    clic($('[data-action="attribuer"]'));
    await attendre(() => textes().length > 0);
    expect(textes()).toEqual(["Aucun follower à qui attribuer un clip. Chargez la communauté d'abord."]);
    expect(appelsDe("twitch_get_clips")).toHaveLength(0);
    expect(viewersAttribution([{ user_id: "9", user_name: "N", user_login: "n" }, { user_id: "" }], { broadcaster_id: "9", login: "n" })).toEqual([
      { user_id: "9", display_name: "N", user_name: "n" },
    ]);
  });
});
