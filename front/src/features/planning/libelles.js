// Labels of the broadcast box, French in both languages: a short day name,
// the day number and a month abbreviation that tells every month apart
// (June and July read "Juin" and "Juil").
import { JOURS_COURTS, dateDeCle, indexJourSemaine } from "./calendrier.js";

export const MOIS_ABREGES = Object.freeze(["Janv", "Févr", "Mars", "Avr", "Mai", "Juin", "Juil", "Août", "Sept", "Oct", "Nov", "Déc"]);

/** "Lun 7 Juil" of a date key; the key itself when it is not a date. */
export function libelleDate(cle) {
  const d = dateDeCle(cle);
  if (!d) return String(cle ?? "");
  return `${JOURS_COURTS[indexJourSemaine(d)]} ${d.getDate()} ${MOIS_ABREGES[d.getMonth()]}`;
}
