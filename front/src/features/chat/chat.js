// The Twitch chat as the dashboard and the broadcast page read it: the
// connection flags, the messages, the style, the chat-command registry's
// state and the start of the chat listeners. Stand-ins (and the neutral
// state: disconnected, no message) until the chat feature lands.
import { writable } from "svelte/store";
import { rienAsync } from "../cadre/a-venir.js";

export const chatConnecte = writable(false);
export const chatConnexionEnCours = writable(false);
export const chatMessages = writable([]);
export const chatStyle = writable({});

export const chargerEtatCommandes = rienAsync;
/** Resolves to the chat listeners' remover. */
export const initChat = async () => undefined;
