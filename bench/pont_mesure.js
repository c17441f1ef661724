// Round trips through a WebKit script message handler, timed in the page.
// This file is one function expression: bench/pont.mjs runs it in the
// dashboard's page against "kivo", bench/echo_webkit.cpp in a blank page
// against a bare "echo" handler, so both sides time exactly the same loop.
//
// envoyer() posts one message and returns its Promise. Options: n round trips
// per phase (2000), or `sequentiel` / `parallele` for each phase on its own
// (0 skips it), enVol calls in flight in the second phase (64), chauffe
// warm-up calls (200), lot (50), pas: false to skip measuring the clock's
// step (50 ms of ticks). Times are in ms.
//
// WebKit steps performance.now() by 1 ms, more than one sequential round
// trip takes: the per-call median and p99 then only tell whether calls stay
// under a tick. So the sequential phase is also timed by lots of `lot`
// consecutive calls (one lot lasts many ticks), whose per-call median and
// p99 are the figures to compare; the totals are exact either way.
async (envoyer, options = {}) => {
  const nSequentiel = options.sequentiel ?? options.n ?? 2000;
  const nParallele = options.parallele ?? options.n ?? 2000;
  const enVol = options.enVol ?? 64;
  const chauffe = options.chauffe ?? 200;
  const lot = options.lot ?? 50;
  const maintenant = () => performance.now();

  let rejets = 0;
  let premierRejet = null;
  const appeler = async () => {
    try {
      await envoyer();
    } catch (e) {
      rejets++;
      if (premierRejet === null) premierRejet = e?.message ?? String(e);
    }
  };

  const quantiles = (durees) => {
    const triees = Float64Array.from(durees).sort();
    const rang = (q) => triees[Math.min(triees.length - 1, Math.ceil(q * triees.length) - 1)];
    return { mediane: rang(0.5), p99: rang(0.99) };
  };
  const statistiques = (durees, total) => {
    let somme = 0;
    for (const d of durees) somme += d;
    return { ...quantiles(durees), moyenne: somme / durees.length, parAppel: total / durees.length, total };
  };

  // The clock's step, reported with the figures.
  let resolution = options.pas === false ? null : Infinity;
  for (let i = 0; resolution !== null && i < 50; i++) {
    const a = maintenant();
    let b = maintenant();
    while (b === a) b = maintenant();
    resolution = Math.min(resolution, b - a);
  }

  for (let i = 0; i < chauffe; i++) await appeler();

  const sequentiel = new Float64Array(nSequentiel);
  const lots = [];
  const debutSequentiel = maintenant();
  let debutLot = debutSequentiel;
  for (let i = 0; i < nSequentiel; i++) {
    const t = maintenant();
    await appeler();
    const apres = maintenant();
    sequentiel[i] = apres - t;
    if ((i + 1) % lot === 0) {
      lots.push((apres - debutLot) / lot);
      debutLot = apres;
    }
  }
  const totalSequentiel = maintenant() - debutSequentiel;

  // enVol workers, each sending the next call as soon as its previous one
  // came back: always enVol messages in flight until the last ones.
  const parallele = new Float64Array(nParallele);
  let suivant = 0;
  const ouvrier = async () => {
    while (suivant < nParallele) {
      const i = suivant++;
      const t = maintenant();
      await appeler();
      parallele[i] = maintenant() - t;
    }
  };
  const debutParallele = maintenant();
  await Promise.all(Array.from({ length: Math.min(enVol, nParallele) }, ouvrier));
  const totalParallele = maintenant() - debutParallele;

  return {
    n: nSequentiel,
    nParallele,
    enVol,
    chauffe,
    resolution,
    rejets,
    premierRejet,
    sequentiel: { ...statistiques(sequentiel, totalSequentiel), lots: { taille: lot, valeurs: lots, ...quantiles(lots) } },
    parallele: statistiques(parallele, totalParallele),
  };
}
