#!/usr/bin/env bash
# Fuzzes the chat's line buffer, line handler and outgoing-text rules
# (tests/fuzz/chat_lignes_fuzz.cpp) with libFuzzer. Not part of CI.
#   scripts/chat-fuzz.sh [seconds, default 300] [extra libFuzzer options...]
# Needs clang 16 and its libFuzzer: KIVO_FUZZ=1 scripts/installer-dependances.sh
# Crashing inputs are written to build-fuzz/crash-*; the corpus grows in
# build-fuzz/corpus-chat.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
duree=${1:-300}
shift || true

CXX_FUZZ=${CXX_FUZZ:-clang++-16}
if ! command -v "$CXX_FUZZ" >/dev/null; then
  echo "chat-fuzz : $CXX_FUZZ introuvable ; installer avec : KIVO_FUZZ=1 scripts/installer-dependances.sh" >&2
  exit 2
fi

sortie="$racine/build-fuzz"
mkdir -p "$sortie/corpus-chat"
# Seeds: lines shaped as Twitch sends them.
graines=(
  $'@badge-info=;badges=broadcaster/1,subscriber/12;color=#0D4200;display-name=Ronni;emotes=25:0-4,12-16/1902:6-10;id=b34ccfc7;tmi-sent-ts=1507246572675;user-id=1337 :ronni!ronni@ronni.tmi.twitch.tv PRIVMSG #ronni :Kappa Keepo Kappa\r\n'
  $':tmi.twitch.tv CAP * ACK :twitch.tv/tags twitch.tv/commands\r\n:tmi.twitch.tv NOTICE * :Login authentication failed\r\n'
  $'PING :tmi.twitch.tv\r\n'
  $'@login=ronni;target-msg-id=abc :tmi.twitch.tv CLEARMSG #bar :HeyGuys\r\n@room-id=1 :tmi.twitch.tv CLEARCHAT #dallas\n'
)
i=0
for g in "${graines[@]}"; do printf '%s' "$g" >"$sortie/corpus-chat/graine-$i"; i=$((i + 1)); done

# libstdc++ 12 hides std::expected behind the C++20 concepts level that
# clang 16 implements but does not advertise yet.
"$CXX_FUZZ" -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -Wno-macro-redefined -D__cpp_concepts=202002L \
  -I"$racine/src" \
  "$racine/tests/fuzz/chat_lignes_fuzz.cpp" "$racine/src/features/chat/lignes_irc.cpp" \
  "$racine/src/features/chat/texte_irc.cpp" "$racine/src/commun/utf8.cpp" "$racine/src/commun/texte.cpp" \
  -lspdlog -lfmt -o "$sortie/chat_lignes_fuzz"
"$sortie/chat_lignes_fuzz" -max_total_time="$duree" -artifact_prefix="$sortie/" "$@" "$sortie/corpus-chat"
