import { invoke } from "../lib/coquille.js";

export async function tout() {
  await invoke("obs_lister_scenes");
  await invoke('obs_changer_scene', { nomScene: "Jeu" });
  await invoke(
    // the name on its own line
    `twitch_get_followers`,
    { premier: 20 },
  );
  await invoke(`dynamique_${"x"}`); // a substitution: not a fixed name
  await invoke("concat_" + suffixe); // not a whole literal
  const re = /invoke\("pas_une_commande"\)/g; // a regular expression, not a call
  const texte = "invoke('dans_une_chaine')";
  /* invoke("en_commentaire") */
  // invoke("en_commentaire_ligne")
  return window.kivo?.invoke?.("diffusion_obtenir_url") ?? `fin ${texte.length} ${re}`;
}

export const COMMANDES_OBS = Object.freeze({
  demarrer: "obs_demarrer_stream",
  "arreter": "obs_arreter_stream",
  groupe: { profil: "obs_lister_profils" },
});

export const COMMANDES = ["app_quitter", "app_redemarrer"];
const autre = { nom: "pas_dans_une_constante_commandes" };
