// The peer of bench_obs_requetes: the same GetVersion round trips through
// obs-websocket-js (front/'s devDependency) on Node, against the same OBS.
//   node bench/obs/pair_obs_websocket_js.mjs URL MOT_DE_PASSE N EN_VOL PORT_PILOTE
// Once connected and warmed up (as the C++ side warms its client), it connects
// to the bench on 127.0.0.1:PORT_PILOTE and runs one block per line it reads
// there ("sequentiel" or "en_vol", followed by the block's count when it is
// not N), answering each with one JSON line of the block's figures (durations
// in µs); "fin" disconnects and exits. The bench so alternates its blocks with
// ours in the same minutes.
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import net from "node:net";
import path from "node:path";
import readline from "node:readline";

const [url, motDePasse, nTexte, enVolTexte, portPilote] = process.argv.slice(2);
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
const mesure = (durees, total) => ({
  mediane_us: mediane(durees),
  p99_us: centile(durees, 0.99),
  total_us: total,
  par_seconde: (durees.length * 1e6) / total,
});

async function sequentiel(n) {
  const durees = [];
  const debut = maintenant();
  for (let i = 0; i < n; i++) {
    const t = maintenant();
    await obs.call("GetVersion");
    durees.push(maintenant() - t);
  }
  return mesure(durees, maintenant() - debut);
}

async function en_vol(n) {
  const durees = [];
  let restantes = n;
  const debut = maintenant();
  await Promise.all(
    Array.from({ length: enVol }, async () => {
      while (restantes > 0) {
        restantes--;
        const t = maintenant();
        await obs.call("GetVersion");
        durees.push(maintenant() - t);
      }
    }),
  );
  return mesure(durees, maintenant() - debut);
}

const obs = new OBSWebSocket();
await obs.connect(url, motDePasse, { rpcVersion: 1 });

// The same warm-up as the C++ side: 100 sequential, one block of each kind.
for (let i = 0; i < 100; i++) await obs.call("GetVersion");
await sequentiel(n);
await en_vol(n);

const pilote = net.connect(Number(portPilote), "127.0.0.1");
pilote.setNoDelay(true);
for await (const ligne of readline.createInterface({ input: pilote })) {
  const [genre, compte] = ligne.split(" ");
  const nombre = compte === undefined ? n : Number(compte);
  if (!(nombre > 0)) break;
  if (genre === "sequentiel") pilote.write(JSON.stringify(await sequentiel(nombre)) + "\n");
  else if (genre === "en_vol") pilote.write(JSON.stringify(await en_vol(nombre)) + "\n");
  else break;
}
pilote.end();
await obs.disconnect();
