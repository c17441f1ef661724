// The wallpaper card: search timing, answers out of order, thumbnails,
// pages, and applying a result where the click aimed.
import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ invoke: null }));
vi.mock("../../lib/coquille.js", async (origine) => ({ ...(await origine()), invoke: (...a) => h.invoke(...a) }));

const w = await import("./wallpaper.js");
const { notifications, _reinitialiserPourTests: viderNotifications } = await import("../notifications/notifications.js");
const { creerScene, creerWidget, scenesStore } = await import("../scenes/scenes.js");
const ops = await import("../scenes/operations.js");
const { default: CarteWallpaper } = await import("./CarteWallpaper.svelte");
const { langueStore } = await import("../../i18n/index.js");

// Every call, and a promise per call that the test settles.
let appels;
function enAttente() {
  appels = [];
  h.invoke = vi.fn((cmd, args) => {
    let ok, ko;
    const p = new Promise((a, b) => ((ok = a), (ko = b)));
    appels.push({ cmd, args, ok, ko });
    return p;
  });
}
const recherches = () => appels.filter((a) => a.cmd === "rechercher_images_openverse");
const vignettes = () => appels.filter((a) => a.cmd === "proxy_thumbnail_openverse");
const vider = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const resultat = (id, extra = {}) => ({
  id,
  titre: `Titre ${id}`,
  createur: `Auteur ${id}`,
  url: `https://img.test/${id}.jpg`,
  thumbnail: `https://api.test/${id}/thumb/`,
  licence: "by",
  licence_version: "4.0",
  ...extra,
});
const page = (ids, extra = {}) => ({ resultats: ids.map((i) => resultat(i)), total: 40, page_count: 4, ...extra });

beforeEach(() => {
  vi.useFakeTimers();
  enAttente();
  w.fermerWallpaper();
  viderNotifications();
});
afterEach(() => {
  w.fermerWallpaper();
  vi.useRealTimers();
});

describe("search timing", () => {
  it("waits for typing to pause 500 ms, Enter searches at once, a blank text sends nothing", async () => {
    w.saisirRecherche("ch");
    vi.advanceTimersByTime(300);
    w.saisirRecherche("chat");
    vi.advanceTimersByTime(499);
    expect(recherches()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(recherches().map((a) => a.args)).toEqual([{ requete: "chat", page: 1 }]);

    w.saisirRecherche("  chien ");
    w.validerRecherche();
    expect(recherches().map((a) => a.args.requete)).toEqual(["chat", "chien"]);
    vi.advanceTimersByTime(2000); // Enter cancelled the pending timer
    expect(recherches()).toHaveLength(2);

    recherches()[1].ok(page(["a"]));
    await vider();
    vi.advanceTimersByTime(w.ATTENTE_THUMBNAILS_MS); // its thumbnail stalls
    expect(get(w.resultats)).toHaveLength(1);
    w.saisirRecherche("   ");
    w.validerRecherche();
    expect(recherches()).toHaveLength(2);
    expect(get(w.etatWallpaper)).toMatchObject({ resultats: [], total: 0, pageCount: 0, erreur: null, chargement: false });
  });

  it("keeps only the latest search's answer; loading follows the latest", async () => {
    w.saisirRecherche("un");
    w.validerRecherche();
    w.saisirRecherche("deux");
    w.validerRecherche();
    const [un, deux] = recherches();
    un.ok(page(["u1", "u2"]));
    await vider();
    expect(get(w.chargement)).toBe(true);
    expect(get(w.resultats)).toEqual([]);
    deux.ok(page(["d1"], { total: 7, page_count: 1 }));
    await vider();
    vi.advanceTimersByTime(w.ATTENTE_THUMBNAILS_MS);
    expect(get(w.etatWallpaper)).toMatchObject({ chargement: false, total: 7, pageCount: 1, page: 1 });
    expect(get(w.resultats).map((r) => r.id)).toEqual(["d1"]);
    // An older failure arriving late changes nothing either.
    w.saisirRecherche("trois");
    w.validerRecherche();
    w.saisirRecherche("quatre");
    w.validerRecherche();
    recherches()[2].ko(new Error("Erreur requête Openverse : délai"));
    await vider();
    expect(get(w.erreur)).toBe(null);
    recherches()[3].ko(new Error("Openverse a retourné une erreur (503 Service Unavailable : x)"));
    await vider();
    expect(get(w.etatWallpaper)).toMatchObject({
      erreur: "Openverse a retourné une erreur (503 Service Unavailable : x)",
      resultats: [],
      chargement: false,
    });
  });

  it("an answer without its fields gives an empty page, repeated ids keep their first; closing drops what is pending", async () => {
    w.saisirRecherche("x");
    w.validerRecherche();
    recherches()[0].ok({});
    await vider();
    expect(get(w.etatWallpaper)).toMatchObject({ resultats: [], total: 0, pageCount: 0 });
    w.validerRecherche();
    recherches()[1].ok({ resultats: [resultat("a"), resultat("a", { titre: "double" }), null, resultat(""), resultat("", { titre: "x" })] });
    await vider();
    vi.advanceTimersByTime(w.ATTENTE_THUMBNAILS_MS);
    expect(get(w.resultats).map((r) => [r.id, r.titre])).toEqual([["a", "Titre a"], ["", "Titre "]]);

    w.saisirRecherche("y");
    w.validerRecherche();
    w.saisirRecherche("z"); // timer pending
    w.fermerWallpaper();
    recherches()[2].ok(page(["late"]));
    await vider();
    vi.advanceTimersByTime(1000);
    expect(recherches()).toHaveLength(3);
    expect(get(w.etatWallpaper)).toMatchObject({ resultats: [], chargement: false, thumbnails: {} });
  });
});

describe("thumbnails", () => {
  it("come from thumbnail, else url; failures and stalls leave placeholders; older pages' arrive nowhere", async () => {
    w.saisirRecherche("x");
    w.validerRecherche();
    recherches()[0].ok({
      resultats: [resultat("a"), resultat("b", { thumbnail: "" }), resultat("c"), resultat("d", { thumbnail: "", url: "" })],
    });
    await vider();
    expect(vignettes().map((a) => a.args.url)).toEqual(["https://api.test/a/thumb/", "https://img.test/b.jpg", "https://api.test/c/thumb/"]);
    const [a, b, c] = vignettes();
    b.ok("data:image/png;base64,Qg==");
    c.ko(new Error("Image trop volumineuse"));
    await vider();
    expect(get(w.resultats)).toEqual([]); // waiting for a
    vi.advanceTimersByTime(w.ATTENTE_THUMBNAILS_MS);
    expect(get(w.resultats).map((r) => r.id)).toEqual(["a", "b", "c", "d"]);
    expect(get(w.thumbnails)).toEqual({ b: "data:image/png;base64,Qg==" }); // a still stalls, c failed

    w.changerPage(2);
    a.ok("data:image/png;base64,QQ=="); // the first page's, late: page 1 still shows, without it
    await vider();
    vi.advanceTimersToNextFrame();
    expect(get(w.thumbnails)).toEqual({ b: "data:image/png;base64,Qg==" });
    expect(recherches()[1].args).toEqual({ requete: "x", page: 2 });
    recherches()[1].ok(page(["p2"]));
    await vider();
    expect(get(w.resultats).map((r) => r.id)).toEqual(["a", "b", "c", "d"]); // page 1 until page 2 is ready
    vi.advanceTimersByTime(w.ATTENTE_THUMBNAILS_MS);
    expect(get(w.resultats).map((r) => r.id)).toEqual(["p2"]);
    expect(get(w.thumbnails)).toEqual({});
  });

  it("arriving within the wait, are written with their page in one update; later ones once per frame, or at once with the last", async () => {
    const ecritures = [];
    const stop = w.etatWallpaper.subscribe((e) =>
      ecritures.push(`${e.resultats.map((r) => r.id).join("")}|${Object.keys(e.thumbnails).sort().join("")}|${e.chargement}`),
    );
    const chercher = async (ids) => {
      w.validerRecherche();
      ecritures.length = 0;
      recherches().at(-1).ok(page(ids));
      await vider();
      return vignettes().slice(-ids.length);
    };
    w.saisirRecherche("x");
    // Fast: every thumbnail in (or failed) before the wait ends.
    let [a, b, c] = await chercher(["a", "b", "c"]);
    expect(ecritures).toEqual([]); // asked for, nothing drawn yet
    a.ok("data:image/png;base64,QQ==");
    c.ko("Délai dépassé");
    await vider();
    vi.advanceTimersByTime(w.ATTENTE_THUMBNAILS_MS - 1);
    b.ok("data:image/png;base64,Qg==");
    await vider();
    expect(ecritures).toEqual(["abc|ab|false"]);

    // Slow: the page shows with what came, the rest lands frame by frame.
    let d;
    [a, b, c, d] = await chercher(["a", "b", "c", "d"]);
    a.ok("data:image/png;base64,QQ==");
    await vider();
    vi.advanceTimersByTime(w.ATTENTE_THUMBNAILS_MS);
    b.ok("data:image/png;base64,Qg==");
    c.ok("data:image/png;base64,Qw==");
    await vider();
    expect(ecritures).toEqual(["abcd|a|false"]);
    vi.advanceTimersToNextFrame();
    d.ko("Délai dépassé");
    await vider(); // the last one, a failure: nothing new to write
    expect(ecritures).toEqual(["abcd|a|false", "abcd|abc|false"]);

    // Closed while the page waits: it never shows.
    [a] = await chercher(["a"]);
    w.fermerWallpaper();
    ecritures.length = 0;
    a.ok("data:image/png;base64,QQ==");
    await vider();
    vi.advanceTimersByTime(w.ATTENTE_THUMBNAILS_MS);
    stop();
    expect(ecritures).toEqual([]);
    expect(get(w.etatWallpaper)).toMatchObject({ resultats: [], thumbnails: {}, chargement: false });
  });
});

describe("applying a result", () => {
  let sceneA, sceneB;
  beforeEach(() => {
    sceneA = {
      ...creerScene("A"),
      transformationsFond: { echelle: 1.5, alignement: "centre" },
      widgets: [creerWidget("media", { id: "w1", titre: "Écran" })],
    };
    sceneB = creerScene("B");
    scenesStore.set({ scenes: [sceneA, sceneB], sceneActiveId: sceneA.id, widgetSelectionneId: null, version: 4 });
  });
  const scene = (id) => get(scenesStore).scenes.find((s) => s.id === id);
  const derniere = () => get(notifications).at(-1);

  it("to the background of the scene active at the click, with its licence, fit-screen and version + 1", async () => {
    const r = resultat("r1", {
      titre: "",
      url: "https://img.test/dir/Mon%20fond.jpeg?x=1#y",
      licence_url: "https://cc/by/4.0",
      createur_url: "https://auteur",
      attribution: "\"\" by Auteur r1",
      page_source: "https://source",
    });
    const fini = w.appliquerResultat(r);
    expect(get(w.telechargementEnCours)).toBe("r1");
    expect(appels.at(-1)).toMatchObject({
      cmd: "telecharger_image_openverse",
      args: { url: r.url, nomFichier: "Mon fond.jpeg" },
    });
    ops.selectionnerScene(sceneB.id); // the user moves on before it lands
    const version = get(scenesStore).version;
    appels.at(-1).ok("0123456789abcdef0123456789abcdef.jpg");
    await fini;
    expect(scene(sceneA.id).fond).toEqual({
      kind: "image",
      cheminAbsolu: "0123456789abcdef0123456789abcdef.jpg",
      nomFichier: "wallpaper",
      licence: "by",
      licenceVersion: "4.0",
      licenceUrl: "https://cc/by/4.0",
      auteur: "Auteur r1",
      auteurUrl: "https://auteur",
      attribution: "\"\" by Auteur r1",
      pageSource: "https://source",
    });
    expect(scene(sceneA.id).transformationsFond).toEqual({ echelle: 1.5, alignement: "fit-screen" });
    expect(scene(sceneB.id).fond ?? null).toBe(null);
    expect(get(scenesStore).version).toBe(version + 1);
    expect(derniere()).toMatchObject({ message: "Wallpaper appliqué au fond", type: "succes", duree: 3000 });
    expect(get(w.telechargementEnCours)).toBe(null);
  });

  it("to the widget selected at the click, or says it is gone", async () => {
    ops.selectionnerWidget("w1");
    let fini = w.appliquerResultat(resultat("r2", { titre: "Cat" }));
    ops.deselectionnerWidget();
    appels.at(-1).ok("aa.png");
    await fini;
    expect(scene(sceneA.id).widgets[0]).toMatchObject({
      id: "w1",
      type: "media",
      titre: "Cat",
      contenu: { kind: "image", cheminAbsolu: "aa.png", nomFichier: "Cat", boucle: true, muet: true, volume: 1 },
    });
    expect(scene(sceneA.id).fond ?? null).toBe(null);
    expect(derniere()).toMatchObject({ message: "Wallpaper appliqué au widget", type: "succes" });

    ops.selectionnerWidget("w1");
    fini = w.appliquerResultat(resultat("r3"));
    ops.supprimerWidget("w1");
    appels.at(-1).ok("bb.png");
    await fini;
    expect(scene(sceneA.id).widgets).toEqual([]);
    expect(derniere()).toMatchObject({ message: w.TEXTE_WIDGET_DISPARU, type: "erreur", duree: 6000 });
  });

  it.each([
    ["the process's text", new Error("Type de contenu non autorisé pour un wallpaper : « text/html »"), "Type de contenu non autorisé pour un wallpaper : « text/html »"],
    ["a bare string", "L'URL doit être en HTTPS", "L'URL doit être en HTTPS"],
    ["anything else", { code: 3 }, "Impossible de télécharger l'image"],
  ])("a failed download notifies %s and changes nothing", async (_, rejet, texte) => {
    const avant = get(scenesStore);
    const fini = w.appliquerResultat(resultat("r4"));
    w.appliquerResultat(resultat("r5")); // refused while one runs
    expect(appels.filter((a) => a.cmd === "telecharger_image_openverse")).toHaveLength(1);
    appels.at(-1).ko(rejet);
    await fini;
    expect(derniere()).toMatchObject({ message: texte, type: "erreur", duree: 6000 });
    expect(get(scenesStore)).toBe(avant);
    expect(get(w.telechargementEnCours)).toBe(null);
  });
});

describe("file name of a download", () => {
  it.each([
    ["https://live.staticflickr.com/3550/3525616224_f5bb2bb49e_b.jpg", "3525616224_f5bb2bb49e_b.jpg"],
    ["https://h.test/a/caf%C3%A9%20noir.PNG?w=1#frag", "café noir.PNG"],
    ["https://h.test/v1/images/abc/thumb/", "wallpaper"],
    ["https://h.test", "wallpaper"],
    ["https://h.test/..%2F..%2Fetc%5Cpasswd", "etcpasswd"],
    ["https://h.test/...cache.gif", "cache.gif"],
    ["https://h.test/a%0Ab%00c%7F.jpg", "abc.jpg"],
    ["https://h.test/100%25bad%zz.jpg", "100%25bad%zz.jpg"],
    [`https://h.test/${"é".repeat(120)}.jpg`, "é".repeat(100)],
  ])("%s gives %s", (url, nom) => {
    expect(w.nomFichierDepuisUrl(url)).toBe(nom);
  });
});

describe("the card", () => {
  let vue = null;
  afterEach(() => {
    if (vue) unmount(vue);
    vue = null;
    document.body.innerHTML = "";
  });

  it("shows results, placeholders, pages, and forgets everything when closed", async () => {
    langueStore.set("fr");
    vue = mount(CarteWallpaper, { target: document.body });
    flushSync();
    const champ = document.querySelector(".champ-recherche");
    champ.value = "nuit";
    champ.dispatchEvent(new Event("input", { bubbles: true }));
    champ.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    const ids = Array.from({ length: 12 }, (_, i) => `n${i}`);
    recherches()[0].ok({ ...page(ids), page_count: 3, resultats: ids.map((i) => resultat(i, { createur: i === "n1" ? "" : "A" })) });
    await vider();
    const creerElement = vi.spyOn(document, "createElement");
    vignettes()[0].ok("data:image/jpeg;base64,/9j/");
    await vider();
    const images = () => creerElement.mock.results.filter((r, i) => creerElement.mock.calls[i][0] === "img").map((r) => r.value);
    expect(images()).toHaveLength(1); // made on arrival, while the page waits
    vi.advanceTimersByTime(w.ATTENTE_THUMBNAILS_MS);
    flushSync();
    const boutons = [...document.querySelectorAll(".resultat")];
    expect(boutons).toHaveLength(12);
    expect(boutons[0].querySelector("img")).toBe(images()[0]); // the grid draws that one
    creerElement.mockRestore();
    expect(boutons[0].querySelector("img").getAttribute("src")).toBe("data:image/jpeg;base64,/9j/");
    expect(boutons[0].querySelector("img").alt).toBe("Titre n0");
    expect(boutons[1].querySelector(".substitut").textContent).toBe("Titre n1");
    expect(boutons[1].querySelector(".auteur").textContent).toBe("par Inconnu");
    expect(boutons[1].querySelector(".licence").textContent).toBe("by 4.0");
    expect(document.querySelector(".numero-page").textContent).toBe("1 / 3");
    expect(document.querySelector(".precedent").disabled).toBe(true);
    document.querySelector(".suivant").click();
    expect(recherches()[1].args).toEqual({ requete: "nuit", page: 2 });
    flushSync();
    expect(document.querySelector(".suivant").disabled).toBe(true); // while loading

    unmount(vue);
    vue = null;
    recherches()[1].ok(page(["late"]));
    await vider();
    expect(get(w.etatWallpaper)).toMatchObject({ resultats: [], page: 1, thumbnails: {} });
  });

  it("says it is searching only when the answer is slow", async () => {
    langueStore.set("fr");
    vue = mount(CarteWallpaper, { target: document.body });
    flushSync();
    const champ = document.querySelector(".champ-recherche");
    const enCours = () => [document.querySelector(".en-cours")?.textContent ?? null, document.querySelector(".grille").textContent.trim()];
    const chercher = (texte) => {
      champ.value = texte;
      champ.dispatchEvent(new Event("input", { bubbles: true }));
      champ.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      flushSync();
    };
    chercher("rapide");
    vi.advanceTimersByTime(w.DELAI_AFFICHAGE_CHARGEMENT_MS - 1);
    flushSync();
    expect(enCours()).toEqual([null, "Aucun résultat pour « rapide »."]); // unchanged, no loading text yet
    recherches()[0].ok(page(["r"]));
    await vider();
    flushSync();
    vi.advanceTimersByTime(1000);
    flushSync();
    expect(document.querySelectorAll(".resultat")).toHaveLength(1);
    expect(document.querySelector(".en-cours")).toBe(null);

    chercher("lent");
    flushSync();
    vi.advanceTimersByTime(w.DELAI_AFFICHAGE_CHARGEMENT_MS);
    flushSync();
    // Loading with the previous page held: that page stays, the text shows beside the field.
    expect(enCours()[0]).toBe("Recherche…");
    expect(get(w.chargement)).toBe(true);
    recherches()[1].ko("Openverse indisponible");
    await vider();
    flushSync();
    expect(document.querySelector(".en-cours")).toBe(null);
    chercher("vide");
    vi.advanceTimersByTime(w.DELAI_AFFICHAGE_CHARGEMENT_MS);
    flushSync();
    expect(enCours()).toEqual(["Recherche…", "Recherche en cours…"]);
  });
});
