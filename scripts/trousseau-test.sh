#!/usr/bin/env bash
# Runs a command inside a private credential store: its own D-Bus session
# bus and gnome-keyring with an unlocked login keyring, under a temporary
# HOME, all removed afterwards. For end-to-end runs of the dashboard (the
# GoogleTest suites start their own from tests/securite/trousseau.h).
#   scripts/trousseau-test.sh <commande> [arguments...]
set -euo pipefail
if (($# == 0)); then
  echo "usage : $0 <commande> [arguments...]" >&2
  exit 2
fi
for outil in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$outil" >/dev/null; then
    echo "[trousseau] $outil introuvable : lancez scripts/installer-dependances.sh" >&2
    exit 1
  fi
done

racine=$(mktemp -d "${TMPDIR:-/tmp}/kivo-trousseau-XXXXXX")
trap 'rm -rf "$racine"' EXIT
mkdir -p "$racine"/{home,donnees,config,cache,execution}
chmod 700 "$racine/execution"
export HOME="$racine/home" XDG_DATA_HOME="$racine/donnees" XDG_CONFIG_HOME="$racine/config"
export XDG_CACHE_HOME="$racine/cache" XDG_RUNTIME_DIR="$racine/execution"

# Inside the session: the keyring first (its password on stdin creates and
# unlocks the login keyring), then the command. The bus, and gnome-keyring
# with it, end when the command does.
dbus-run-session -- bash -c '
  set -euo pipefail
  printf "kivo-test" | gnome-keyring-daemon --replace --daemonize --unlock --components=secrets >/dev/null
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      exec "$@"
    fi
    sleep 0.1
  done
  echo "[trousseau] gnome-keyring n a pas pris org.freedesktop.secrets en 10 s" >&2
  exit 1
' trousseau "$@"
