import { get } from "svelte/store";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../reglages/reglages.js", async (original) => ({ ...(await original()), ecrireReglages: vi.fn(async () => {}) }));

const store = await import("./lecteur_musique.js");
const { _reinitialiserCooldownsPourTests, verifierCooldown } = await import("../chat/cooldown.js");
const c = await import("./commandes_chat.js");

let horloge = 1_000_000;
const commandes = () => Object.fromEntries(c.commandesMusique({ maintenant: () => horloge }).map((x) => [x.nom, x]));
const dire = (nom, args = [], auteur = {}) => commandes()[nom].handler(args, auteur);
const VIEWER = { login: "ana", userId: "1" };
const AUTRE = { login: "bob", userId: "2" };
const MOD = { login: "mia", userId: "3", estMod: true };
const BROADCASTER = { login: "moi", userId: "9", estBroadcaster: true };
let telechargements;
let notes;

beforeEach(() => {
  store._reinitialiserPourTests();
  _reinitialiserCooldownsPourTests();
  telechargements = [];
  notes = [];
  horloge = 1_000_000;
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  c._reinitialiserDemandesPourTests({
    telechargerAvec: (requete) =>
      new Promise((resoudre, rejeter) => telechargements.push({ requete, resoudre, rejeter })),
    notifierAvec: (m, type) => notes.push([m, type]),
  });
});

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("commandes de lecture", () => {
  it("table des réponses", () => {
    expect(dire("!song")).toBe("Aucune piste en cours.");
    expect(dire("!queue")).toBe("Playlist vide.");
    expect(dire("!play", [], MOD)).toBe("Playlist vide.");
    expect(dire("!skip")).toBe("Fin de la playlist.");
    expect(dire("!previous")).toBe("Aucune piste.");
    ["A - Un.mp3", "B - Deux.mp3", "C - Trois.mp3", "D - Quatre.mp3", "E - Cinq.mp3"].forEach((n) => store.ajouterPiste(n));
    expect(dire("!song")).toBe("🎶 En cours : Un — A");
    expect(dire("!queue")).toBe("🎵 À suivre : 1. Deux — B | 2. Trois — C | 3. Quatre — D");
    expect(dire("!pause")).toBe("⏸ Musique en pause.");
    expect(dire("!pause")).toBe("La musique est déjà en pause.");
    expect(dire("!play")).toBe("▶ Musique reprise.");
    expect(dire("!play")).toBe("La musique est déjà en lecture.");
    expect(dire("!shuffle")).toBe("🔀 Mode aléatoire activé.");
    expect(dire("!queue")).toBe("🎵 À suivre : 1. Deux — B | 2. Trois — C | 3. Quatre — D"); // playlist order
    expect(dire("!shuffle")).toBe("🔀 Mode aléatoire désactivé.");
    expect(dire("!repeat")).toBe("🔁 Mode répétition : répéter tout.");
    expect(dire("!repeat")).toBe("🔁 Mode répétition : répéter une.");
    expect(dire("!repeat")).toBe("🔁 Mode répétition : désactivé.");
    store.jouerPiste(get(store.queue)[4]);
    expect(dire("!skip")).toBe("⏭ Piste suivante : Un — A"); // past the end: stopped on the first
    expect(get(store.enLecture)).toBe(false);
  });

  it.each([
    [MOD, ["50"], "🔊 Volume actuel : 70%", 0.7],
    [BROADCASTER, ["50"], "🔊 Volume réglé sur 50%", 0.5],
    [BROADCASTER, ["50abc"], "🔊 Volume réglé sur 50%", 0.5],
    [BROADCASTER, ["101"], "Volume invalide (0-100).", 0.7],
    [BROADCASTER, ["-1"], "Volume invalide (0-100).", 0.7],
    [BROADCASTER, ["abc"], "Volume invalide (0-100).", 0.7],
    [BROADCASTER, [], "🔊 Volume actuel : 70%", 0.7],
  ])("!volume par %j avec %j", (auteur, args, reponse, volume) => {
    expect(dire("!volume", args, auteur)).toBe(reponse);
    expect(get(store.volumeMusique)).toBe(volume);
  });

  it("un volume de 0,456 se lit 46 %", () => {
    store.definirVolume(0.456);
    expect(dire("!volume")).toBe("🔊 Volume actuel : 46%");
  });
});

describe("demandes musicales", () => {
  it("délais par viewer et global ; un refus ne relance aucun délai", () => {
    expect(dire("!rs", ["lofi"], VIEWER)).toContain("Demande reçue");
    horloge += 10_000;
    expect(dire("!rs", ["jazz"], AUTRE)).toBe("⏳ Cooldown : attends 20s avant de redemander une musique.");
    horloge += 35_000; // 45 s after the accepted one
    expect(dire("!rs", ["lofi"], VIEWER)).toBe("⏳ Cooldown : attends 15s avant de redemander une musique.");
    expect(dire("!rs", ["jazz"], AUTRE)).toContain("Demande reçue");
    horloge += 500;
    expect(verifierCooldown("commande:!rs", "3", 60000, 30000, horloge)).toMatchObject({ ok: false, resteGlobalMs: 29500 });
    expect(dire("!rs", [], VIEWER)).toBe("Usage : !rs <URL YouTube ou titre de vidéo>");
  });

  it("un viewer attend la validation ; un modérateur va droit au téléchargement, un à la fois", async () => {
    const longue = "x".repeat(100);
    const reponse = dire("!rs", [longue], VIEWER);
    expect(reponse).toBe(`🎵 Demande reçue ! "${"x".repeat(59)}…" attend la validation du streamer.`);
    expect(telechargements).toHaveLength(0);
    expect(get(c.demandesEnAttente).map((d) => d.login)).toEqual(["ana"]);

    horloge += 31_000;
    expect(dire("!rs", ["daft", "punk"], MOD)).toBe('🎵 Demande reçue ! Téléchargement de "daft punk" en cours...');
    c.approuverDemande(get(c.demandesEnAttente)[0].id);
    expect(get(c.demandesEnAttente)).toEqual([]);
    await tick();
    expect(telechargements.map((t) => t.requete)).toEqual(["daft punk"]); // the second waits
    telechargements[0].rejeter("yt-dlp : échec du téléchargement. ERROR");
    await tick();
    expect(notes).toEqual([["Demande musicale de mia échouée : yt-dlp : échec du téléchargement. ERROR", "erreur"]]);
    expect(telechargements.map((t) => t.requete)).toEqual(["daft punk", longue]);
    telechargements[1].resoudre({ nom_unique: "a.mp3", nom_original: "Long titre" });
    await tick();
    expect(get(store.playlist).map((p) => p.nom)).toEqual(["Long titre"]);
    expect(get(store.enLecture)).toBe(true);
  });

  it("une demande refusée n'est jamais téléchargée", async () => {
    dire("!rs", ["rm -rf"], VIEWER);
    c.refuserDemande(get(c.demandesEnAttente)[0].id);
    await tick();
    expect(telechargements).toHaveLength(0);
  });
});

it("enregistre les dix commandes dans l'ordre", () => {
  const noms = [];
  c.enregistrerCommandesChatMusique({ enregistrerCommande: (nom) => noms.push(nom) });
  expect(noms).toEqual(["!song", "!queue", "!skip", "!previous", "!volume", "!pause", "!play", "!shuffle", "!repeat", "!rs"]);
});
