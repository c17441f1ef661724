#!/usr/bin/env bash
# Fuzzes the chat's line buffer, line handler and outgoing-text rules
# (tests/fuzz/chat_lignes_fuzz.cpp) with libFuzzer. Not part of CI.
#   scripts/chat-fuzz.sh [seconds, default 300] [extra libFuzzer options...]
# Needs clang 16 and its libFuzzer: KIVO_FUZZ=1 scripts/installer-dependances.sh
# Crashing inputs are written to build-fuzz/crash-*; the corpus grows in
# build-fuzz/corpus-chat.
set -euo pipefail
duree=${1:-300}
shift || true
. "$(dirname "$0")/fuzz-commun.sh"
preparer_fuzz chat

# Seeds: lines shaped as Twitch sends them.
graines=(
  $'@badge-info=;badges=broadcaster/1,subscriber/12;color=#0D4200;display-name=Ronni;emotes=25:0-4,12-16/1902:6-10;id=b34ccfc7;tmi-sent-ts=1507246572675;user-id=1337 :ronni!ronni@ronni.tmi.twitch.tv PRIVMSG #ronni :Kappa Keepo Kappa\r\n'
  $':tmi.twitch.tv CAP * ACK :twitch.tv/tags twitch.tv/commands\r\n:tmi.twitch.tv NOTICE * :Login authentication failed\r\n'
  $'PING :tmi.twitch.tv\r\n'
  $'@login=ronni;target-msg-id=abc :tmi.twitch.tv CLEARMSG #bar :HeyGuys\r\n@room-id=1 :tmi.twitch.tv CLEARCHAT #dallas\n'
)
i=0
for g in "${graines[@]}"; do printf '%s' "$g" >"$corpus/graine-$i"; i=$((i + 1)); done

compiler_fuzz chat_lignes_fuzz "$racine/tests/fuzz/chat_lignes_fuzz.cpp" "$racine/src/features/chat/lignes_irc.cpp" \
  "$racine/src/features/chat/texte_irc.cpp" "$racine/src/commun/utf8.cpp" "$racine/src/commun/texte.cpp" -lspdlog -lfmt
lancer_fuzz chat_lignes_fuzz "$duree" "$@"
