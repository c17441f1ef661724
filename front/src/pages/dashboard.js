// The dashboard page's entry: mounts the root view once, in the saved language.
import { mount } from "svelte";
import "../styles/commun.css";
import "../styles/dashboard.css";
import "../styles/cartes.css";
import App from "../App.svelte";
import { chargerLangueAvantMontage } from "../i18n/index.js";

// The first paint shows the dashboard in the user's language: the saved one
// is read (two bridge round trips) before the root view is mounted.
const monter = () => mount(App, { target: document.getElementById("app") });
chargerLangueAvantMontage().then(monter, monter);
