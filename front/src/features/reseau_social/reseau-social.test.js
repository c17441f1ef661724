import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FauxWs } from "./faux-ws.js";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import { appelsDe, pont, reinitialiserPont } from "../obs/faux-pont.js";
import { _reinitialiserPourTests as reinitCoffre } from "../obs/coffre.js";
import { _reinitialiserPourTests as reinitNotifs, notifications } from "../notifications/notifications.js";
import { _reinitialiserPourTests as reinitReglages } from "../reglages/reglages.js";
import * as rs from "./reseau-social.js";

const messages = () => get(notifications).map((n) => n.message);
const vider = async () => {
  for (let i = 0; i < 40; i++) await Promise.resolve();
};
const AMI = { id: "u2", username: "bob", statut: "offline", friendshipId: 7 };
const refus = (texte, genre = "ordinaire") => {
  throw Object.assign(new Error(texte), { genre });
};

const dernierWs = () => FauxWs.tous.at(-1);

function service(extra = {}) {
  reinitialiserPont({
    kivo_verifier_token: { ok: true, userId: "u1", username: "alice" },
    kivo_profil: { id: "u1", username: "alice" },
    kivo_lister_amis: [AMI],
    kivo_lister_demandes: [[], []],
    kivo_lister_en_ligne: [],
    kivo_presence: null,
    kivo_deconnecter: null,
    ...extra,
  });
}
const signeEnregistre = (token = "jeton-1") => {
  pont.coffre.set(rs.ENREGISTREMENT_TOKEN, token);
  for (const etat of [pont.magasin.memoire, pont.magasin.disque]) {
    etat[rs.CLE_USER_ID] = "u1";
    etat[rs.CLE_USERNAME] = "alice";
  }
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("WebSocket", FauxWs);
  FauxWs.tous = [];
  rs._reinitialiserPourTests();
  reinitCoffre();
  reinitNotifs();
  reinitReglages();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  service();
});

afterEach(() => {
  rs._reinitialiserPourTests();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("WebSocket base from the API base", () => {
  it.each([
    ["http://127.0.0.1:3000", "ws://127.0.0.1:3000"],
    ["https://kivo.example.org", "wss://kivo.example.org:8080"],
    ["https://kivo.example.org:443/api", "wss://kivo.example.org:443"],
    ["http://localhost/", "ws://localhost:8080"],
    ["http://[::1]:9000", "ws://[::1]:9000"],
    ["ftp://hote", null],
    ["pas une adresse", null],
  ])("%s → %s", (api, ws) => expect(rs.baseWebSocket(api)).toBe(ws));
});

describe("start", () => {
  it("without a saved sign-in: nothing is asked of the service", async () => {
    await rs.initialiserReseauSocial();
    expect(get(rs.estConnecteKivo)).toBe(false);
    expect(appelsDe("kivo_verifier_token")).toEqual([]);
    expect(FauxWs.tous).toEqual([]);
  });

  it("ok: signed in, loaded, the socket opened on the base derived from the stored API base", async () => {
    signeEnregistre();
    pont.magasin.memoire[rs.CLE_API_BASE] = "https://kivo.example.org:8443";
    await rs.initialiserReseauSocial();
    expect(appelsDe("kivo_verifier_token")).toEqual([{ apiBase: "https://kivo.example.org:8443", token: "jeton-1" }]);
    expect(get(rs.etatCompteKivo)).toBe("connecte");
    expect(get(rs.amis)).toEqual([AMI]);
    expect(get(rs.profilKivo)).toEqual({ id: "u1", username: "alice" });
    expect(dernierWs().url).toBe("wss://kivo.example.org:8443/?token=jeton-1");
  });

  it.each([
    ["ok false", () => ({ ok: false })],
    ["the sign-in-again kind", () => refus("Session invalide", "reconnexion_requise")],
  ])("%s erases the saved sign-in", async (_, reponse) => {
    signeEnregistre();
    pont.reponses.kivo_verifier_token = reponse;
    await rs.initialiserReseauSocial();
    expect(get(rs.tokenKivo)).toBe(null);
    expect(get(rs.etatCompteKivo)).toBe("deconnecte");
    expect(pont.coffre.sauve(rs.ENREGISTREMENT_TOKEN)).toBe(null);
    expect(pont.magasin.disque).not.toHaveProperty(rs.CLE_USER_ID);
    expect(pont.magasin.disque).not.toHaveProperty(rs.CLE_USERNAME);
    expect(appelsDe("kivo_lister_amis")).toEqual([]);
  });

  it("an outage keeps the sign-in and asks again at 5, 10, 20… s up to 60 s, then loads", async () => {
    signeEnregistre();
    let pannes = 6;
    pont.reponses.kivo_verifier_token = () =>
      pannes-- > 0 ? refus("Erreur vérification token : Erreur réseau : Connection refused") : { ok: true, userId: "u1" };
    await rs.initialiserReseauSocial();
    expect(get(rs.tokenKivo)).toBe("jeton-1");
    expect(FauxWs.tous).toEqual([]);
    const instants = [];
    for (const attente of [5000, 10000, 20000, 40000, 60000, 60000]) {
      const avant = appelsDe("kivo_verifier_token").length;
      await vi.advanceTimersByTimeAsync(attente - 1);
      expect(appelsDe("kivo_verifier_token").length).toBe(avant);
      await vi.advanceTimersByTimeAsync(1);
      instants.push(appelsDe("kivo_verifier_token").length);
    }
    expect(instants).toEqual([2, 3, 4, 5, 6, 7]);
    await vider();
    expect(get(rs.etatCompteKivo)).toBe("connecte");
    expect(get(rs.amis)).toEqual([AMI]);
    expect(FauxWs.tous).toHaveLength(1);
    expect(pont.magasin.disque[rs.CLE_USER_ID] ?? pont.magasin.memoire[rs.CLE_USER_ID]).toBe("u1");
  });

  it("the older settings key moves into the vault, and is deleted only once the vault saved it", async () => {
    pont.magasin.memoire[rs.CLE_TOKEN_ANCIENNE] = "ancien";
    pont.magasin.disque[rs.CLE_TOKEN_ANCIENNE] = "ancien";
    pont.echecCoffre = "Coffre indisponible";
    await rs.initialiserReseauSocial();
    // Still signed in for this run, and the key is kept for the next one.
    expect(appelsDe("kivo_verifier_token")).toEqual([{ apiBase: rs.API_BASE_DEFAUT, token: "ancien" }]);
    expect(pont.magasin.disque[rs.CLE_TOKEN_ANCIENNE]).toBe("ancien");

    rs._reinitialiserPourTests();
    reinitCoffre();
    pont.echecCoffre = null;
    await rs.initialiserReseauSocial();
    expect(pont.coffre.sauve(rs.ENREGISTREMENT_TOKEN)).toBe("ancien");
    expect(pont.magasin.disque).not.toHaveProperty(rs.CLE_TOKEN_ANCIENNE);
  });
});

describe("sign-in, sign-up, sign-out", () => {
  it("persists the token in the vault only, the id and name in the settings", async () => {
    pont.reponses.kivo_connecter = { ok: true, token: "tok-9", user_id: "u1" };
    expect(await rs.connecterReseauSocial("alice", "secret")).toEqual({ ok: true });
    expect(pont.coffre.sauve(rs.ENREGISTREMENT_TOKEN)).toBe("tok-9");
    expect(pont.magasin.disque).toEqual({ [rs.CLE_USER_ID]: "u1", [rs.CLE_USERNAME]: "alice" });
    expect(messages()).toContain("Connecté en tant que alice");
    expect(JSON.stringify(messages())).not.toContain("tok-9");
    expect(dernierWs().url).toBe("ws://127.0.0.1:8080/?token=tok-9");
  });

  it.each([
    ["Nom d'utilisateur ou mot de passe incorrect", "Nom d'utilisateur ou mot de passe incorrect"],
    ["Erreur connexion : Erreur réseau : délai dépassé", "Connexion échouée : Erreur connexion : Erreur réseau : délai dépassé"],
  ])("refusal %s", async (cause, notice) => {
    pont.reponses.kivo_connecter = () => refus(cause);
    expect(await rs.connecterReseauSocial("alice", "secret")).toEqual({ ok: false, error: cause });
    expect(messages()).toEqual([notice]);
    expect(get(rs.etatCompteKivo)).toBe("erreur");
  });

  it("a reply without a token persists nothing", async () => {
    pont.reponses.kivo_inscrire = { ok: true };
    expect(await rs.inscrireReseauSocial("alice", "secret")).toEqual({ ok: false, error: "Réponse inattendue" });
    expect(get(rs.tokenKivo)).toBe(null);
    expect(pont.magasin.journal.filter(([op]) => op === "set")).toEqual([]);
  });

  it("sign-out goes on when the service fails, closes the socket and erases everything", async () => {
    signeEnregistre();
    await rs.initialiserReseauSocial();
    const ws = dernierWs();
    ws.ouvrir();
    pont.reponses.kivo_deconnecter = () => refus("Erreur déconnexion : Erreur réseau");
    await rs.deconnecterReseauSocial();
    expect(get(rs.tokenKivo)).toBe(null);
    expect(get(rs.amis)).toEqual([]);
    expect(ws.readyState).toBe(FauxWs.CLOSED);
    expect(pont.coffre.sauve(rs.ENREGISTREMENT_TOKEN)).toBe(null);
    expect(messages()).toContain("Déconnecté du réseau social");
    await vi.advanceTimersByTimeAsync(30000);
    expect(FauxWs.tous).toHaveLength(1);
  });
});

describe("WebSocket", () => {
  beforeEach(async () => {
    signeEnregistre();
    await rs.initialiserReseauSocial();
  });

  it("heartbeat every 10 s while open; presence over HTTP while not", async () => {
    const ws = dernierWs();
    ws.ouvrir();
    await vi.advanceTimersByTimeAsync(9999);
    expect(ws.envoyes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ws.envoyes).toEqual([{ type: "heartbeat", data: { type: "desktop" } }]);
    ws.readyState = FauxWs.CLOSING;
    await vi.advanceTimersByTimeAsync(10000);
    expect(appelsDe("kivo_presence")).toEqual([{ apiBase: rs.API_BASE_DEFAUT, token: "jeton-1", connectionType: "desktop" }]);
    // Closed: no interval runs at all.
    ws.fermer(1006);
    await vi.advanceTimersByTimeAsync(4999);
    expect(appelsDe("kivo_presence")).toHaveLength(1);
  });

  it("reconnects 5 s after a close, again and again; a 4001 close checks the token once and stays closed", async () => {
    dernierWs().fermer(1006);
    await vi.advanceTimersByTimeAsync(5000);
    expect(FauxWs.tous).toHaveLength(2);
    dernierWs().fermer(1001);
    await vi.advanceTimersByTimeAsync(5000);
    expect(FauxWs.tous).toHaveLength(3);

    const verifs = appelsDe("kivo_verifier_token").length;
    pont.reponses.kivo_verifier_token = () => refus("Erreur vérification token : panne");
    dernierWs().fermer(4001);
    await vi.advanceTimersByTimeAsync(120000);
    expect(appelsDe("kivo_verifier_token").length).toBe(verifs + 1);
    expect(FauxWs.tous).toHaveLength(3);
    expect(get(rs.tokenKivo)).toBe("jeton-1");
  });

  it("a 4001 close whose check is refused signs out", async () => {
    pont.reponses.kivo_verifier_token = () => refus("Session invalide", "reconnexion_requise");
    dernierWs().fermer(4001);
    await vider();
    expect(get(rs.tokenKivo)).toBe(null);
  });

  it("presence: the online list, a friend coming and going, a stranger ignored", async () => {
    const ws = dernierWs();
    ws.ouvrir();
    ws.recevoir({ type: "amis:online", data: { online: [{ id: "u2" }] } });
    expect(get(rs.amis)[0].statut).toBe("online");
    ws.recevoir({ type: "amis:online", data: {} });
    expect(get(rs.amis)[0].statut).toBe("offline");
    ws.recevoir({ type: "ami:online", data: { userId: "u2", username: "<b>faux</b>" } });
    expect(get(rs.amis)[0].statut).toBe("online");
    // Under the friend list's name, not the message's.
    expect(messages()).toEqual(["bob est maintenant en ligne"]);
    ws.recevoir({ type: "ami:online", data: { userId: "u9", username: "inconnu" } });
    expect(messages()).toHaveLength(1);
    ws.recevoir({ type: "ami:offline", data: { userId: "u2" } });
    expect(get(rs.amis)[0].statut).toBe("offline");
  });

  it("garbage frames are dropped; signalling becomes window events; open-only sending", async () => {
    const ws = dernierWs();
    expect(rs.envoyerMessageReseauSocial("webrtc:close", { salonId: "s" })).toBe(false);
    ws.ouvrir();
    const recus = [];
    window.addEventListener("kivo-webrtc-ice", (e) => recus.push(e.detail));
    for (const dechet of ["{", "null", "[]", '{"type":3}', "\u0000"]) ws.recevoir(dechet);
    expect(console.warn).toHaveBeenCalledWith("[ReseauSocial] Message WS invalide :", expect.any(String));
    ws.recevoir({ type: "webrtc:ice-candidate", data: { salonId: "s", candidate: "c" } });
    expect(recus).toEqual([{ salonId: "s", candidate: "c" }]);
    expect(rs.envoyerMessageReseauSocial("webrtc:close", { salonId: "s" })).toBe(true);
    expect(ws.envoyes.at(-1)).toEqual({ type: "webrtc:close", data: { salonId: "s" } });
    // The token never reaches a log line.
    const journal = JSON.stringify([...console.warn.mock.calls, ...console.error.mock.calls]);
    expect(journal).not.toContain("jeton-1");
  });
});

describe("operations", () => {
  beforeEach(async () => {
    signeEnregistre();
    await rs.initialiserReseauSocial();
  });

  it.each([
    ["Déjà ami avec cet utilisateur", "Vous êtes déjà ami avec bob"],
    ["Une demande est déjà en cours", "Une demande est déjà en cours avec bob"],
    ["HTTP 500 Internal Server Error : ", "Erreur envoi demande : HTTP 500 Internal Server Error : "],
  ])("a refused request %s", async (cause, notice) => {
    pont.reponses.kivo_envoyer_demande = () => refus(cause);
    await rs.envoyerDemandeAmi("u2", "bob");
    expect(messages()).toEqual([notice]);
  });

  it("accepting reloads friends and requests together", async () => {
    pont.reponses.kivo_accepter_demande = null;
    pont.reponses.kivo_lister_amis = [AMI, { id: "u3", username: "carla" }];
    await rs.accepterDemandeAmi(4, "carla");
    expect(appelsDe("kivo_accepter_demande")).toEqual([{ apiBase: rs.API_BASE_DEFAUT, token: "jeton-1", requestId: 4 }]);
    expect(get(rs.amis)).toHaveLength(2);
    expect(messages()).toEqual(["carla a été ajouté à vos amis"]);
  });

  it("search: fewer than 2 characters asks nothing; a failure gives []", async () => {
    expect(await rs.rechercherUtilisateurs("a")).toEqual([]);
    expect(appelsDe("kivo_rechercher")).toEqual([]);
    pont.reponses.kivo_rechercher = () => refus("panne");
    expect(await rs.rechercherUtilisateurs("ab")).toEqual([]);
  });

  it("a profile change sends absent values as null and keeps the old profile on failure", async () => {
    pont.reponses.kivo_maj_profil = () => refus("Bio trop longue");
    expect(await rs.mettreAJourProfilReseauSocial({ bio: "x" })).toEqual({ ok: false, error: "Bio trop longue" });
    expect(appelsDe("kivo_maj_profil")[0]).toMatchObject({ bio: "x", couleurAccent: null, visible: null });
    expect(get(rs.profilKivo)).toEqual({ id: "u1", username: "alice" });
    expect(messages()).toEqual(["Erreur maj profil : Bio trop longue"]);
  });
});
