// English texts. Same keys as fr.js.
export default {
  "app.nom": "KIVO Dashboard",
  "app.version": "Version {version}",
  "app.etat.demarrage": "Starting…",
  "app.etat.pret": "Ready",
  "app.etat.hors-coquille": "Preview outside the application: commands are unavailable",
  "app.etat.erreur": "Application information unavailable: {erreur}",
};
