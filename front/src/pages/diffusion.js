// The broadcast page's entry. It is drawn over OBS's scene, so everything
// stays transparent. The "role" query parameter tells the in-app preview
// window ("diffusion") from OBS's browser source ("main", the default).
import { mount } from "svelte";
import "../styles/diffusion.css";
import Diffusion from "../Diffusion.svelte";

const role = new URLSearchParams(window.location.search).get("role") || "main";

mount(Diffusion, { target: document.getElementById("diffusion"), props: { role } });
