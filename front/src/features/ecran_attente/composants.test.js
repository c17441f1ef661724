// The card, the dashboard cover and the broadcast renderer mounted in jsdom,
// with the window shell's bridge faked.
import { flushSync, mount, tick, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { langueStore } from "../../i18n/index.js";
import { fauxWebKit, messages } from "../../lib/faux-webkit.js";
import { notifications, _reinitialiserPourTests as viderNotifications } from "../notifications/notifications.js";
import { dureeDepuisMinutes, dureeDepuisSecondes } from "./carte.js";
import EcranAttente from "./EcranAttente.svelte";
import EcranAttenteDashboard from "./EcranAttenteDashboard.svelte";
import * as m from "./ecran-attente.js";
import OverlayEcranAttente from "./OverlayEcranAttente.svelte";

let vue = null;
let hote = null;
function monter(Composant) {
  vue = mount(Composant, { target: hote });
  flushSync();
  return vue;
}
const etat = () => get(m.ecranAttenteStore);
const $ = (sel) => hote.querySelector(sel);

beforeEach(() => {
  langueStore.set("fr");
  m._reinitialiserPourTests();
  m.ecranAttenteDiffusionStore.set(null);
  viderNotifications();
  hote = document.createElement("div");
  document.body.append(hote);
});
afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  hote.remove();
  delete window.webkit;
  m._reinitialiserPourTests();
  vi.restoreAllMocks();
});

describe("the card's duration fields", () => {
  it.each([
    ["seconds 70 → 59", dureeDepuisSecondes, "70", 120, 179],
    ["seconds not a number → 0", dureeDepuisSecondes, "abc", 125, 120],
    ["seconds -4 → 0", dureeDepuisSecondes, "-4", 65, 60],
    ["minutes 200 keeps the seconds", dureeDepuisMinutes, "200", 15, 12015],
    ["minutes negative → 0", dureeDepuisMinutes, "-3", 75, 15],
    ["minutes empty → 0", dureeDepuisMinutes, "", 75, 15],
  ])("%s", (_, f, texte, duree, attendu) => expect(f(texte, duree)).toBe(attendu));

  it("typing and presets change the duration; the matching preset is active", () => {
    monter(EcranAttente);
    const secondes = $('[data-champ="secondes"]');
    secondes.value = "70";
    secondes.dispatchEvent(new Event("input", { bubbles: true }));
    flushSync();
    expect(etat().configuration.duree).toBe(659);
    $('[data-preset="30"]').click();
    flushSync();
    expect(etat().configuration.duree).toBe(30);
    expect([...hote.querySelectorAll("[data-preset].actif")].map((b) => b.dataset.preset)).toEqual(["30"]);
    expect($('[data-champ="minutes"]').value).toBe("0");
    expect($('[data-champ="secondes"]').value).toBe("30");
  });

  it("Lancer, Pause and Arrêter drive the state", () => {
    monter(EcranAttente);
    $('[data-action="lancer"]').click();
    flushSync();
    expect(etat()).toMatchObject({ actif: true, tempsRestant: 600 });
    $('[data-action="pause"]').click();
    flushSync();
    expect(etat().enPause).toBe(true);
    expect($('[data-action="pause"]').textContent.trim()).toBe("Reprendre");
    $('[data-action="arreter"]').click();
    flushSync();
    expect(etat().actif).toBe(false);
    expect(get(notifications).map((n) => n.message)).toEqual(["Écran d'attente lancé", "Écran d'attente arrêté"]);
  });
});

describe("the background video import", () => {
  it.each([
    ["an .avi file shows the warning and imports nothing", "/home/u/Vidéos/clip.AVI", null, "avertissement"],
    ["a .webm file is imported", "/home/u/Vidéos/boucle.webm", "1700-boucle.webm", null],
    ["an import failure leaves the configuration", "/home/u/x.mp4", "échec", null],
  ])("%s", async (_, chemin, reponse, genreDialogue) => {
    const avert = vi.spyOn(console, "error").mockImplementation(() => {});
    const post = fauxWebKit((cmd) => {
      if (cmd === "coquille:dialogue.ouvrir") return chemin;
      if (cmd === "coquille:dialogue.message") return "ok";
      if (cmd === "importer_media") {
        if (reponse === "échec") throw new Error("Fichier introuvable : /home/u/x.mp4");
        return reponse;
      }
      return null;
    });
    monter(EcranAttente);
    $('[data-action="importer"]').click();
    await vi.waitFor(() => expect(messages(post).length).toBeGreaterThan(1));
    await tick();
    const envoyes = messages(post).map((x) => JSON.stringify(x));
    expect(envoyes.some((x) => x.includes("importer_media"))).toBe(genreDialogue === null);
    if (genreDialogue) {
      const dialogue = envoyes.find((x) => x.includes("dialogue.message"));
      expect(dialogue).toContain("Format vidéo non supporté");
      expect(dialogue).toContain(genreDialogue);
      expect(dialogue).toContain("Le format .avi");
      expect(etat().configuration.mediaData).toBeNull();
    } else if (reponse === "échec") {
      await vi.waitFor(() => expect(get(notifications).map((n) => n.message)).toEqual(["Import échoué"]));
      expect(etat().configuration.mediaData).toBeNull();
      expect(avert).toHaveBeenCalledWith("[Écran d'attente] Erreur import vidéo :", expect.stringContaining("Fichier introuvable"));
    } else {
      await vi.waitFor(() => expect(etat().configuration.mediaData).toEqual({ type: "video", url: reponse, nom: "boucle.webm" }));
      flushSync();
      expect($("[data-video]").textContent).toBe("boucle.webm");
      expect(get(notifications).map((n) => n.message)).toEqual(["Vidéo importée"]);
    }
  });
});

describe("the dashboard cover", () => {
  function monterSousEchelle(echelle) {
    hote.style.transform = `matrix(${echelle}, 0, 0, ${echelle}, 0, 0)`;
    m.lancerEcranAttente({ duree: 90 });
    monter(EcranAttenteDashboard);
  }
  const pointeur = (cible, type, x, y, extra = {}) =>
    cible.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y, pointerId: 1, ...extra }));

  it.each([
    ["a move scaled by 0.5", "[data-boite=minuteur]", 0.5, 96, 54, { x: 60, y: 60 }],
    ["a move past the edge stops at 100 %", "[data-boite=minuteur]", 1, 5000, -5000, { x: 100, y: 0 }],
    ["a resize below 5 % stops at 5 %", "[data-boite=titre] .ea-poignee", 1, -5000, -5000, { largeur: 5, hauteur: 5 }],
  ])("%s", (_, sel, echelle, dx, dy, attendu) => {
    monterSousEchelle(echelle);
    const cible = $(sel);
    const boite = sel.includes("titre") ? "titre" : "minuteur";
    pointeur(cible, "pointerdown", 100, 100);
    pointeur(cible, "pointermove", 100 + dx, 100 + dy);
    pointeur(cible, "pointerup", 100 + dx, 100 + dy);
    expect(etat().positions[boite]).toMatchObject(attendu);
    // After the release nothing follows the pointer.
    pointeur(cible, "pointermove", 0, 0);
    expect(etat().positions[boite]).toMatchObject(attendu);
  });

  it("only the primary button starts a drag", () => {
    monterSousEchelle(1);
    const cible = $("[data-boite=minuteur]");
    pointeur(cible, "pointerdown", 0, 0, { button: 2 });
    pointeur(cible, "pointermove", 500, 500);
    expect(etat().positions.minuteur).toMatchObject({ x: 50, y: 50 });
  });

  it.each([
    ["Enter stores the text", "Pause café", "Enter", "Pause café"],
    ["an empty text stores Velqorama", "   ", "Enter", "Velqorama"],
    ["Escape changes nothing", "Autre", "Escape", "Velqorama"],
    ["leaving the field stores the text", "Retour vite", "blur", "Retour vite"],
  ])("inline title edit: %s", async (_, texte, touche, attendu) => {
    monterSousEchelle(1);
    $("[data-boite=titre]").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await tick();
    flushSync();
    const champ = $(".ea-champ-titre");
    champ.value = texte;
    champ.dispatchEvent(new Event("input", { bubbles: true }));
    if (touche === "blur") champ.dispatchEvent(new FocusEvent("blur"));
    else champ.dispatchEvent(new KeyboardEvent("keydown", { key: touche, bubbles: true }));
    flushSync();
    expect($(".ea-champ-titre")).toBeNull();
    expect(etat().configuration.titre).toBe(attendu);
  });

  it("reduces to a tab with the time, and ✕ stops", () => {
    monterSousEchelle(1);
    $('[data-action="reduire"]').click();
    flushSync();
    expect($("[data-ecran-attente=dashboard]")).toBeNull();
    expect($("[data-ecran-attente=onglet]").textContent.trim()).toBe("⏱ 1:30");
    $("[data-ecran-attente=onglet]").click();
    flushSync();
    $('[data-action="arreter"]').click();
    flushSync();
    expect(etat().actif).toBe(false);
    expect($("[data-ecran-attente]")).toBeNull();
  });

  it("an empty title shows Velqorama on the cover", () => {
    m.mettreAJourConfigEcranAttente({ titre: "" });
    monterSousEchelle(1);
    expect($(".ea-titre").textContent).toBe("Velqorama");
  });
});

describe("the broadcast renderer", () => {
  it("draws nothing until an active state with a configuration arrives", () => {
    monter(OverlayEcranAttente);
    expect(hote.textContent).toBe("");
    m.ecranAttenteDiffusionStore.set({ actif: true, configuration: null });
    flushSync();
    expect($("[data-ecran-attente]")).toBeNull();
  });

  it("a hostile message draws defaults and text only", () => {
    monter(OverlayEcranAttente);
    m.ecranAttenteDiffusionStore.set({
      actif: true,
      enPause: true,
      tempsRestant: Number.POSITIVE_INFINITY,
      afficherMinuteur: true,
      configuration: { titre: "<img src=x onerror=alert(1)>", styleVisuel: "\"><script>", afficherProgramme: true, afficherChat: true, programme: [{ heure: "<b>20h</b>", label: "<script>x</script>" }] },
      positions: { titre: { x: 1e300, y: Number.NaN, largeur: "50%;background:url(x)", hauteur: 10, taille: 0 }, minuteur: "x" },
    });
    flushSync();
    const couverture = $("[data-ecran-attente=diffusion]");
    expect(couverture.dataset.styleVisuel).toBe("defaut");
    expect(hote.querySelector("img, script, b")).toBeNull();
    expect($(".ea-titre").textContent).toBe("<img src=x onerror=alert(1)>");
    expect($(".ea-titre").style.fontSize).toBe("48px");
    expect($("[data-boite=titre]").getAttribute("style")).toBe("left: 50%; top: 10%; width: 60%; height: 10%; transform: translate(-50%, -50%);");
    expect($("[data-temps]").textContent).toBe("0:00");
    expect($(".ea-minuteur-libelle").textContent).toBe("En pause");
    expect($(".ea-programme-ligne").textContent).toBe("<b>20h</b><script>x</script>");
    expect($(".ea-chat").textContent).toBe("Chat — intégration à venir");
  });

  it("an empty title is an empty box; a title without taille is drawn at 48 px", () => {
    monter(OverlayEcranAttente);
    m.ecranAttenteDiffusionStore.set({ ...m.formeFilaire(etat()), actif: true, configuration: { titre: "" }, positions: { titre: { x: 30, y: 20, largeur: 40, hauteur: 10 } } });
    flushSync();
    expect($(".ea-titre").textContent).toBe("");
    expect($(".ea-titre").style.fontSize).toBe("48px");
    expect($("[data-fond=sombre]")).not.toBeNull();
  });
});
