// The dashboard at rest: CPU of its web process (from /proc) while nothing
// happens but the top bar's clock and the sidebar's OBS-waiting dot, under
// CPU rendering (bureau.mjs's ENV_WEBKIT_XVFB), per 5 s and by thread name.
// A by-hand measurement, not part of `make bench`: run it on two builds one
// after the other (KIVO_BUILD_DIR) and compare.
//   node bench/tableau_repos.mjs      (KIVO_BUILD_DIR=build, KIVO_BENCH_DUREE_S=30, KIVO_BENCH_TAILLE=1600x1000)
import fs from "node:fs";
import { bureau, descendants, dossiersJetables, executable, exiger, tempsCpuS } from "./lib/banc.mjs";

exiger(executable, "L'exécutable du dashboard");
const [L, H] = (process.env.KIVO_BENCH_TAILLE ?? "1600x1000").split("x").map(Number);
const DUREE_S = Number(process.env.KIVO_BENCH_DUREE_S ?? 30);

const { env } = dossiersJetables("tableau-repos");
const display = await bureau.demarrerXvfb(L, H);
const pilote = await bureau.demarrerPilote({ display, env });
const dashboard = await bureau.ouvrirDashboard(pilote);
await dashboard.redimensionner(L, H).catch(() => {});
// The start-up's own work (modules, first OBS attempts) is over by then.
await bureau.attendre(10_000);

const web = descendants(bureau.pidDashboard(env), "WebKitWeb");
const cpu = () => web.reduce((n, pid) => n + tempsCpuS(pid), 0);
const parFil = () => {
  const r = new Map();
  for (const pid of web) {
    for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
      try {
        const st = fs.readFileSync(`/proc/${pid}/task/${t}/stat`, "utf8");
        const nom = st.slice(st.indexOf("(") + 1, st.lastIndexOf(")")).replace(/[0-9]+$/, "#");
        const c = st.slice(st.lastIndexOf(")") + 2).split(" ");
        r.set(nom, (r.get(nom) ?? 0) + (Number(c[11]) + Number(c[12])) * 10);
      } catch {}  // a thread gone meanwhile
    }
  }
  return r;
};

const filsAvant = parFil();
const debut = cpu();
const tranches = [];
for (let avant = debut, i = 0; i < DUREE_S / 5; i++) {
  await bureau.attendre(5000);
  const maintenant = cpu();
  tranches.push(Math.round((maintenant - avant) * 1000));
  avant = maintenant;
}
const total = Math.round((cpu() - debut) * 1000);
const fils = [...parFil()].map(([k, v]) => [k, v - (filsAvant.get(k) ?? 0)]).filter(([, v]) => v > 0).sort((a, b) => b[1] - a[1]);
console.log(`Dashboard au repos (${L}x${H}, ${executable}) : processus web ${total} ms de CPU en ${DUREE_S} s`);
console.log(`  par 5 s : ${tranches.join(" ")} ms ; par fil : ${fils.map(([k, v]) => `${k} ${v}`).join(", ")} ms`);
await bureau.fermerDashboard(dashboard, env);
process.exit(0);
