#!/bin/sh
# Stand-in for xdg-open in tests: records how it was called in the file named
# by KIVO_XDG_OPEN_JOURNAL (one "argc=N" line per call, then one "arg=..."
# line per argument), opens nothing, and exits 0.
journal="${KIVO_XDG_OPEN_JOURNAL:?KIVO_XDG_OPEN_JOURNAL non défini}"
enregistrement="argc=$#
"
for a in "$@"; do
  enregistrement="${enregistrement}arg=$a
"
done
# A single append per call: a reader never sees half a record.
printf '%s' "$enregistrement" >> "$journal"
