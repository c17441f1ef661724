// A community refresh of 50,000 followers (Twitch's largest page, 100) in
// the real dashboard against the fake Twitch, from the card's refresh button
// to the button coming back, against curl fetching the very requests that
// refresh made (read from the fake's journal), in order, on one connection
// (a client that knew every cursor in advance: the target's floor). The
// floor is fetched before and after every refresh, so each refresh sits
// between two floors of the same seconds; medians of each are compared.
// Meanwhile a 16 ms timer runs in the dashboard's page and its worst
// lateness is kept. Printed too: each round's ratio, the first round alone,
// the read the sign-in starts (its pages' span on the fake's clock), and one
// curl command line per request, in order, once.
// Targets: at most 1.3 times the one-connection floor; the timer never more
// than 50 ms late. KIVO_BENCH_DETAIL=1 adds each read's page timeline;
// KIVO_BENCH_ESSAI_CALME=1 leaves the cards alone until the read at start
// has asked its last page.
//
//   node bench/twitch_followers.mjs     (KIVO_BUILD_DIR=build; KIVO_BENCH_TOURS=5)
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { bureau, delaiScripts, descendants, dossierBuild, dossiersJetables, enregistrer, executable, exiger, mediane, ms, rapport, tempsCpuS } from "./lib/banc.mjs";

const CIBLE_RAPPORT = 1.3;
const RETARD_MAX_MS = 50;
const FOLLOWERS = 50_000;
const TOURS = Number(process.env.KIVO_BENCH_TOURS ?? 5);
const executerFichier = promisify(execFile);

exiger(executable, "L'exécutable du dashboard");
exiger(path.join(dossierBuild, "tests", "faux-twitch"), "Le faux Twitch");

const { annonce } = await bureau.demarrerFaux("twitch", "twitch_followers");
const controle = async (methode, chemin, corps) => (await fetch(annonce.controle + chemin, { method: methode, body: corps })).json();
await controle("POST", "/followers", String(FOLLOWERS));
await controle("POST", "/taille-page", "100");
// A bucket that does not run dry: the client's speed is timed, not Twitch's allowance.
await controle("POST", "/fenetre-budget", JSON.stringify({ limite: 1_000_000, secondes: 60 }));
const points = JSON.parse(fs.readFileSync(annonce.points_acces, "utf8"));
const origine = new URL(points.twitch_helix).origin;

const { env, base } = dossiersJetables("bench-twitch-followers");
// Detail: the files the dashboard wrote, with their size, since `depuis` (ms, wall clock).
function ecrits(depuis) {
  const l = [];
  for (const f of fs.readdirSync(base, { recursive: true })) {
    const st = fs.statSync(path.join(base, f), { throwIfNoEntry: false });
    if (st?.isFile() && st.mtimeMs >= depuis) l.push(`${path.basename(f)}(${(st.size / 1024).toFixed(0)} Kio, +${(st.mtimeMs - depuis).toFixed(0)} ms)`);
  }
  return l.join(" ");
}
const display = await bureau.demarrerXvfb(1600, 1000);
const pilote = await bureau.demarrerPilote({ display, env });
const page = await bureau.ouvrirDashboard(pilote, [`--points-acces=${annonce.points_acces}`, `--ca-test=${annonce.ca}`]);
await delaiScripts(pilote, page, 600_000);

const carte = (id) => `.carte-flottante[data-carte="${id}"]`;
const texte = (css) => `(document.querySelector(${JSON.stringify(css)})?.textContent ?? "")`;

// Signed in through the device flow; the first read (started by the sign-in) runs to its end.
await bureau.attendreDansPage(page, `!!document.querySelector('.sidebar [data-section="connexions"]')`, 60000);
await bureau.ouvrirCarte(page, "connexions-twitch", "connexions");
await bureau.cliquer(page, `${carte("connexions-twitch")} [data-action="connecter-twitch"]`);
await bureau.attendreDansPage(page, `${texte(`${carte("connexions-twitch")} .bloc-twitch .code`)}.length === 8`, 20000);
const avantConnexion = (await controle("GET", "/journal")).length;
// The bench's steps on the fake's clock (both monotonic): what ran beside the read at start.
const etapes = [];
const etape = (nom) => etapes.push([nom, Number(process.hrtime.bigint()) / 1e6]);
etape("approuvé");
await controle("POST", "/approuver");
await bureau.attendreDansPage(page, `!!document.querySelector('${carte("connexions-twitch")} .bloc-twitch .statut.connecte')`, 20000);
etape("connecté vu");
if (process.env.KIVO_BENCH_ESSAI_CALME) {
  // Experiment: no card closed or opened until the read at start has asked its last page.
  while ((await controle("GET", "/journal")).filter((r) => r.chemin === "/helix/channels/followers").length < FOLLOWERS / 100) await bureau.attendre(50);
  etape("lue");
}
await bureau.evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
etape("carte fermée");
await bureau.attendre(500);
etape("ouverture");
await bureau.ouvrirCarte(page, "communaute", "communaute");
etape("carte ouverte");
const bouton = `${carte("communaute")} .chiffres button`;
await bureau.attendreDansPage(page, `${texte(`${carte("communaute")} [data-chiffre="followers"] strong`)} === "${FOLLOWERS}"`, 180000);
await bureau.attendreDansPage(page, `!document.querySelector('${bouton}').disabled`, 180000);
etape("bouton libre");

// In the page: the refresh from the click to the button enabled again, and
// the 16 ms timer's worst lateness over that time.
const MESURE = `
  const [css, fini] = arguments;
  const bouton = document.querySelector(css);
  let pire = 0;
  let coups = 0;
  let avant = performance.now();
  const minuteur = setInterval(() => {
    const t = performance.now();
    pire = Math.max(pire, t - avant - 16);
    avant = t;
    coups += 1;
  }, 16);
  const t0 = performance.now();
  let parti = false;
  const guet = new MutationObserver(() => {
    if (bouton.disabled) parti = true;
    else if (parti) {
      const duree = performance.now() - t0;
      guet.disconnect();
      clearInterval(minuteur);
      fini({ duree, pire, coups });
    }
  });
  guet.observe(bouton, { attributes: true, attributeFilter: ["disabled"] });
  bouton.click();`;

// The same timer with nothing asked of the page, for as long: the page's own
// lateness at rest, to read the figure above against.
const REPOS = `
  const [ms, fini] = arguments;
  let pire = 0;
  let avant = performance.now();
  const minuteur = setInterval(() => {
    const t = performance.now();
    pire = Math.max(pire, t - avant - 16);
    avant = t;
  }, 16);
  setTimeout(() => {
    clearInterval(minuteur);
    fini(pire);
  }, ms);`;

// The floors. One curl run given every address at once, on one connection
// (what a client that knew every cursor in advance could do), and one curl
// command line per request, in order, as a shell loop following the cursors
// would.
function fichierCurl(dossier, nom, requetes, { client_id, access_token }) {
  const fichier = path.join(dossier, nom);
  const lignes = [`cacert = "${annonce.ca}"`, `header = "Client-Id: ${client_id}"`, `header = "Authorization: Bearer ${access_token}"`, "silent", "fail"];
  for (const r of requetes) lignes.push(`url = "${origine}${r.chemin}${r.requete ? `?${r.requete}` : ""}"`, "output = /dev/null");
  fs.writeFileSync(fichier, lignes.join("\n") + "\n");
  return fichier;
}
async function avecDossierCurl(f) {
  const dossier = fs.mkdtempSync(path.join(os.tmpdir(), "kivo-bench-curl-"));
  try {
    return await f(dossier);
  } finally {
    fs.rmSync(dossier, { recursive: true, force: true });
  }
}
const curlUneConnexion = (requetes, identifiants) =>
  avecDossierCurl(async (dossier) => {
    const tout = fichierCurl(dossier, "tout.conf", requetes, identifiants);
    const t0 = performance.now();
    await executerFichier("curl", ["--config", tout]);
    return performance.now() - t0;
  });
const curlParRequete = (requetes, identifiants) =>
  avecDossierCurl(async (dossier) => {
    const separees = requetes.map((r, i) => fichierCurl(dossier, `${i}.conf`, [r], identifiants));
    const t0 = performance.now();
    for (const f of separees) await executerFichier("curl", ["--config", f]);
    return performance.now() - t0;
  });

// The read at start (the sign-in's), untimed by the page: its follower pages
// on the fake's clock, from the first asked to the last.
const journalDepart = (await controle("GET", "/journal")).slice(avantConnexion);
const pagesDepart = journalDepart.filter((r) => r.chemin === "/helix/channels/followers");
const lectureDepart = pagesDepart.at(-1).recue_ms - pagesDepart[0].recue_ms;
if (process.env.KIVO_BENCH_DETAIL) {
  const j = journalDepart;
  const f = pagesDepart;
  const ecarts = f.slice(1).map((r, i) => [i + 1, r.recue_ms - f[i].recue_ms]);
  const pires = [...ecarts].sort((x, y) => y[1] - x[1]).slice(0, 8).map(([i, e]) => `#${i}:${e.toFixed(1)}`);
  console.log(`lecture au départ : 1re page à +${ms(f[0].recue_ms - j[0].recue_ms)} de ${j[0].chemin}, connexions ${new Set(j.map((r) => r.connexion)).size}, écarts max ${pires.join(" ")}`);
  console.log(`  par centaine de pages (ms) : ${[0, 1, 2, 3, 4].map((k) => ecarts.slice(k * 100, (k + 1) * 100).reduce((n, [, e]) => n + e, 0).toFixed(0)).join(" ")}`);
  const d = f[0].recue_ms;
  const rang = (t) => f.findIndex((r) => r.recue_ms >= t);
  console.log(`  étapes : ${etapes.map(([n, t]) => `${n}@${(t - d).toFixed(0)}(p${rang(t)})`).join(" ")}`);
  console.log(`  pages à : ${[50, 100, 150, 200, 250, 300, 350, 400, 450, 499].map((k) => `${k}@${(f[k].recue_ms - d).toFixed(0)}`).join(" ")}`);
  console.log(`  autres requêtes : ${j.filter((r) => r.chemin !== "/helix/channels/followers").map((r) => `${r.chemin}@${(r.recue_ms - j[0].recue_ms).toFixed(0)}`).join(" ")}`);
}
// The sign-in leaves the page compositing for some seconds (its
// notifications come and go; with software GL that is two cores or more in
// the web process), which slows every bridge call meanwhile. Each refresh is
// timed once the web process is at rest (under 10 % of a core over half a
// second, 12 s at most: after a refresh the open card keeps it near a
// quarter of a core for a long while); each wait and its CPU are printed.
const webProcessus = descendants(bureau.pidDashboard(env), "WebKitWeb");
const cpuWeb = () => webProcessus.reduce((n, pid) => n + tempsCpuS(pid), 0);
const attentesRepos = [];
async function attendreRepos() {
  const debut = performance.now();
  const cpuDebut = cpuWeb();
  for (let avantPas = cpuDebut; performance.now() - debut < 12000; ) {
    await bureau.attendre(500);
    const maintenant = cpuWeb();
    if (maintenant - avantPas < 0.05) break;
    avantPas = maintenant;
  }
  attentesRepos.push([performance.now() - debut, (cpuWeb() - cpuDebut) * 1000]);
}

const nous = [];
// The floors, each taken right after a refresh and again right before the
// next one (the same requests: the fake's cursors do not change), so every
// refresh lies between floors of the same seconds.
const plancherUneConnexion = [];
const plancherDuTour = [];
const retards = [];
const retardsRepos = [];
let pages = 0;
let requetes = [];
const identifiants = await controle("GET", "/identifiants");
let avant = null;
for (let t = 0; t < TOURS; t++) {
  await attendreRepos();
  if (t > 0) plancherUneConnexion.push((avant = await curlUneConnexion(requetes, identifiants)));
  const debut = (await controle("GET", "/journal")).length;
  const murDebut = Date.now();
  const m = await page.executer(MESURE, [bouton]);
  if (process.env.KIVO_BENCH_DETAIL) console.log(`  écrits pendant le tour : ${ecrits(murDebut)}`);
  if (typeof m?.duree !== "number") throw new Error(String(m));
  requetes = (await controle("GET", "/journal")).slice(debut).filter((r) => r.methode === "GET" && r.chemin.startsWith("/helix/"));
  pages = requetes.filter((r) => r.chemin === "/helix/channels/followers").length;
  if (pages < FOLLOWERS / 100) throw new Error(`lecture incomplète : ${pages} pages de followers`);
  const apres = await curlUneConnexion(requetes, identifiants);
  plancherUneConnexion.push(apres);
  plancherDuTour.push(avant === null ? apres : (avant + apres) / 2);
  if (process.env.KIVO_BENCH_DETAIL) {
    const f = requetes.filter((r) => r.chemin === "/helix/channels/followers");
    const ecarts = f.slice(1).map((r, i) => [i + 1, r.recue_ms - f[i].recue_ms]);
    const pires = [...ecarts].sort((x, y) => y[1] - x[1]).slice(0, 6).map(([i, e]) => `#${i}:${e.toFixed(1)}`);
    const total = f.at(-1).recue_ms - f[0].recue_ms;
    console.log(`tour ${t + 1} : ${ms(m.duree)}, pages ${ms(total)} (${f.length}), connexions ${new Set(requetes.map((r) => r.connexion)).size}, hors pages ${ms(m.duree - total)}, écarts max ${pires.join(" ")}`);
    const tiers = [0, 1, 2, 3, 4].map((k) => { const sl = ecarts.slice(k * 100, (k + 1) * 100); return (sl.reduce((n, [, e]) => n + e, 0)).toFixed(0); });
    console.log(`  par centaine de pages (ms) : ${tiers.join(" ")}`);
  }
  nous.push(m.duree);
  retards.push(m.pire);
  retardsRepos.push(await page.executer(REPOS, [Math.round(m.duree)]));
}
// For reference only, once: a shell loop running one curl per request.
const parRequete = await curlParRequete(requetes, identifiants);

const a = mediane(nous);
const c = mediane(plancherUneConnexion);
const r = rapport(a, c);
const pire = Math.max(...retards);
const ok = r <= CIBLE_RAPPORT && pire <= RETARD_MAX_MS;
console.log(`${FOLLOWERS} followers (${pages} pages) : dashboard ${ms(a)}, curl une seule connexion ${ms(c)}, rapport ${r.toFixed(2)} (cible <= ${CIBLE_RAPPORT})`);
console.log(`  rapport par tour (plancher d'avant et d'après) : ${nous.map((d, i) => rapport(d, plancherDuTour[i]).toFixed(2)).join(", ")} ; curl une seule connexion ${plancherUneConnexion.map((d) => d.toFixed(0)).join(", ")} ms`);
console.log(`  curl une commande par requête (une fois) ${ms(parRequete)}`);
// Not the median's: the first refresh a streamer asks, and the read at start.
console.log(`  premier tour ${ms(nous[0])} (tours ${nous.map((d) => ms(d)).join(", ")}) ; lecture au départ, ${pagesDepart.length} pages en ${ms(lectureDepart)} (horloge du faux)`);
console.log(`  attente du repos avant chaque tour (ms, CPU du processus web pendant l'attente) : ${attentesRepos.map(([d, c]) => `${d.toFixed(0)} (${c.toFixed(0)})`).join(", ")}`);
console.log(`minuteur de 16 ms pendant la lecture : retard max ${ms(pire)} (cible <= ${RETARD_MAX_MS} ms), au repos ${ms(Math.max(...retardsRepos))} ${ok ? "OK" : "AU-DESSUS DE LA CIBLE"}`);
enregistrer("twitch_followers", {
  followers: FOLLOWERS, pages, dashboard_ms: a, premier_tour_ms: nous[0], lecture_depart_pages_ms: lectureDepart, curl_une_connexion_ms: c, rapport: r, curl_par_requete_ms: parRequete,
  attentes_repos: attentesRepos, retard_max_ms: pire, retard_max_repos_ms: Math.max(...retardsRepos),
  tours: { dashboard: nous, curl_une_connexion: plancherUneConnexion, plancher_du_tour: plancherDuTour, retards, retards_repos: retardsRepos },
});
bureau.toutArreter();
process.exit(ok ? 0 : 1);
