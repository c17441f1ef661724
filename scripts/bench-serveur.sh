#!/usr/bin/env bash
# The broadcast server's benchmarks, in an optimised build of their own:
# static files against nginx (wrk), and fan-out latency and memory per client.
# Usage: scripts/bench-serveur.sh [build folder]   (default build-bench-serveur)
set -euo pipefail
cd "$(dirname "$0")/.."
dossier=${1:-build-bench-serveur}
for outil in nginx wrk; do
  if ! command -v "$outil" >/dev/null && [[ ! -x /usr/sbin/$outil ]]; then
    echo "[bench] $outil absent : scripts/installer-dependances.sh l'installe" >&2
    exit 1
  fi
done
cmake -S . -B "$dossier" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_TESTS=OFF >/dev/null
cmake --build "$dossier" -j"$(nproc)" --target bench_serveur_fichiers bench_serveur_diffusion
statut=0
"$dossier/bench/bench_serveur_fichiers" || statut=$?
"$dossier/bench/bench_serveur_diffusion" || statut=$?
exit $statut
