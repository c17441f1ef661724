// French texts (the interface's default language). Seed only: the feature
// modules add their own keys.
export default {
  "app.nom": "KIVO Dashboard",
  "app.version": "Version {version}",
  "app.etat.demarrage": "Démarrage…",
  "app.etat.pret": "Prêt",
  "app.etat.hors-coquille": "Aperçu hors de l'application : les commandes sont indisponibles",
  "app.etat.erreur": "Informations de l'application indisponibles : {erreur}",
};
