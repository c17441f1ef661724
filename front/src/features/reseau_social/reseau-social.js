// The community service: settings and saved login, its WebSocket, and the
// co-stream peer of the broadcast page; stand-ins until the feature lands.
import { rien } from "../cadre/a-venir.js";

export const chargerReseauSocial = rien;
export const fermerWebSocketCommunaute = rien;

export const demarrerCostreamDiffusion = rien;
export const arreterCostreamDiffusion = rien;
