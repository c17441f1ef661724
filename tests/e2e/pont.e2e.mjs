// The real dashboard under Xvfb, driven by WebKitWebDriver: the page comes
// from kivo://, calls cross the bridge and come back, the shell's rejection
// texts reach the page, and events sent by the process reach it too.
import path from "node:path";
import {
  artefacts, attendreDansPage, demarrerPilote, demarrerXvfb, dossiersPrives, egal, ouvrirDashboard, resultatCommande, suite, vrai,
} from "./lib/bureau.mjs";

const display = await demarrerXvfb();
const { env } = dossiersPrives("pont");
const pilote = await demarrerPilote({ display, env });
const page = await ouvrirDashboard(pilote);

const appeler = (cmd, args = {}) => resultatCommande(page, cmd, args);

await suite("pont", [
  ["la page vient de kivo:// et porte le titre du produit", async () => {
    await attendreDansPage(page, `document.readyState === "complete" && !!document.getElementById("app")`);
    const url = await page.url();
    vrai(url.startsWith("kivo://app/"), `URL inattendue : ${url}`);
    egal(await page.titre(), "KIVO Dashboard");
    // The page as served is French; the language module may switch the live attribute.
    const source = await page.executer(`const fini = arguments[0];
      fetch(location.href).then((r) => r.text()).then(fini, (e) => fini("échec " + e));`);
    vrai(/<html[^>]*\slang="fr"/.test(source), "index.html sans lang=\"fr\"");
  }],
  ["un appel fait l'aller-retour et se résout", async () => {
    const r = await appeler("coquille:app.infos");
    vrai(r.ok, `rejet : ${r.erreur}`);
    egal(r.valeur.nom, "KIVO Dashboard");
    egal(r.valeur.identifiant, "com.kesra.kivo.dashboard");
  }],
  ["un nom inconnu est rejeté avec le texte de la coquille", async () => {
    egal(await appeler("commande_qui_n_existe_pas"), { ok: false, erreur: "Commande inconnue : commande_qui_n_existe_pas" });
  }],
  ["un argument indécodable est rejeté en nommant commande et clé", async () => {
    const r = await appeler("obs_changer_scene", { nomScene: 12 });
    vrai(!r.ok, "accepté");
    vrai(r.erreur.includes("obs_changer_scene") && r.erreur.includes("nomScene"), r.erreur);
  }],
  ["des messages malformés sont rejetés sans tuer le processus", async () => {
    const r = await page.executer(`
      const fini = arguments[arguments.length - 1];
      const h = window.webkit.messageHandlers.kivo;
      let profond = {}; const racine = profond;
      for (let i = 0; i < 5000; i++) { profond.x = {}; profond = profond.x; }
      const essais = [42, "texte", null, [], {}, { cmd: 3 }, { cmd: "obs_lister_scenes", args: 7 },
                      { cmd: "pousser_snapshot_diffusion", args: { snapshot: racine } },
                      { cmd: "pousser_snapshot_diffusion", args: { snapshot: "x".repeat(40 * 1024 * 1024) } }];
      Promise.allSettled(essais.map((m) => h.postMessage(m))).then((rs) => fini(rs.map((r) => r.status)));`);
    egal(r, Array(9).fill("rejected"), "chaque message malformé doit être rejeté :");
    const ensuite = await appeler("coquille:app.infos");
    vrai(ensuite.ok, "le processus ne répond plus après les messages malformés");
  }],
  ["un événement émis par le processus atteint la page", async () => {
    const r = await page.executer(`
      const fini = arguments[arguments.length - 1];
      const retirer = window.__KIVO__.ecouter("test:ping", (charge) => { retirer(); fini(charge); });
      window.webkit.messageHandlers.kivo.postMessage({ cmd: "coquille:evenement.emettre",
        args: { nom: "test:ping", charge: { n: 1, texte: "é</script>" } } }).catch((e) => fini("rejet " + e));`);
    egal(r, { n: 1, texte: "é</script>" });
  }],
  ["capture d'écran", async () => {
    await page.capture(path.join(artefacts, "e2e", "dashboard-1280x720.png"));
  }],
  ["la fenêtre s'ouvre en 1280 x 720 et refuse de descendre sous 800 x 500", async () => {
    const taille = await page.executerSync(`return [window.innerWidth, window.innerHeight];`);
    egal(taille, [1280, 720], "taille intérieure :");
    await page.redimensionner(600, 400).catch(() => {});
    await new Promise((r) => setTimeout(r, 300));
    const [l, h] = await page.executerSync(`return [window.innerWidth, window.innerHeight];`);
    vrai(l >= 800 && h >= 500, `fenêtre réduite à ${l} x ${h}`);
  }],
]);
