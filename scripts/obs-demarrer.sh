#!/usr/bin/env bash
# Starts a real OBS Studio for tests and benchmarks: under its own Xvfb, with a
# private HOME in DOSSIER, its obs-websocket server enabled with a password on
# a free loopback port. Prints (and writes to DOSSIER/etat) shell lines:
#   PORT=... MOT_DE_PASSE=... PID_OBS=... PID_XVFB=... DISPLAY_OBS=...
#
#   obs-demarrer.sh DOSSIER            a fresh OBS (DOSSIER is created)
#   obs-demarrer.sh DOSSIER --relancer OBS again with the same HOME, port and
#                                      display (after obs-tuer.sh, say)
#
# The settings are written where OBS 29 (obs-websocket 5.1) reads them,
# global.ini's [OBSWebSocket] section, and where newer versions read them,
# plugin_config/obs-websocket/config.json, so any OBS version starts the same.
# OBS's own web look-ups (service lists, update checks) are sent to a closed
# loopback proxy, so nothing leaves the machine.
# Exits non-zero with a message when OBS cannot be started.
set -euo pipefail

DOSSIER=${1:?usage: obs-demarrer.sh DOSSIER [--relancer]}
MODE=${2:-}
mkdir -p "$DOSSIER"
DOSSIER=$(cd "$DOSSIER" && pwd)
ETAT="$DOSSIER/etat"

PARENT=${OBS_PARENT:-$PPID}
PID_OBS=""
PID_XVFB_NOUVEAU=""
echec() {
  echo "obs-demarrer: $*" >&2
  [[ -n "$PID_OBS" ]] && kill -KILL "$PID_OBS" 2>/dev/null
  [[ -n "$PID_XVFB_NOUVEAU" ]] && kill -KILL "$PID_XVFB_NOUVEAU" 2>/dev/null
  exit 1
}

command -v obs >/dev/null || echec "OBS Studio absent (paquet obs-studio)"
command -v Xvfb >/dev/null || echec "Xvfb absent (paquet xvfb)"

# A port below the kernel's ephemeral range (so no outgoing connection holds
# it) that no socket of any state uses.
port_libre() {
  local p hex
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 12000))
    hex=$(printf '%04X' "$p")
    if ! grep -qi ":$hex " /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

ecoute() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if [[ "$MODE" == "--relancer" ]]; then
  [[ -f "$ETAT" ]] || echec "pas d'OBS démarré dans $DOSSIER"
  # shellcheck disable=SC1090
  source "$ETAT"
else
  rm -rf "$DOSSIER/home"
  PORT=$(port_libre) || echec "aucun port libre trouvé"
  MOT_DE_PASSE="kivo$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  PID_XVFB=""
  DISPLAY_OBS=""
fi

CONF="$DOSSIER/home/.config/obs-studio"
mkdir -p "$CONF/basic/profiles/Untitled" "$CONF/basic/scenes" "$CONF/plugin_config/obs-websocket" "$DOSSIER/enregistrements"

if [[ "$MODE" != "--relancer" ]]; then
  # No first-run wizard, no update check, no question when a profile is created.
  cat >"$CONF/global.ini" <<EOF
[General]
FirstRun=true
LastVersion=486539266
EnableAutoUpdates=false
Pre19Defaults=false
Pre21Defaults=false
Pre23Defaults=false
Pre24.1Defaults=false
ConfirmOnExit=false

[Basic]
Profile=Untitled
ProfileDir=Untitled
SceneCollection=Untitled
SceneCollectionFile=Untitled
ConfigOnNewProfile=false

[BasicWindow]
gridMode=false
WarnBeforeStartingStream=false
WarnBeforeStoppingStream=false
WarnBeforeStoppingRecord=false
RecordWhenStreaming=false
KeepRecordingWhenStreamStops=false
SysTrayEnabled=false

[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=$PORT
AlertsEnabled=false
AuthRequired=true
ServerPassword=$MOT_DE_PASSE
EOF
  cat >"$CONF/plugin_config/obs-websocket/config.json" <<EOF
{"first_load":false,"server_enabled":true,"server_port":$PORT,"alerts_enabled":false,"auth_required":true,"server_password":"$MOT_DE_PASSE"}
EOF
  # Recordings go to a folder of the test's own; the stream to a closed
  # loopback port unless the test says otherwise.
  cat >"$CONF/basic/profiles/Untitled/basic.ini" <<EOF
[General]
Name=Untitled

[Output]
Mode=Simple

[SimpleOutput]
FilePath=$DOSSIER/enregistrements
RecFormat=mkv
RecQuality=Small
StreamEncoder=x264
RecEncoder=x264

[Video]
BaseCX=640
BaseCY=360
OutputCX=320
OutputCY=180
FPSCommon=30

[Audio]
SampleRate=48000
ChannelSetup=Stereo
EOF
  cat >"$CONF/basic/profiles/Untitled/service.json" <<EOF
{"settings":{"bwtest":false,"key":"cle-de-test","server":"rtmp://127.0.0.1:9/live","use_auth":false},"type":"rtmp_custom"}
EOF
  # Two scenes with a colour source, so that scene switching and screenshots
  # have something to work on.
  cat >"$CONF/basic/scenes/Untitled.json" <<'EOF'
{"current_program_scene":"Scène A","current_scene":"Scène A","current_transition":"Fade","name":"Untitled",
 "scene_order":[{"name":"Scène A"},{"name":"Scène B"}],
 "sources":[
  {"id":"color_source_v3","versioned_id":"color_source_v3","name":"Couleur","uuid":"a0000000-0000-4000-8000-000000000001",
   "settings":{"color":4278190335,"width":640,"height":360}},
  {"id":"scene","versioned_id":"scene","name":"Scène A","uuid":"a0000000-0000-4000-8000-000000000002",
   "settings":{"id_counter":1,"items":[{"name":"Couleur","source_uuid":"a0000000-0000-4000-8000-000000000001","id":1,"visible":true}]}},
  {"id":"scene","versioned_id":"scene","name":"Scène B","uuid":"a0000000-0000-4000-8000-000000000003",
   "settings":{"id_counter":0,"items":[]}}],
 "transitions":[],"transition_duration":300}
EOF
fi

# One Xvfb per instance; kept across --relancer.
if [[ -z "${PID_XVFB:-}" ]] || ! kill -0 "$PID_XVFB" 2>/dev/null; then
  TUBE="$DOSSIER/display.fifo"
  rm -f "$TUBE"
  mkfifo "$TUBE"
  setsid Xvfb -displayfd 1 -screen 0 1280x720x24 -nolisten tcp +extension GLX >"$TUBE" 2>"$DOSSIER/xvfb.log" </dev/null &
  PID_XVFB=$!
  PID_XVFB_NOUVEAU=$PID_XVFB
  read -r -t 20 NUM <"$TUBE" || echec "Xvfb n'a pas démarré (voir $DOSSIER/xvfb.log)"
  rm -f "$TUBE"
  DISPLAY_OBS=":$NUM"
fi

env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$DOSSIER/home" DISPLAY="$DISPLAY_OBS" QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 \
  http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 ALL_PROXY=http://127.0.0.1:9 no_proxy= \
  setsid obs --multi --disable-updater --disable-missing-files-check >"$DOSSIER/obs.log" 2>&1 </dev/null &
PID_OBS=$!

# Whoever started us (a test, a benchmark) may die without stopping OBS: a
# watcher stops it then.
setsid bash -c 'while kill -0 "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null; do sleep 1; done
  kill -TERM "$2" 2>/dev/null; sleep 3; kill -KILL "$2" 2>/dev/null
  kill -0 "$1" 2>/dev/null || kill -TERM "$3" 2>/dev/null' veilleur "$PARENT" "$PID_OBS" "$PID_XVFB" \
  >/dev/null 2>&1 </dev/null &

cat >"$ETAT" <<EOF
PORT=$PORT
MOT_DE_PASSE=$MOT_DE_PASSE
PID_OBS=$PID_OBS
PID_XVFB=$PID_XVFB
DISPLAY_OBS=$DISPLAY_OBS
EOF

for _ in $(seq 1 600); do
  if ecoute "$PORT"; then
    cat "$ETAT"
    exit 0
  fi
  kill -0 "$PID_OBS" 2>/dev/null || echec "OBS s'est arrêté au démarrage (voir $DOSSIER/obs.log)"
  if grep -q "WebSocketServer::Start\] Listen failed" "$DOSSIER/obs.log" 2>/dev/null; then
    echec "le serveur WebSocket d'OBS n'a pas pu écouter sur le port $PORT (déjà pris ?) ; voir $DOSSIER/obs.log"
  fi
  sleep 0.1
done
echec "le serveur WebSocket d'OBS n'écoute pas sur le port $PORT après 60 s (voir $DOSSIER/obs.log)"
