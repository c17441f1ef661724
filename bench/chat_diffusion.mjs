// A chat line from the fake Twitch chat to a listener of "chat:message" in
// the real dashboard (WebKitGTK under Xvfb, signed in to the fake Twitch,
// a chat widget in its scene): node asks the fake's control port for one
// text frame per line, 2,000 real-shaped lines at 50 per second; the fake
// writes it over its secure WebSocket; the process reads, parses and emits
// it; a listener in the page notes when it arrives.
// The floor, in the same run and the same page: the very payloads the chat
// emitted, sent by the page to the shell's event facility (the front end's
// `emit`, "coquille:evenement.emettre", name "chat:message"), which hands
// them back to every window the way the chat's emission does: one hop into
// the process and the same emission, without socket, TLS or IRC parsing.
// Timed from each send's slot in the schedule to the same listener, at the same pace.
// Both sides read the wall clock of one machine.
// Target: p99 under 20 ms, p50 within 1.5 times the floor's.
//
//   node bench/chat_diffusion.mjs      (KIVO_BUILD_DIR=build, KIVO_BENCH_LIGNES=2000)
import os from "node:os";
import { apparier, bureau, descendants, dossierBuild, enregistrer, executable, exiger, ms, rapport, tempsCpuS } from "./lib/banc.mjs";
import { dashboardChatConnecte, ligneBanc } from "./lib/chat.mjs";

const CIBLE_P99_MS = 20;
const CIBLE_RAPPORT_P50 = 1.5;
const NB = Number(process.env.KIVO_BENCH_LIGNES ?? 2000);
const CHAUFFE = 100;
const INTERVALLE_MS = 20;
const REPOS_MS = 5000;

exiger(executable, "L'exécutable du dashboard");
const { env, dashboard, faux } = await dashboardChatConnecte("bench-chat-diffusion");
// The CPU time the dashboard's web processes and the process itself spend:
// on a loaded machine the page's waits say little, its work per line does.
const pid = bureau.pidDashboard(env);
const cpuMs = () => ({
  web: descendants(pid, "WebKitWebProc").reduce((s, p) => s + tempsCpuS(p), 0) * 1000,
  processus: tempsCpuS(pid) * 1000,
});
const parLigne = (avant, apres, n) => ({ web: (apres.web - avant.web) / n, processus: (apres.processus - avant.processus) / n });

// In the page: each "chat:message" noted with its arrival time, and its payload kept.
const ECOUTER = `
  window.__banc?.retirer();
  const banc = { arrivees: new Map(), charges: [] };
  banc.retirer = window.__KIVO__.ecouter("chat:message", (c) => {
    banc.arrivees.set(c?.id, performance.timeOrigin + performance.now());
    banc.charges.push(c);
  });
  window.__banc = banc;
  return true;`;
const RELEVER = `return [...window.__banc.arrivees].filter(([id]) => typeof id === "string" && id.startsWith(arguments[0]));`;
// Until every line has arrived (or a minute without progress): a page
// behind its queue may not answer WebDriver at once.
async function releverTout(prefixe, nb) {
  let arrivees = [];
  let progres = Date.now();
  while (arrivees.length < nb && Date.now() - progres < 60000) {
    await bureau.attendre(1000);
    try {
      const a = await dashboard.executerSync(RELEVER, [prefixe]);
      if (a.length > arrivees.length) progres = Date.now();
      arrivees = a;
    } catch (e) {
      console.log(`  (relevé de la page en échec : ${e.message.slice(0, 120)})`);
    }
  }
  return arrivees;
}

const maintenant = () => performance.timeOrigin + performance.now();

// Lines [debut, fin) at the pace, each sent time noted when node asks the fake.
async function cadence(prefixe, nb) {
  const envois = [];
  const depart = performance.now();
  for (let i = 0; i < nb; i++) {
    const attente = depart + i * INTERVALLE_MS - performance.now();
    if (attente > 0) await bureau.attendre(attente);
    const trame = ligneBanc(prefixe, i);
    envois.push([`${prefixe}-${i}`, maintenant()]);
    await faux.envoyer(trame);
  }
  return envois;
}

// Each line's latency from its sent time to its arrival; a line never heard is lost.
const latences = (envois, arrivees) => apparier(envois, new Map(arrivees));

// The page's clock step, and its offset from node's clock (the reading
// whose WebDriver round trip is shortest bounds it).
async function horloges() {
  const pas = await dashboard.executerSync(`
    let min = Infinity, t = performance.now();
    for (let i = 0; i < 200000; i++) { const u = performance.now(); if (u > t) { min = Math.min(min, u - t); t = u; } }
    return min;`);
  let meilleur = { allerRetour: Infinity, ecart: NaN };
  for (let i = 0; i < 20; i++) {
    const a = maintenant();
    const p = await dashboard.executerSync("return performance.timeOrigin + performance.now();");
    const b = maintenant();
    if (b - a < meilleur.allerRetour) meilleur = { allerRetour: b - a, ecart: p - (a + b) / 2 };
  }
  return { pas, ...meilleur };
}

await dashboard.executerSync(ECOUTER);
await cadence("chauffe", CHAUFFE);
await bureau.attendre(1000);
await dashboard.executerSync(ECOUTER);
// The page's own cost with no line coming, over the same span as one line:
// what of the per-line figures below is background, not the line.
const cpuRepos0 = cpuMs();
await bureau.attendre(REPOS_MS);
const cpuRepos = parLigne(cpuRepos0, cpuMs(), REPOS_MS / INTERVALLE_MS);
const cpu0 = cpuMs();
const envoisChat = await cadence("kivo", NB);
const chat = latences(envoisChat, await releverTout("kivo-", NB));
const cpuChat = parLigne(cpu0, cpuMs(), NB);

// The floor: the same payloads through the shell's emission, sent by the page at the same pace.
// Started by one short script and left to run on the page's own timers
// (a WebDriver script pending for the whole run weighs on the page).
const PLANCHER = `
  const [nb, intervalle] = arguments;
  const charges = window.__banc.charges.filter((c) => String(c?.id).startsWith("kivo-")).slice(0, nb);
  const h = window.webkit.messageHandlers.kivo;
  const envois = (window.__banc.envoisPlancher = []);
  const depart = performance.now();
  let i = 0;
  const suivant = () => {
    if (i >= charges.length) return;
    const charge = { ...charges[i], id: "plancher-" + i };
    // Timed from its slot in the schedule, as node's lines are: a page busy
    // past a slot delays this send, which must count as the chat's wait does.
    envois.push([charge.id, performance.timeOrigin + depart + i * intervalle]);
    h.postMessage(JSON.stringify({ cmd: "coquille:evenement.emettre", args: { nom: "chat:message", charge } }));
    i++;
    setTimeout(suivant, Math.max(0, depart + i * intervalle - performance.now()));
  };
  suivant();
  return charges.length;`;
const cpu1 = cpuMs();
const nbPlancher = await dashboard.executerSync(PLANCHER, [NB, INTERVALLE_MS]);
const arriveesPlancher = await releverTout("plancher-", nbPlancher);
const envoisPlancher = await dashboard.executerSync("return window.__banc.envoisPlancher;");
const plancher = latences(envoisPlancher, arriveesPlancher);
const cpuPlancher = parLigne(cpu1, cpuMs(), NB);
const horloge = await horloges();
const tentatives = await faux.tentatives();
await dashboard.fermer();

const r50 = rapport(chat.p50, plancher.p50);
const r99 = rapport(chat.p99, plancher.p99);
const col = (s, n) => String(s).padEnd(n);
console.log(`Chat → écouteur « chat:message » du dashboard : ${NB} lignes à ${1000 / INTERVALLE_MS}/s (après ${CHAUFFE} de chauffe)`);
console.log(`  ${col("", 48)}${col("p50", 14)}${col("p99", 14)}${col("max", 14)}perdues`);
console.log(`  ${col("faux chat → WSS → analyse → émission → page", 48)}${col(ms(chat.p50), 14)}${col(ms(chat.p99), 14)}${col(ms(chat.max), 14)}${chat.perdus}`);
console.log(`  ${col("page → émission de la coquille → page (plancher)", 48)}${col(ms(plancher.p50), 14)}${col(ms(plancher.p99), 14)}${col(ms(plancher.max), 14)}${plancher.perdus}`);
console.log(`  pas de l'horloge de la page ${ms(horloge.pas)} ; écart page − node ${ms(horloge.ecart)} (± ${ms(horloge.allerRetour / 2)})`);
console.log(`  temps CPU par ligne : processus web ${ms(cpuChat.web)} (plancher ${ms(cpuPlancher.web)}), dashboard ${ms(cpuChat.processus)} (plancher ${ms(cpuPlancher.processus)}) ; charge de la machine ${os.loadavg()[0].toFixed(1)} pour ${os.cpus().length} cœurs`);
console.log(`  au repos (aucune ligne, ${REPOS_MS / 1000} s) : processus web ${ms(cpuRepos.web)}, dashboard ${ms(cpuRepos.processus)} de CPU par intervalle de ${INTERVALLE_MS} ms`);
console.log(`chat/plancher p50 = ${r50.toFixed(2)} (cible ≤ ${CIBLE_RAPPORT_P50.toFixed(2)}) ; p99 = ${r99.toFixed(2)} ; p99 ${ms(chat.p99)} (cible < ${CIBLE_P99_MS} ms)`);
const horsCible = [];
if (!(chat.p99 < CIBLE_P99_MS)) horsCible.push("p99");
if (!(r50 <= CIBLE_RAPPORT_P50)) horsCible.push("rapport p50");
if (chat.perdus > 0) horsCible.push(`${chat.perdus} lignes jamais reçues`);
// A floor that costs the page more than the chat itself bounds nothing.
if (cpuPlancher.web > cpuChat.web) horsCible.push("plancher plus coûteux pour la page que le chat : rapport non significatif");
if (tentatives.length !== 1) horsCible.push(`${tentatives.length} connexions au faux chat (une attendue)`);
console.log(horsCible.length ? `HORS CIBLE : ${horsCible.join(", ")}` : "Dans la cible.");
enregistrer("chat_diffusion", {
  lignes: NB, intervalleMs: INTERVALLE_MS, chat, plancher, cpuParLigneMs: { chat: cpuChat, plancher: cpuPlancher, repos: cpuRepos }, charge: os.loadavg()[0], rapports: { p50: r50, p99: r99 }, horloge, horsCible, build: dossierBuild,
  plancherDefini: "mêmes charges émises par la page via coquille:evenement.emettre (chat:message), même écouteur",
});
bureau.toutArreter();
process.exit(0);
