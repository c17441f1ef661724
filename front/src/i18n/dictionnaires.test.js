import { describe, expect, it } from "vitest";
import en from "./en.js";
import fr from "./fr.js";

// Every text of a dictionary as [dotted key, text]; list items are numbered.
function textes(dico, prefixe = "") {
  const sortie = [];
  for (const [cle, v] of Object.entries(dico)) {
    const chemin = prefixe ? `${prefixe}.${cle}` : cle;
    if (typeof v === "string") sortie.push([chemin, v]);
    else if (Array.isArray(v)) v.forEach((x, i) => sortie.push([`${chemin}[${i}]`, x]));
    else sortie.push(...textes(v, chemin));
  }
  return sortie;
}

const placeholders = (texte) => [...new Set(texte.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();
const balises = (texte) => texte.match(/<\/?strong>/g) ?? [];

// Number of texts per section (the weekday list counts seven); the last
// section holds the frame's own texts.
const SECTIONS = {
  topbar: 18, formatsDate: 4, taillesUi: 3, controlesApp: 9, sidebar: 69, notifications: 4, modaleBienvenue: 55,
  modaleReinitialisation: 32, dragDropChoix: 13, carteFlottante: 12, diffusion: 2, miniCalendrier: 11,
  panelStreaming: 56, panelEnregistrement: 91, panelConnexions: 56, panelProfils: 28, panelScenes: 6, panelSources: 3,
  panelWidgets: 11, panelChatStyle: 22, panelInteractionsViewer: 94, diagnostic: 29, guideDemarrage: 29,
  raccourcis: 76, panelObjectifs: 33, panelCommunaute: 59, planning: 27, presentation: 57, ecranAttente: 47,
  lecteurMusique: 53, padNumerique: 26, justChatting: 14, statsStream: 15, raccourcisClavier: 21,
  carteWallpaper: 14, carteTransition: 20, widget: 6, widgetOptionsPanel: 95, widgetChat: 4, widgetInputViewer: 9,
  widgetMiseEnForme: 42, fondMiseEnForme: 27, widgetCamera: 3, widgetSpeedrun: 11, galerieCadres: 15,
  alignmentGuides: 1, compositionCanvas: 3, dragDropOverlay: 2, calqueCartesFlottantes: 16, carteMiseEnForme: 45,
  sceneSwitcher: 12, canvas: 4, presentationOverlay: 11, ecranAttenteOverlay: 2, clipBienvenueOverlay: 1,
  commandeOverlay: 1, padNumeriqueOverlay: 1, planningOverlay: 5, lancementApplications: 8, miniLecteurMedia: 12,
  objectifsDashboard: 4, objectifsOverlay: 0, planningEventForm: 24, speedrun: 24, brask: 0,
  braskGlobalAnimation: 0, bandeauPremierMessage: 1, clipBienvenueSkeleton: 3, boutonRaccourci: 0, cadreSVG: 0,
  transitionOverlay: 0, demandesMusique: 4, panelReseauSocial: 61, cadre: 3,
};

describe("dictionaries", () => {
  const tFr = new Map(textes(fr));
  const tEn = new Map(textes(en));

  it("have the same keys, in the same order", () => {
    expect([...tEn.keys()]).toEqual([...tFr.keys()]);
  });

  it("have every section with its number of texts", () => {
    for (const dico of [fr, en]) {
      expect(Object.keys(dico)).toEqual(Object.keys(SECTIONS));
      const compte = Object.fromEntries(Object.entries(dico).map(([s, v]) => [s, textes(v).length]));
      expect(compte).toEqual(SECTIONS);
    }
    expect(tFr.size).toBe(1511 + SECTIONS.demandesMusique + SECTIONS.panelReseauSocial + SECTIONS.cadre);
  });

  it("carry the same placeholders and markup in both languages", () => {
    const differences = [];
    for (const [cle, texteFr] of tFr) {
      const texteEn = tEn.get(cle) ?? "";
      if (placeholders(texteFr).join() !== placeholders(texteEn).join()) differences.push(`${cle} {…}`);
      if (balises(texteFr).join() !== balises(texteEn).join()) differences.push(`${cle} <strong>`);
    }
    expect(differences).toEqual([]);
  });

  it("have no empty text and no unbalanced markup", () => {
    const fautifs = [...tFr, ...tEn]
      .filter(([, v]) => v.trim() === "" || balises(v).length % 2 !== 0)
      .map(([cle]) => cle);
    expect(fautifs).toEqual([]);
  });

  it("have a weekday list of seven, Monday first", () => {
    expect(fr.miniCalendrier.joursSemaine).toEqual(["Lun", "Mar", "Mer", "Jeu", "Ven", "Sam", "Dim"]);
    expect(en.miniCalendrier.joursSemaine).toEqual(["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]);
  });
});
