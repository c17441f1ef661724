// Scene transitions' settings; a stand-in until the transitions feature lands.
import { rienAsync } from "../cadre/a-venir.js";

export const chargerConfigTransitions = rienAsync;
