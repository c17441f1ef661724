// Just-chatting mode: settings, synchroniser and overlay; stand-ins (and the
// neutral state) until the just-chatting feature lands.
import { get, writable } from "svelte/store";
import { rien, rienAsync } from "../cadre/a-venir.js";

export const chargerConfigJustChatting = rienAsync;
export const demarrerSyncJustChatting = rien;
export const desactiverJustChatting = rien;

export const justChattingStore = writable({ justChattingActif: false, titrePersonnalise: "Velqorama" });
export function snapshotJustChatting() {
  const j = get(justChattingStore);
  return { justChattingActif: j?.justChattingActif === true, titrePersonnalise: j?.titrePersonnalise ?? "Velqorama" };
}
