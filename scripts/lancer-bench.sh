#!/usr/bin/env bash
# Runs every benchmark of bench/, one after the other (those that start the
# dashboard may not overlap: single-instance rule):
#   - each bench/*.mjs with node,
#   - each <build>/bench/bench_* executable, except the peers that the node
#     benchmarks start themselves.
# Each prints its figures and ratios; all of them end up in
# <build>/bench/resultats.json (the node benchmarks write their own section,
# the output of the others is recorded as printed).
#
#   scripts/lancer-bench.sh [build folder, default build]
#   KIVO_BENCH_EXCLUS="bench_x bench_y"  skips more executables
set -uo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$racine" && realpath -m "${1:-build}")"
resultats="$build/bench/resultats.json"

# Peers, not benchmarks: bench_echo_webkit is started by bench/pont.mjs and
# bench/demarrage.mjs.
exclus=" bench_echo_webkit ${KIVO_BENCH_EXCLUS:-} "

if [[ ! -x "$build/kivo-dashboard" ]]; then
  echo "lancer-bench : $build/kivo-dashboard introuvable (construire d'abord : make build)" >&2
  exit 1
fi
command -v node >/dev/null || { echo "lancer-bench : node introuvable (scripts/installer-dependances.sh)" >&2; exit 1; }

mkdir -p "$build/bench"
rm -f "$resultats"
export KIVO_BUILD_DIR="$build"
cd "$racine" || exit 1

# Records an executable's printed output as its section of resultats.json:
#   enregistrer_sortie <resultats.json> <nom> <code> <fichier de sortie>
enregistrer_sortie() {
  node - "$@" <<'JS'
const fs = require("node:fs");
const [fichier, nom, code, sortie] = process.argv.slice(2);
let tout = {};
try { tout = JSON.parse(fs.readFileSync(fichier, "utf8")); } catch {}
tout[nom] = { code: Number(code), sortie: fs.readFileSync(sortie, "utf8").split("\n").filter(Boolean), date: new Date().toISOString() };
fs.writeFileSync(fichier, JSON.stringify(tout, null, 2) + "\n");
JS
}

echecs=()
lances=0
for script in bench/*.mjs; do
  [[ -e "$script" ]] || continue
  nom="$(basename "$script" .mjs)"
  echo "=== $nom ($script)"
  lances=$((lances + 1))
  if ! node "$script"; then
    echecs+=("$nom")
  fi
  echo
done

for exe in "$build"/bench/bench_*; do
  [[ -f "$exe" && -x "$exe" ]] || continue
  nom="$(basename "$exe")"
  [[ "$exclus" == *" $nom "* ]] && continue
  echo "=== $nom"
  lances=$((lances + 1))
  sortie="$(mktemp)"
  "$exe" 2>&1 | tee "$sortie"
  code=${PIPESTATUS[0]}
  enregistrer_sortie "$resultats" "$nom" "$code" "$sortie" || true
  rm -f "$sortie"
  [[ $code -eq 0 ]] || echecs+=("$nom")
  echo
done

echo "=== $lances benchmarks lancés ; résultats dans $resultats"
if ((${#echecs[@]})); then
  echo "Échec de : ${echecs[*]}" >&2
  exit 1
fi
