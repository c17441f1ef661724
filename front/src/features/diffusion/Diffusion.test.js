// The broadcast page's root: what it starts on the broadcast role and stops
// when it goes (stop functions that arrive late included), the layers'
// stacking, and a page without the role that connects nothing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

class FauxWebSocket {
  static instances = [];
  constructor(url) {
    this.url = url;
    this.ferme = false;
    FauxWebSocket.instances.push(this);
  }
  close() {
    this.ferme = true;
    this.onclose?.({});
  }
}

// The overlay features' listeners, each with its feature's module.
const ECOUTES = [
  ["demarrerSyncEcranAttente", "../ecran_attente/ecran-attente.js"],
  ["demarrerSyncClipBienvenue", "../clip_bienvenue/clip-bienvenue.js"],
  ["demarrerSyncBandeauPremierMessage", "../chat/premier-message.js"],
  ["demarrerSyncCommandeOverlay", "../chat/commandes-viewer.js"],
  ["demarrerSyncPadNumerique", "../pad_numerique/pad-numerique.js"],
  ["demarrerSyncPlanning", "../planning/diffusion.js"],
  ["demarrerSyncPresentation", "../presentation/presentation.js"],
  ["demarrerSyncJustChatting", "../just_chatting/just-chatting.js"],
  ["demarrerSyncObjectifs", "../objectifs/objectifs.js"],
];
const NOMS_ECOUTES = ECOUTES.map(([nom]) => nom);

let journal;
let arretTardif; // resolves the planning's stop function after the page is gone
let vue;
let svelte;

async function monter(adresse) {
  vi.resetModules();
  history.replaceState(null, "", adresse);
  journal = [];
  for (const [nom, chemin] of ECOUTES) {
    vi.doMock(chemin, async (original) => ({
      ...(await original()),
      [nom]: vi.fn(() => {
        journal.push(nom);
        const arret = () => journal.push(`arret:${nom}`);
        if (nom !== "demarrerSyncPlanning") return arret;
        return new Promise((ok) => (arretTardif = () => ok(arret)));
      }),
    }));
  }
  svelte = await import("svelte");
  const { default: Diffusion } = await import("../../Diffusion.svelte");
  vue = svelte.mount(Diffusion, { target: document.body });
  svelte.flushSync();
}

let adresseInitiale;
beforeEach(() => {
  adresseInitiale = location.href;
  FauxWebSocket.instances = [];
  vi.stubGlobal("WebSocket", FauxWebSocket);
  vi.useFakeTimers();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  if (vue) svelte.unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  document.documentElement.className = "";
  for (const [, chemin] of ECOUTES) vi.doUnmock(chemin);
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  history.replaceState(null, "", adresseInitiale);
});

// Each case imports the whole page anew: seconds on a loaded machine.
describe("broadcast page root", { timeout: 20000 }, () => {
  it("with the broadcast role: connects, starts the overlay listeners in order, and stops everything when it goes", async () => {
    await monter("/diffusion.html?role=diffusion");
    expect(document.documentElement.classList.contains("fenetre-diffusion")).toBe(true);
    // Outside our window shell the page also serves co-streams through the relay.
    await vi.advanceTimersByTimeAsync(0);
    expect(FauxWebSocket.instances.map((s) => s.url)).toEqual([`ws://${location.host}/etat`, `ws://${location.host}/costream`]);
    expect(journal).toEqual(NOMS_ECOUTES);

    await vi.advanceTimersByTimeAsync(0);
    svelte.unmount(vue);
    vue = null;
    expect(FauxWebSocket.instances.map((s) => s.ferme)).toEqual([true, true]);
    expect(journal.filter((l) => l.startsWith("arret:"))).toEqual(
      NOMS_ECOUTES.filter((n) => n !== "demarrerSyncPlanning").map((n) => `arret:${n}`),
    );
    // A stop function handed over after the page went is called at once.
    arretTardif();
    await vi.advanceTimersByTimeAsync(0);
    expect(journal.at(-1)).toBe("arret:demarrerSyncPlanning");
    // Nothing reconnects afterwards.
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FauxWebSocket.instances).toHaveLength(2);
  });

  it("draws the canvas, then the overlay layers in their stacking order", async () => {
    await monter("/diffusion.html?role=diffusion");
    const racine = document.querySelector(".diffusion");
    expect(racine.dataset.role).toBe("diffusion");
    expect(racine.firstElementChild.classList.contains("composition-canvas")).toBe(true);
    const calques = [...racine.querySelectorAll(":scope > .calque-diffusion")].map((e) => [e.dataset.calque, e.style.zIndex]);
    expect(calques).toEqual([
      ["ecran-attente", "920"], ["clip-bienvenue", "920"], ["bandeau-premier-message", "930"], ["commande-overlay", "920"],
      ["pad-numerique", "940"], ["planning", "910"], ["presentation", "930"], ["just-chatting", "1"], ["mascotte", "950"],
      ["costream", "100"],
    ]);
  });

  it("without the role: the same layers, nothing connected or listened to", async () => {
    await monter("/diffusion.html?wsPort=4321");
    expect(document.documentElement.classList.contains("fenetre-diffusion")).toBe(true);
    expect(document.querySelector(".diffusion").dataset.role).toBe("main");
    expect(document.querySelectorAll(".diffusion > .calque-diffusion")).toHaveLength(10);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(FauxWebSocket.instances).toHaveLength(0);
    expect(journal).toEqual([]);
  });
});
