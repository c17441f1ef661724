#!/usr/bin/env bash
# Stops the OBS Studio and the Xvfb that obs-demarrer.sh started in DOSSIER
# (OBS first, politely, then by force after 5 s). Safe to run twice.
#   obs-arreter.sh DOSSIER [--effacer]   --effacer also removes DOSSIER
set -uo pipefail

DOSSIER=${1:?usage: obs-arreter.sh DOSSIER [--effacer]}
ETAT="$DOSSIER/etat"
[[ -f "$ETAT" ]] || exit 0
# shellcheck disable=SC1090
source "$ETAT"

arreter() {
  local pid=$1
  [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
}

arreter "${PID_OBS:-}"
arreter "${PID_XVFB:-}"
if [[ "${2:-}" == "--effacer" ]]; then
  rm -rf "$DOSSIER"
fi
exit 0
