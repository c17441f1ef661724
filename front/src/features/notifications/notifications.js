// Short messages any module raises; the dashboard shows them in a stack at
// the top right (ConteneurNotifications). The message is plain text: the
// view puts it in a text node, whatever it holds.
import { writable } from "svelte/store";

/** @typedef {{ id: number, message: string, type: string, duree: number }} Notification */

/** The visible notifications, the newest last. */
export const notifications = writable(/** @type {Notification[]} */ ([]));

let compteur = 0;

/**
 * Shows a notification; `duree` <= 0 keeps it until it is closed.
 * @returns {number} its id
 */
export function notifier(message, type = "info", duree = 4000) {
  compteur += 1;
  const id = compteur;
  const texte = typeof message === "string" ? message : String(message ?? "");
  notifications.update((liste) => [...liste, { id, message: texte, type, duree }]);
  if (duree > 0) setTimeout(() => fermerNotification(id), duree);
  return id;
}

export const notifierSucces = (message, duree = 4000) => notifier(message, "succes", duree);
export const notifierErreur = (message, duree = 6000) => notifier(message, "erreur", duree);
export const notifierInfo = (message, duree = 4000) => notifier(message, "info", duree);
export const notifierAttention = (message, duree = 5000) => notifier(message, "attention", duree);

/** Removes the notification `id`; an unknown id changes nothing. */
export function fermerNotification(id) {
  notifications.update((liste) => (liste.some((n) => n.id === id) ? liste.filter((n) => n.id !== id) : liste));
}

// For the tests: a page starts with no notification and id 1 next.
export function _reinitialiserPourTests() {
  compteur = 0;
  notifications.set([]);
}
