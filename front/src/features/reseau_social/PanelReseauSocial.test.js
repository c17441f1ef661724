import { flushSync, mount, tick, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import { appelsDe, pont, reinitialiserPont } from "../obs/faux-pont.js";
import { _reinitialiserPourTests as reinitCoffre } from "../obs/coffre.js";
import { _reinitialiserPourTests as reinitNotifs } from "../notifications/notifications.js";
import { langueStore } from "../../i18n/index.js";
import * as rs from "./reseau-social.js";
import * as cs from "./costream.js";
import { avatarJpeg, couleurSure, imageSure, recadrage, relation } from "./affichage.js";
import PanelReseauSocial from "./PanelReseauSocial.svelte";

let vue = null;
const $ = (css) => document.querySelector(css);
const $$ = (css) => [...document.querySelectorAll(css)];
const vider = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
  flushSync();
  await tick();
};
const saisir = (champ, valeur) => {
  champ.value = valeur;
  champ.dispatchEvent(new Event("input", { bubbles: true }));
  flushSync();
};
const bouton = (texte) => $$("button").find((b) => b.textContent.trim().startsWith(texte));

beforeEach(() => {
  langueStore.set("fr");
  rs._reinitialiserPourTests();
  reinitCoffre();
  reinitNotifs();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.stubGlobal("WebSocket", class { static OPEN = 1; static CONNECTING = 0; close() {} });
  reinitialiserPont({ kivo_lister_amis: [], kivo_lister_demandes: [[], []], kivo_lister_en_ligne: [], kivo_profil: null });
});

afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  rs._reinitialiserPourTests();
  cs._reinitialiserPourTests();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const ouvrir = () => {
  vue = mount(PanelReseauSocial, { target: document.body });
  flushSync();
};
const connecte = () => {
  rs.tokenKivo.set("t");
  rs.usernameKivo.set("alice");
};

describe("sign-in form", () => {
  it("checks the fields before any call, then shows the service's refusal", async () => {
    ouvrir();
    saisir($('[name="username"]'), "al");
    saisir($('[name="password"]'), "12345");
    $("form").dispatchEvent(new Event("submit", { cancelable: true }));
    await vider();
    expect($('[role="alert"]').textContent).toBe("Mot de passe : minimum 6 caractères");
    expect(appelsDe("kivo_connecter")).toEqual([]);

    pont.reponses.kivo_connecter = () => {
      throw "Nom d'utilisateur ou mot de passe incorrect";
    };
    saisir($('[name="password"]'), "123456");
    $("form").dispatchEvent(new Event("submit", { cancelable: true }));
    await vider();
    // A two-letter name goes as typed.
    expect(appelsDe("kivo_connecter")[0]).toMatchObject({ username: "al", password: "123456" });
    expect($('[role="alert"]').textContent).toBe("Nom d'utilisateur ou mot de passe incorrect");
  });

  it("follows the interface language", () => {
    ouvrir();
    expect(bouton("Se connecter")).toBeTruthy();
    langueStore.set("en");
    flushSync();
    expect(bouton("Sign in")).toBeTruthy();
  });

  it("switching to sign-up changes the texts and clears the error", async () => {
    ouvrir();
    $("form").dispatchEvent(new Event("submit", { cancelable: true }));
    flushSync();
    expect($('[role="alert"]').textContent).toBe("Veuillez remplir tous les champs");
    bouton("Pas encore de compte").click();
    flushSync();
    expect($('[role="alert"]')).toBe(null);
    expect(bouton("Créer mon compte")).toBeTruthy();
    expect($('[name="password"]').getAttribute("autocomplete")).toBe("new-password");
  });
});

describe("friends tab", () => {
  it("search waits 300 ms after the last key, and below 2 characters empties at once", async () => {
    vi.useFakeTimers();
    connecte();
    pont.reponses.kivo_rechercher = ({ q }) => [{ id: "u5", username: `<img src=x onerror=alert(1)>${q}` }];
    ouvrir();
    bouton("Amis").click();
    flushSync();
    const champ = $('input[type="search"]');
    for (const q of ["a", "ab", "abc"]) saisir(champ, q);
    await vi.advanceTimersByTimeAsync(299);
    expect(appelsDe("kivo_rechercher")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vider();
    expect(appelsDe("kivo_rechercher").map((a) => a.q)).toEqual(["abc"]);
    // Markup from the service is text.
    expect($$("li .nom")[0].textContent).toBe("<img src=x onerror=alert(1)>abc");
    expect($("li img")).toBe(null);
    saisir(champ, "a");
    expect($$("li")).toHaveLength(0);
    expect(appelsDe("kivo_rechercher")).toHaveLength(1);
  });

  it("requests and friends with their actions", async () => {
    connecte();
    rs.demandesRecues.set([{ id: 4, fromUserId: "u3", fromUsername: "carla", fromCouleur: "red", fromAvatar: "javascript:alert(1)" }]);
    rs.amis.set([{ id: "u2", username: "bob", statut: "online", friendshipId: 9, avatarUrl: "https://cdn.example/b.jpg" }]);
    // The same id twice from the service does not break the list.
    rs.demandesEnvoyees.set([{ id: 5, toUsername: "dora" }, { id: 5, toUsername: "dora" }]);
    pont.reponses.kivo_accepter_demande = null;
    ouvrir();
    bouton("Amis").click();
    flushSync();
    expect($(".badge").textContent).toBe("1");
    expect($$("h4").map((h) => h.textContent)).toEqual(["Demandes reçues (1)", "Demandes envoyées (2)", "Mes amis (1)"]);
    const [recue, , , ami] = $$("li");
    // No javascript: picture; the badge falls back to the default colour.
    expect(recue.querySelector("img")).toBe(null);
    expect(recue.querySelector(".lettre").textContent).toBe("C");
    expect(recue.querySelector(".lettre").style.background).toBe("rgb(139, 92, 246)");
    expect(ami.querySelector("img").getAttribute("src")).toBe("https://cdn.example/b.jpg");
    expect(ami.textContent).toContain("En ligne");
    bouton("✓ Accepter").click();
    await vider();
    expect(appelsDe("kivo_accepter_demande")[0]).toMatchObject({ requestId: 4 });
  });
});

describe("display rules", () => {
  it.each([
    ["u1", "ami"],
    ["u2", "envoyee"],
    ["u3", "recue"],
    ["u4", null],
  ])("relation of %s", (id, attendu) => {
    const etat = {
      amis: [{ id: "u1" }],
      envoyees: [{ toUserId: "u2" }, { toUserId: "u1" }],
      recues: [{ fromUserId: "u3" }, { fromUserId: "u2" }],
    };
    expect(relation(id, etat)).toBe(attendu);
  });

  it.each([
    ["#12abEF", "#12abEF"],
    ["#123", "#8b5cf6"],
    ["red", "#8b5cf6"],
    ["#123456; background:url(x)", "#8b5cf6"],
    [null, "#8b5cf6"],
  ])("colour %s", (c, attendu) => expect(couleurSure(c)).toBe(attendu));

  it.each([
    ["https://a.example/x.png", "https://a.example/x.png"],
    ["http://127.0.0.1:9/a.jpg", "http://127.0.0.1:9/a.jpg"],
    ["javascript:alert(1)", null],
    ["data:image/png;base64,AAAA", null],
    ["file:///etc/passwd", null],
    ["/relative.png", null],
  ])("picture %s", (u, attendu) => expect(imageSure(u)).toBe(attendu));

  it("the avatar covers the 200 x 200 square, centred, and goes out as JPEG at 0.85", async () => {
    expect(recadrage(1000, 500)).toEqual({ x: -100, y: 0, largeur: 400, hauteur: 200 });
    expect(recadrage(100, 400)).toEqual({ x: 0, y: -300, largeur: 200, hauteur: 800 });

    const dessins = [];
    const toile = {
      getContext: () => ({ drawImage: (...a) => dessins.push(a.slice(1)) }),
      toDataURL: (type, qualite) => `data:${type};q=${qualite};base64,QUJD`,
    };
    vi.stubGlobal(
      "Image",
      class {
        naturalWidth = 1000;
        naturalHeight = 500;
        set src(_) {
          queueMicrotask(() => this.onload());
        }
      },
    );
    const b64 = await avatarJpeg(new Blob(["x"]), { createElement: () => toile });
    expect(toile.width).toBe(200);
    expect(toile.height).toBe(200);
    expect(dessins).toEqual([[-100, 0, 400, 200]]);
    expect(b64).toBe("QUJD");
  });

  it("a file over 5 MiB is refused without an upload", async () => {
    connecte();
    ouvrir();
    const champ = $('input[type="file"]');
    const gros = new File([new Uint8Array(6 * 1024 * 1024)], "a.png", { type: "image/png" });
    Object.defineProperty(champ, "files", { value: [gros] });
    champ.dispatchEvent(new Event("change", { bubbles: true }));
    await vider();
    expect($('[role="alert"]').textContent).toBe("Image trop volumineuse (max 5 Mo)");
    expect(appelsDe("kivo_upload_avatar")).toEqual([]);
  });
});

describe("co-stream tab", () => {
  const INVITATION = { salonId: "S1", createurId: "u3", createurUsername: "carla", createurAvatar: null, createurCouleur: "#123456", offer: {} };
  const texte = () => $("section.costream").textContent;
  const ongletCostream = () => {
    bouton("Co-stream").click();
    flushSync();
  };

  it("idle: the OBS warning, the presentation, the online friends; polled only while shown", async () => {
    vi.useFakeTimers();
    pont.reponses.kivo_salons_en_attente = [];
    connecte();
    ouvrir();
    ongletCostream();
    await vider();
    expect(texte()).toContain("OBS n'est pas détecté.");
    expect(texte()).toContain("Co-stream caméra");
    expect(texte()).toContain("Aucun ami en ligne pour l'instant. Vos amis en ligne apparaîtront ici.");
    rs.amis.set([{ id: "u2", username: "bob", statut: "online" }, { id: "u4", username: "dan", statut: "offline" }]);
    flushSync();
    expect($$("li.ami-en-ligne .nom").map((n) => n.textContent)).toEqual(["bob"]);
    await vi.advanceTimersByTimeAsync(4000);
    expect(appelsDe("kivo_salons_en_attente")).toHaveLength(2);
    bouton("Profil").click();
    flushSync();
    await vi.advanceTimersByTimeAsync(12000);
    expect(appelsDe("kivo_salons_en_attente")).toHaveLength(2);
  });

  it("an invitation with no friend online, then a room that hides the invitations", async () => {
    pont.reponses.kivo_salons_en_attente = [INVITATION];
    connecte();
    ouvrir();
    ongletCostream();
    await vider();
    expect(texte()).toContain("Invitations co-stream (1)");
    expect($("li.invitation .nom").textContent).toBe("carla");
    expect(texte()).toContain("Aucun ami en ligne pour l'instant.");
    expect(texte()).not.toContain("apparaîtront ici");
    cs.salonActif.set({ salonId: "S1", role: "peer", peerUsername: "carla", peerAvatar: null, peerCouleur: "#123456" });
    cs.etatCoStream.set("actif");
    flushSync();
    expect(texte()).not.toContain("Invitations co-stream");
    expect(texte()).toContain("En direct dans OBS");
    expect(texte()).toContain("La caméra de carla s'affiche dans OBS (browser source KIVO). Ta caméra n'est pas envoyée.");
    expect(bouton("📷 Partager ma caméra")).toBeTruthy();
    cs.cameraPartagee.set(true);
    flushSync();
    expect(bouton("✕ Arrêter ma caméra")).toBeTruthy();
    expect(texte()).toContain("Ta caméra est envoyée.");
  });
});
