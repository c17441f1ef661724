// Shared by the chat benchmarks: the two fakes of the build (fake Twitch and
// fake Twitch chat), the dashboard signed in with its chat joined to the
// fake, and chat lines shaped as a busy channel sends them.
import fs from "node:fs";
import path from "node:path";
import { bureau, delaiScripts, dossierBuild, dossiersJetables, exiger } from "./banc.mjs";

// After banc.mjs: the end-to-end helpers must load pointed at this build.
const { connecterTwitch, demarrerFauxChat, ligneIrc } = await import("../../tests/e2e/lib/chat.mjs");

export const widget = (id, type, x, y, largeur, hauteur, zIndex) => ({
  id, type, titre: id, x, y, largeur, hauteur, zIndex, verrouille: false, reduit: false, visible: true, trouObs: false,
  modeFlottant: false, contenu: null, modeFusion: "normal",
});

// A scene with the chat widget where a streamer puts it, and a text beside.
export const SCENE_CHAT = Object.freeze({
  id: "s_bench_chat",
  nom: "Direct",
  fond: null,
  transformationsFond: { scale: 1 },
  widgets: [widget("chat", "chat", 1320, 80, 560, 900, 2), widget("texte", "vide", 80, 820, 600, 160, 1)],
  scanlinesFond: false,
  privee: false,
  miseEnAvant: false,
});

/**
 * Xvfb, WebKitWebDriver and the dashboard on the fakes with `scene` stored,
 * signed in to the fake Twitch, its chat joined and waiting for messages.
 */
export async function dashboardChatConnecte(nom, scene = SCENE_CHAT) {
  for (const f of ["faux-chat", "faux-twitch"]) exiger(path.join(dossierBuild, "tests", f), `Le programme ${f}`);
  const faux = await demarrerFauxChat(nom);
  const { env } = dossiersJetables(nom);
  const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
  fs.writeFileSync(path.join(dossierApp, "kivo-config.dat"), JSON.stringify({
    ...bureau.BIENVENUE_VUE,
    "ui-langue": "fr",
    scenes: { schemaVersion: 9, scenes: [scene], sceneActiveId: scene.id, version: 1 },
  }));
  const display = await bureau.demarrerXvfb(1600, 1000);
  const pilote = await bureau.demarrerPilote({ display, env });
  const dashboard = await bureau.ouvrirDashboard(pilote, faux.args);
  await delaiScripts(pilote, dashboard, 600_000);
  await bureau.attendreDansPage(dashboard, `document.querySelectorAll(".canvas-area [data-widget-id]").length === ${scene.widgets.length}`, 30000);
  await connecterTwitch(dashboard, faux);
  if (scene.widgets.some((w) => w.type === "chat"))
    await bureau.attendreDansPage(dashboard, `!!document.querySelector('.canvas-area .widget-chat')?.textContent.includes("En attente de messages")`, 15000);
  await bureau.evaluer(dashboard, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
  return { env, pilote, dashboard, faux };
}

// A few hundred regulars, as on a busy channel: accents, emoji, an emote at
// the start or in the middle, badges and colours on some.
const VIEWERS = 300;
const TEXTES = [
  ["Kappa salut tout le monde !", "25:0-4"],
  ["quelle partie, ça passe crème 🎉🔥", ""],
  ["GG à toi LUL c'était serré", "425618:9-11"],
  ["est-ce que tu peux remettre la musique d'avant ? 🙏", ""],
  ["PogChamp PogChamp", "305954156:0-7,9-16"],
  ["première fois ici, très sympa le stream", ""],
];

/** Line `i` of a run: its id is `${prefixe}-${i}`; `marque` replaces its text (and its emotes). */
export function ligneBanc(prefixe, i, marque = null) {
  const n = i % VIEWERS;
  const [texte, emotes] = marque === null ? TEXTES[i % TEXTES.length] : [marque, ""];
  return ligneIrc({
    login: `viewer_${n}`,
    nom: n % 7 === 0 ? `Élodie_${n}` : `Viewer_${n}`,
    texte,
    emotes,
    id: `${prefixe}-${i}`,
    userId: String(100000 + n),
    badges: n % 3 === 0 ? "subscriber/12,premium/1" : "",
    couleur: n % 2 === 0 ? "#1E90FF" : "",
  });
}
