// The camera inputs in OBS and their follow-up; a stand-in until the camera
// feature lands.
import { rien } from "../cadre/a-venir.js";

export const demarrerCameraObs = rien;
