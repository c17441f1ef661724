// What the planning card's four views show, computed from the events and
// the shown date: week rows and cells, month cells, a day's and the whole
// list, the period titles and the navigation.
import {
  JOURS_LONGS,
  MOIS,
  ajouterJours,
  cleDate,
  comparerDateDebut,
  comparerDebut,
  debutSemaine,
  dureeMinutes,
  minutesDe,
  texteMinutes,
} from "./calendrier.js";

export const VUES = Object.freeze(["semaine", "mois", "jour", "liste"]);
export const CRENEAUX = Object.freeze([15, 30, 60]);
export const CRENEAU_DEFAUT = 30;
export const PREMIERE_LIGNE = 6 * 60;
export const DERNIERE_LIGNE = 23 * 60 + 30;
/** Pixels per 30 minutes, whatever the slot length. */
export const ECHELLE_PX_30_MIN = 52;
export const MAX_EVENEMENTS_CASE_MOIS = 3;

/** The week grid's rows, as minutes since midnight: 06:00 to 23:30 inclusive, one per slot. */
export function lignesSemaine(creneau = CRENEAU_DEFAUT) {
  const pas = CRENEAUX.includes(creneau) ? creneau : CRENEAU_DEFAUT;
  const lignes = [];
  for (let m = PREMIERE_LIGNE; m <= DERNIERE_LIGNE; m += pas) lignes.push(m);
  return lignes;
}

export const hauteurLigne = (creneau) => Math.round((creneau * ECHELLE_PX_30_MIN) / 30);

/** Height of an event block in the week grid: at least 30 minutes' worth. */
export function hauteurBloc(e) {
  const d = dureeMinutes(e);
  return Math.round((Math.max(30, Number.isNaN(d) ? 30 : d) * ECHELLE_PX_30_MIN) / 30);
}

/** Whether the block is short (30 minutes or less): no picture, no times. */
export const blocCourt = (e) => {
  const d = dureeMinutes(e);
  return Number.isNaN(d) || d <= 30;
};

/** The seven days (Monday first) of the week of `d`. */
export const joursSemaine = (d) => Array.from({ length: 7 }, (_, i) => ajouterJours(debutSemaine(d), i));

/** The month grid of `d`'s month: empty cells (null) before the 1st, then each day. */
export function casesMois(d) {
  const premier = new Date(d.getFullYear(), d.getMonth(), 1);
  const decalage = (premier.getDay() + 6) % 7;
  const nombre = new Date(d.getFullYear(), d.getMonth() + 1, 0).getDate();
  return [...Array(decalage).fill(null), ...Array.from({ length: nombre }, (_, i) => new Date(d.getFullYear(), d.getMonth(), i + 1))];
}

/** The day's events, by start time. */
export const evenementsDuJour = (evenements, cle) => evenements.filter((e) => e.date === cle).sort(comparerDebut);

/** The events of a week cell: its day, starting exactly at the row's time (as minutes). */
export const evenementsCellule = (evenements, cle, minutes) =>
  evenements.filter((e) => e.date === cle && minutesDe(e.heureDebut) === minutes);

/** Every event, by date then start. */
export const evenementsTries = (evenements) => [...evenements].sort(comparerDateDebut);

/** The period title of a view on date `d`. */
export function titrePeriode(vue, d, tousLesEvenements = "Tous les événements") {
  if (vue === "liste") return tousLesEvenements;
  if (vue === "mois") return `${MOIS[d.getMonth()]} ${d.getFullYear()}`;
  if (vue === "jour") return `${d.getDate()} ${MOIS[d.getMonth()]} ${d.getFullYear()}`;
  const [lundi, dimanche] = [joursSemaine(d)[0], joursSemaine(d)[6]];
  return `${lundi.getDate()} ${MOIS[lundi.getMonth()]} – ${dimanche.getDate()} ${MOIS[dimanche.getMonth()]} ${dimanche.getFullYear()}`;
}

/** The shown date moved by one week, month or day. */
export function naviguer(vue, d, sens) {
  if (vue === "mois") return new Date(d.getFullYear(), d.getMonth() + sens, 1);
  if (vue === "jour") return ajouterJours(d, sens);
  return ajouterJours(d, 7 * sens);
}

/** "Lundi" ... "Dimanche" of a date. */
export const nomJour = (d) => JOURS_LONGS[(d.getDay() + 6) % 7];

/** A new event as the form opens it: the given fields over 20:00–22:00, stream. */
export function nouvelEvenement(champs = {}) {
  return { id: "", titre: "", date: "", heureDebut: "20:00", heureFin: "22:00", description: "", image: "", categorie: "stream", type: "stream", ...champs };
}

/** The new event of a double click on a week cell: from the row's start to one slot later. */
export const evenementCellule = (d, minutes, creneau) =>
  nouvelEvenement({ date: cleDate(d), heureDebut: texteMinutes(minutes), heureFin: texteMinutes(minutes + creneau) });
