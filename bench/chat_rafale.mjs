// A burst of 1,000 chat messages from the fake Twitch chat through the
// process and the dashboard (WebKitGTK under Xvfb, signed in to the fake
// Twitch) to the broadcast page in headless Chromium, whose scene holds a
// chat widget: the page's frame intervals (requestAnimationFrame) from the
// burst's first line until its last row is drawn, against the same page
// idle, in the same run. Then up to 10,000 messages in bursts of 1,000: the
// page's heap (CDP, after a collection) and the dashboard's web process
// (resident memory from /proc) against their size after the first 200.
// Targets: p99 interval under 33 ms (OBS's 30 fps) and within 1.5 times the
// idle page's; both memories within 10 % of their size after 200.
//
//   node bench/chat_rafale.mjs      (KIVO_BUILD_DIR=build)
import fs from "node:fs";
import { bureau, descendants, dossierBuild, enregistrer, executable, exiger, ms, quantiles, rapport } from "./lib/banc.mjs";
import { dashboardChatConnecte, ligneBanc } from "./lib/chat.mjs";

const CIBLE_P99_MS = 33;
const CIBLE_RAPPORT = 1.5;
const CIBLE_MEMOIRE = 1.1;
const RAFALE = 1000;
const TOTAL = Number(process.env.KIVO_BENCH_MESSAGES ?? 10_000);
const PREMIERS = 200;
const LIGNES_PAR_TRAME = 10;
const REPOS_MS = 5000;

exiger(executable, "L'exécutable du dashboard");
const { env, dashboard, faux } = await dashboardChatConnecte("bench-chat-rafale");
const port = await bureau.commande(dashboard, "port_diffusion");

const navigateur = await bureau.lancerChromium();
const page = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
const cdp = await page.context().newCDPSession(page);
await page.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion`);
await page.waitForSelector(`.diffusion [data-widget-id="chat"] .widget-chat`, { timeout: 20000 });

// Every frame's time, from now on.
await page.evaluate(() => {
  window.__images = [];
  const boucle = (t) => {
    window.__images.push(t);
    requestAnimationFrame(boucle);
  };
  requestAnimationFrame(boucle);
});
const horlogePage = () => page.evaluate(() => performance.now());
const intervalles = async (debut, fin) => {
  const images = await page.evaluate(([a, b]) => window.__images.filter((t) => t >= a && t <= b), [debut, fin]);
  const d = images.slice(1).map((t, i) => t - images[i]).sort((a, b) => a - b);
  return { images: images.length, ...quantiles(d) };
};

// Messages [debut, fin) as fast as the fake takes them, ten lines a frame;
// the last one's text marks the end, awaited on the page.
let envoyes = 0;
async function rafale(nb) {
  const fin = envoyes + nb;
  const marque = `fin-de-rafale-${fin}`;
  while (envoyes < fin) {
    let trame = "";
    for (let k = 0; k < LIGNES_PAR_TRAME && envoyes < fin; k++, envoyes++) {
      trame += ligneBanc("rafale", envoyes, envoyes === fin - 1 ? marque : null);
    }
    await faux.envoyer(trame);
  }
  await page.waitForFunction(
    (m) => [...document.querySelectorAll(".widget-chat .ligne-chat .texte")].at(-1)?.textContent === m,
    marque,
    { timeout: 300_000, polling: 100 },
  );
}

// The dashboard's web processes (WebKit names them WebKitWebProcess).
const pidDashboard = bureau.pidDashboard(env);
const vmRssKo = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? NaN);
const mediane3 = (v) => [...v].sort((a, b) => a - b)[1];
async function memoires() {
  await bureau.attendre(3000);
  const tas = [];
  const rss = [];
  for (let i = 0; i < 3; i++) {
    await cdp.send("HeapProfiler.collectGarbage");
    tas.push((await cdp.send("Runtime.getHeapUsage")).usedSize);
    rss.push(descendants(pidDashboard, "WebKitWebProc").reduce((s, pid) => s + vmRssKo(pid), 0) * 1024);
    await bureau.attendre(1000);
  }
  return { tasPage: mediane3(tas), rssWeb: mediane3(rss) };
}

const processusWeb = descendants(pidDashboard, "WebKitWebProc");
await rafale(PREMIERS);
const apres200 = await memoires();

const debutRepos = await horlogePage();
await bureau.attendre(REPOS_MS);
const repos = await intervalles(debutRepos, await horlogePage());

const debutRafale = await horlogePage();
const t0 = performance.now();
await rafale(RAFALE);
const dureeRafale = performance.now() - t0;
const pendant = await intervalles(debutRafale, await horlogePage());

while (envoyes < TOTAL) {
  await rafale(Math.min(RAFALE, TOTAL - envoyes));
  console.log(`  ${envoyes} messages`);
}
const apresTout = await memoires();
const tentatives = await faux.tentatives();
await navigateur.close();
await dashboard.fermer();

const r99 = rapport(pendant.p99, repos.p99);
const rTas = rapport(apresTout.tasPage, apres200.tasPage);
const rRss = rapport(apresTout.rssWeb, apres200.rssWeb);
const mo = (o) => `${(o / 1048576).toFixed(1)} Mo`;
const col = (s, n) => String(s).padEnd(n);
console.log(`Rafale de ${RAFALE} messages → page de diffusion (widget chat) : intervalles entre images`);
console.log(`  ${col("", 34)}${col("images", 10)}${col("p50", 14)}${col("p99", 14)}max`);
console.log(`  ${col(`pendant la rafale (${(dureeRafale / 1000).toFixed(1)} s)`, 34)}${col(pendant.images, 10)}${col(ms(pendant.p50), 14)}${col(ms(pendant.p99), 14)}${ms(pendant.max)}`);
console.log(`  ${col(`page au repos (${REPOS_MS / 1000} s)`, 34)}${col(repos.images, 10)}${col(ms(repos.p50), 14)}${col(ms(repos.p99), 14)}${ms(repos.max)}`);
console.log(`rafale/repos p99 = ${r99.toFixed(2)} (cible ≤ ${CIBLE_RAPPORT.toFixed(2)}) ; p99 ${ms(pendant.p99)} (cible < ${CIBLE_P99_MS} ms)`);
console.log(`Mémoire après ${PREMIERS} puis ${envoyes} messages (processus web du dashboard : ${processusWeb.length})`);
console.log(`  tas de la page de diffusion   ${mo(apres200.tasPage)} → ${mo(apresTout.tasPage)} (× ${rTas.toFixed(3)}, cible ≤ ${CIBLE_MEMOIRE})`);
console.log(`  processus web du dashboard    ${mo(apres200.rssWeb)} → ${mo(apresTout.rssWeb)} (× ${rRss.toFixed(3)}, cible ≤ ${CIBLE_MEMOIRE})`);
const horsCible = [];
if (!(pendant.p99 < CIBLE_P99_MS)) horsCible.push("p99");
if (!(r99 <= CIBLE_RAPPORT)) horsCible.push("rapport p99");
if (!(rTas <= CIBLE_MEMOIRE)) horsCible.push("tas de la page");
if (!(rRss <= CIBLE_MEMOIRE)) horsCible.push("processus web");
if (processusWeb.length === 0) horsCible.push("processus web du dashboard introuvable");
if (tentatives.length !== 1) horsCible.push(`${tentatives.length} connexions au faux chat (une attendue)`);
console.log(horsCible.length ? `HORS CIBLE : ${horsCible.join(", ")}` : "Dans la cible.");
enregistrer("chat_rafale", {
  rafale: RAFALE, messages: envoyes, lignesParTrame: LIGNES_PAR_TRAME, dureeRafaleMs: dureeRafale, pendant, repos,
  memoire: { apres200, apresTout, rapports: { tasPage: rTas, rssWeb: rRss } }, rapports: { p99: r99 }, horsCible, build: dossierBuild,
});
bureau.toutArreter();
process.exit(0);
