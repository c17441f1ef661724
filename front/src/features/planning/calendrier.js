// Calendar rules of the planning: local date keys ("2025-03-07"), weeks
// starting on Monday, and times held as minutes since midnight. Times are
// always compared as minutes, never as text ("9:00" comes before "10:00"),
// and hours are not wrapped: an end two hours after 23:30 reads "25:30".
// Month and day names are French in both languages.

export const MOIS = Object.freeze([
  "Janvier", "Février", "Mars", "Avril", "Mai", "Juin", "Juillet", "Août", "Septembre", "Octobre", "Novembre", "Décembre",
]);
export const JOURS_COURTS = Object.freeze(["Lun", "Mar", "Mer", "Jeu", "Ven", "Sam", "Dim"]);
export const JOURS_LONGS = Object.freeze(["Lundi", "Mardi", "Mercredi", "Jeudi", "Vendredi", "Samedi", "Dimanche"]);

const deux = (n) => String(n).padStart(2, "0");

/** The local date key of a date: year-month-day, 4, 2 and 2 digits. */
export function cleDate(d) {
  return `${String(d.getFullYear()).padStart(4, "0")}-${deux(d.getMonth() + 1)}-${deux(d.getDate())}`;
}

const FORME_CLE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Whether a text is a real date key ("2025-02-30" is not). */
export function estCleDate(cle) {
  const m = typeof cle === "string" ? FORME_CLE.exec(cle) : null;
  if (!m) return false;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return cleDate(d) === cle;
}

/** The local midnight of a date key, or null. */
export function dateDeCle(cle) {
  if (!estCleDate(cle)) return null;
  const [a, m, j] = cle.split("-").map(Number);
  return new Date(a, m - 1, j);
}

/** A new date `n` days after `d` (local calendar days, whatever the clock change). */
export function ajouterJours(d, n) {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
}

/** The key `n` days after the key `cle`. */
export function cleDecalee(cle, n) {
  const d = dateDeCle(cle);
  return d ? cleDate(ajouterJours(d, n)) : cle;
}

/** Monday first: 0 for Monday ... 6 for Sunday. */
export const indexJourSemaine = (d) => (d.getDay() + 6) % 7;

/** The Monday of the week of `d`, at midnight. */
export function debutSemaine(d) {
  return ajouterJours(d, -indexJourSemaine(d));
}

const FORME_HEURE = /^(\d{1,2}):(\d{2})$/;

/** Minutes since midnight of "H:MM" or "HH:MM" (trimmed); NaN for anything else. */
export function minutesDe(texte) {
  const m = typeof texte === "string" ? FORME_HEURE.exec(texte.trim()) : null;
  if (!m) return Number.NaN;
  const minutes = Number(m[2]);
  if (minutes > 59) return Number.NaN;
  return Number(m[1]) * 60 + minutes;
}

/** Minutes written back as two-digit hours and minutes; negative values as 0, hours not wrapped. */
export function texteMinutes(total) {
  const n = Number.isFinite(total) && total > 0 ? Math.floor(total) : 0;
  return `${deux(Math.floor(n / 60))}:${deux(n % 60)}`;
}

/** Minutes since midnight of a date's local time. */
export const minutesDuJour = (d) => d.getHours() * 60 + d.getMinutes();

/** "DD/MM/YYYY" of a date key. */
export function dateCourte(cle) {
  const d = dateDeCle(cle);
  return d ? `${deux(d.getDate())}/${deux(d.getMonth() + 1)}/${d.getFullYear()}` : String(cle ?? "");
}

// A time that does not parse sorts after every time that does.
const rangHeure = (texte) => {
  const m = minutesDe(texte);
  return Number.isNaN(m) ? Number.POSITIVE_INFINITY : m;
};

/** Compares two events by start time (as minutes). */
export const comparerDebut = (a, b) => rangHeure(a?.heureDebut) - rangHeure(b?.heureDebut) || 0;

/** Compares two events by date, then start time. */
export function comparerDateDebut(a, b) {
  const da = String(a?.date ?? "");
  const db = String(b?.date ?? "");
  if (da !== db) return da < db ? -1 : 1;
  return comparerDebut(a, b);
}

/** Duration in minutes of an event, NaN when either time does not parse. */
export const dureeMinutes = (e) => minutesDe(e?.heureFin) - minutesDe(e?.heureDebut);
