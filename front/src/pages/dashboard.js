// The dashboard page's entry: mounts the root view once.
import { mount } from "svelte";
import "../styles/commun.css";
import "../styles/dashboard.css";
import "../styles/cartes.css";
import App from "../App.svelte";

mount(App, { target: document.getElementById("app") });
