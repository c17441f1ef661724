# Shared by the scripts/*-fuzz.sh launchers (sourced, not run): the clang
# check, the output folder, the build of one libFuzzer target and its run.
#   preparer_fuzz NOM           sets $racine, $sortie, $corpus (build-fuzz/corpus-NOM)
#   compiler_fuzz CIBLE SOURCE... [-lLIB...]
#   lancer_fuzz CIBLE DUREE [libFuzzer options...]
preparer_fuzz() {
  racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  CXX_FUZZ=${CXX_FUZZ:-clang++-16}
  if ! command -v "$CXX_FUZZ" >/dev/null; then
    echo "$1-fuzz : $CXX_FUZZ introuvable ; installer avec : KIVO_FUZZ=1 scripts/installer-dependances.sh" >&2
    exit 2
  fi
  sortie="$racine/build-fuzz"
  corpus="$sortie/corpus-$1"
  mkdir -p "$corpus"
}

compiler_fuzz() {
  local cible=$1
  shift
  # libstdc++ 12 hides std::expected behind the C++20 concepts level that
  # clang 16 implements but does not advertise yet.
  "$CXX_FUZZ" -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -Wno-macro-redefined -D__cpp_concepts=202002L \
    -I"$racine/src" "$@" -o "$sortie/$cible"
}

lancer_fuzz() {
  local cible=$1 duree=$2
  shift 2
  cd "$sortie"
  exec "./$cible" -max_total_time="$duree" -max_len=65536 -timeout=5 -rss_limit_mb=2048 "$@" "$corpus"
}
