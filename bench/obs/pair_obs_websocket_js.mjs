// The peer of bench_obs_requetes: the same GetVersion round trips through
// obs-websocket-js (front/'s devDependency) on Node, against the same OBS.
//   node bench/obs/pair_obs_websocket_js.mjs URL MOT_DE_PASSE N EN_VOL
// Prints one JSON line: {"sequentiel":{...},"parallele":{...}}, durations in µs.
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import path from "node:path";

const [url, motDePasse, nTexte, enVolTexte] = process.argv.slice(2);
const n = Number(nTexte ?? 2000);
const enVol = Number(enVolTexte ?? 64);

const racine = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const exiger = createRequire(path.join(racine, "front", "package.json"));
const module_obs = exiger("obs-websocket-js");
const OBSWebSocket = module_obs.default ?? module_obs.OBSWebSocket ?? module_obs;

const mediane = (t) => {
  const s = [...t].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const centile = (t, p) => {
  const s = [...t].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
};
const maintenant = () => Number(process.hrtime.bigint()) / 1000;

const obs = new OBSWebSocket();
await obs.connect(url, motDePasse, { rpcVersion: 1 });

for (let i = 0; i < 100; i++) await obs.call("GetVersion");

const durees = [];
let debut = maintenant();
for (let i = 0; i < n; i++) {
  const t = maintenant();
  await obs.call("GetVersion");
  durees.push(maintenant() - t);
}
const totalSeq = maintenant() - debut;
const sequentiel = { mediane_us: mediane(durees), p99_us: centile(durees, 0.99), total_us: totalSeq, par_seconde: (n * 1e6) / totalSeq };

const dureesPar = [];
let restantes = n;
debut = maintenant();
await Promise.all(
  Array.from({ length: enVol }, async () => {
    while (restantes > 0) {
      restantes--;
      const t = maintenant();
      await obs.call("GetVersion");
      dureesPar.push(maintenant() - t);
    }
  }),
);
const totalPar = maintenant() - debut;
const parallele = { mediane_us: mediane(dureesPar), p99_us: centile(dureesPar, 0.99), total_us: totalPar, par_seconde: (n * 1e6) / totalPar };

await obs.disconnect();
console.log(JSON.stringify({ sequentiel, parallele }));
