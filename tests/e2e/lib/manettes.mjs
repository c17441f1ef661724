// The dashboard's fake gamepads (--manettes-factices=CHEMIN): one JSON line
// to their socket, one line back.
import fs from "node:fs";
import net from "node:net";
import { attendre } from "./bureau.mjs";

export class Manettes {
  constructor(chemin) {
    this.chemin = chemin;
    this.tampon = "";
    this.attentes = [];
  }

  // Waits for the socket (the dashboard makes it at start-up) and connects.
  async connecter() {
    for (let i = 0; i < 100 && !fs.existsSync(this.chemin); i++) await attendre(100);
    this.s = net.createConnection(this.chemin);
    await new Promise((ok, ko) => this.s.once("connect", ok).once("error", ko));
    this.s.on("data", (d) => {
      this.tampon += d;
      for (let i = this.tampon.indexOf("\n"); i >= 0; i = this.tampon.indexOf("\n")) {
        const ligne = this.tampon.slice(0, i);
        this.tampon = this.tampon.slice(i + 1);
        this.attentes.shift()?.(JSON.parse(ligne));
      }
    });
  }

  // Resolves with the answer.
  envoyer(objet) {
    return new Promise((ok) => {
      this.attentes.push(ok);
      this.s.write(JSON.stringify(objet) + "\n");
    });
  }

  fermer() {
    this.s?.destroy();
  }
}

/** A stored scene holding one input-viewer widget "iv", in the settings record's shape. */
export function sceneInputViewer() {
  const widget = {
    id: "iv", type: "input_viewer", titre: "Input Viewer", x: 100, y: 100, largeur: 640, hauteur: 360, zIndex: 1, verrouille: false,
    reduit: false, visible: true, trouObs: false, modeFlottant: false, modeFusion: "normal",
    contenu: { modeAffichage: "manette", modeleManette: "auto", couleurPresse: "#8b5cf6", couleurFond: "transparent", transparent: false },
  };
  const scene = { id: "s_un", nom: "Un", fond: null, widgets: [widget], scanlinesFond: false, privee: false, miseEnAvant: false };
  return { schemaVersion: 9, scenes: [scene], sceneActiveId: scene.id, version: 1 };
}
