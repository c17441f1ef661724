#!/usr/bin/env bash
# Fuzzes the obs-websocket message readers (tests/fuzz/obs_messages_fuzz.cpp)
# with libFuzzer for a few minutes. Not part of CI.
#   scripts/obs-fuzz.sh [seconds, default 300] [extra libFuzzer options...]
# Needs clang 16 and its libFuzzer: KIVO_FUZZ=1 scripts/installer-dependances.sh
# Crashing inputs are written to build-fuzz/crash-*; the corpus grows in
# build-fuzz/corpus-obs.
set -euo pipefail
duree=${1:-300}
shift || true
. "$(dirname "$0")/fuzz-commun.sh"
preparer_fuzz obs

# Seeds: the frames OBS 29 actually sends.
graines=(
  '{"op":0,"d":{"obsWebSocketVersion":"5.1.0","rpcVersion":1,"authentication":{"challenge":"+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=","salt":"lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI="}}}'
  '{"op":2,"d":{"negotiatedRpcVersion":1}}'
  '{"op":7,"d":{"requestType":"GetSceneList","requestId":"kivo-1","requestStatus":{"result":true,"code":100},"responseData":{"currentProgramSceneName":"A","currentPreviewSceneName":null,"scenes":[{"sceneIndex":0,"sceneName":"A"}]}}}'
  '{"op":7,"d":{"requestType":"GetSceneItemList","requestId":"kivo-2","requestStatus":{"result":true,"code":100},"responseData":{"sceneItems":[{"inputKind":null,"isGroup":false,"sceneItemId":1,"sceneItemIndex":0,"sourceName":"B","sourceType":"OBS_SOURCE_TYPE_SCENE"}]}}}'
  '{"op":7,"d":{"requestType":"GetStreamStatus","requestId":"kivo-3","requestStatus":{"result":true,"code":100},"responseData":{"outputActive":false,"outputBytes":0,"outputCongestion":0.0,"outputDuration":0,"outputReconnecting":false}}}'
  '{"op":7,"d":{"requestType":"StopStream","requestId":"kivo-4","requestStatus":{"result":false,"code":501}}}'
  '{"op":5,"d":{"eventType":"RecordStateChanged","eventIntent":64,"eventData":{"outputActive":false,"outputPath":null,"outputState":"OBS_WEBSOCKET_OUTPUT_PAUSED"}}}'
  'ws://127.0.0.1:4455'
)
i=0
for g in "${graines[@]}"; do printf '%s' "$g" >"$corpus/graine-$i"; i=$((i + 1)); done

compiler_fuzz obs_messages_fuzz "$racine/tests/fuzz/obs_messages_fuzz.cpp" "$racine/src/obs/messages.cpp" \
  "$racine/src/obs/adresse.cpp"
lancer_fuzz obs_messages_fuzz "$duree" "$@"
