// The dashboard page's entry: mounts the root view once, in the saved language.
import { mount } from "svelte";
import "../styles/commun.css";
import "../styles/dashboard.css";
import "../styles/cartes.css";
import App from "../App.svelte";
import { chargerLangueAvantMontage } from "../i18n/index.js";

// The first paint shows the dashboard in the user's language: the saved one
// is read (two bridge round trips) before the root view is mounted. Until
// then #app may hold the frame prerendered at build time: the view replaces
// it in the same task, so nothing else is painted in between.
const monter = () => {
  const cible = document.getElementById("app");
  cible.replaceChildren();
  for (const modele of document.querySelectorAll("template[data-cadre-prerendu]")) modele.remove();
  mount(App, { target: cible });
};
chargerLangueAvantMontage().then(monter, monter);
