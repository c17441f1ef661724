// Build step: the mascot's poses, drawn as SVG in brask-poses.mjs, become
// /brask/brask-{pose}.png in the bundle (rsvg-convert, twice the shown width).
import { execFileSync } from "node:child_process";
import { NOMS_POSES, svgPose } from "./brask-poses.mjs";

const LARGEUR_PNG = "364";

export function posesBrask() {
  return {
    name: "kivo-poses-brask",
    apply: "build",
    generateBundle() {
      for (const nom of NOMS_POSES) {
        let png;
        try {
          png = execFileSync("rsvg-convert", ["--width", LARGEUR_PNG, "--format", "png"], { input: svgPose(nom) });
        } catch (e) {
          this.error(`rsvg-convert indisponible ou en échec pour la pose ${nom} (paquet librsvg2-bin) : ${e.message}`);
        }
        this.emitFile({ type: "asset", fileName: `brask/brask-${nom}.png`, source: png });
      }
    },
  };
}
