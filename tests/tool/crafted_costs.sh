#!/usr/bin/env bash
# What each crafted file of tests/tool/crafted.py costs one whole run of
# zoq-gif: exit status, maximum resident memory and wall time, as
# /usr/bin/time -v reports them.
#   tests/tool/crafted_costs.sh ZOQ_GIF DIR [CASE...]
# DIR gets the inputs (made if missing) and the outputs; CASE picks rows by
# their names (default: every row).
set -uo pipefail
tool=$1
dir=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
[ -e "$dir/in/small.pgm" ] || python3 "$here/crafted.py" "$dir/in" > /dev/null
mkdir -p "$dir/out"
in=$dir/in
out=$dir/out
long=$(printf 'a%.0s' $(seq 250)).gif

declare -a names cmds
row() { names+=("$1"); cmds+=("$2"); }
row pbm-header-at-end   "'$tool' encode $in/pbm-header-at-end.pbm $out/1.gif"
row pbm-4096            "'$tool' encode $in/pbm-4096-header-at-end.pbm $out/1b.gif"
row jpeg-cut-by-eoi     "'$tool' encode $in/jpeg-cut-by-eoi.jpg $out/2a.gif"
row jpeg-no-scan-data   "'$tool' encode $in/jpeg-no-scan-data.jpg $out/2b.gif"
row jpeg-1600-scans     "'$tool' encode $in/jpeg-1600-scans.jpg $out/3a.gif"
row jpeg-900-scans      "'$tool' encode $in/jpeg-900-scans.jpg $out/3b.gif"
row png-1bit-trns       "'$tool' encode $in/png-1bit-trns.png $out/4a.gif"
row png-interlaced      "'$tool' encode $in/png-interlaced-random.png $out/4b.gif"
row png-1000000-wide    "'$tool' encode $in/png-wide.png $out/4c.gif"
row gif-still-screen    "'$tool' encode $in/gif-still-huge-screen.gif $out/5.gif"
row gif-undrawn-disposal "'$tool' decode $in/gif-undrawn-disposals.gif $out/6.pam --frame 1600"
row info-long-extension "'$tool' info $in/gif-long-extension.gif > /dev/null"
row info-long-ext-json  "'$tool' info --json $in/gif-long-extension.gif > /dev/null"
row input-limit-stream  "yes | '$tool' info - > /dev/null"
row long-output-name    "'$tool' encode $in/small.pgm $out/$long"

printf '%-22s %5s %10s %8s\n' case exit "max RSS MB" "wall s"
for i in "${!names[@]}"; do
  name=${names[$i]}
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  log=$out/$name.time
  /usr/bin/time -v -o "$log" bash -c "${cmds[$i]}" > "$out/$name.log" 2>&1
  # A run ended by a signal also shows exit status 0.
  status=$(sed -n 's/.*terminated by signal \([0-9]*\).*/sig\1/p' "$log")
  [ -n "$status" ] || status=$(sed -n 's/^\tExit status: //p' "$log")
  rss=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$log")
  wall=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log" |
         awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s}')
  printf '%-22s %5s %10.1f %8.2f\n' "$name" "$status" "$((rss))e-3" "$wall"
done
