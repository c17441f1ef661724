// The broadcast page's entry. It is drawn over OBS's scene, so everything
// stays transparent. The "role" query parameter decides which side the
// shared modules take: "diffusion" (the address the server gives out)
// listens and draws; anything else is the dashboard's "main" role.
import { mount } from "svelte";
import "../styles/commun.css";
import "../styles/diffusion.css";
import Diffusion from "../Diffusion.svelte";
import { rolePage } from "../features/diffusion/mode.js";
import { animerCadresParCompositeur } from "../features/cadres/cadres.js";

// What OBS shows runs in its browser source (Chromium): frames move there by
// animations its compositor runs.
if (rolePage === "diffusion") animerCadresParCompositeur();

mount(Diffusion, { target: document.getElementById("app"), props: { role: rolePage } });
