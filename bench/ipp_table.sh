#!/bin/sh
# Instructions per pixel of DECODE_GIF beside Wuffs's LZW decoder on every
# input of the benchmark, counted by valgrind --tool=callgrind (a figure
# that machine noise does not move).
#
#   bench/ipp_table.sh PATH/TO/zoq-gif-ipp [JOBS]
#
# The inputs are the generated ones the driver names and every .gif of
# tests/corpus and bench/corpus; CODECS (default "DECODE_GIF
# wuffs_lzw__decoder", or DECODE_GIF alone when the driver was built without
# Wuffs) chooses the columns, ZOQ_MODULE another build of the module. JOBS
# counts run side by side (default 4). Prints a Markdown table whose last
# column is the second codec's instructions over the first's: above 1 means
# fewer instructions for the first.
set -eu
ipp=${1:?usage: ipp_table.sh PATH/TO/zoq-gif-ipp [JOBS]}
jobs=${2:-4}
here=$(dirname "$0")
usage=$("$ipp" 2>&1 || true)
built=$(echo "$usage" | sed -n 's/^codecs: //p')
case " $built " in
*" wuffs_lzw__decoder "*) default_codecs="DECODE_GIF wuffs_lzw__decoder" ;;
*) default_codecs=DECODE_GIF ;;
esac
codecs=${CODECS:-$default_codecs}
inputs="$(echo "$usage" | sed -n 's/^inputs: //p' | sed 's/ FILE.gif//')"
for dir in "$here/../tests/corpus" "$here/corpus"; do
  [ -d "$dir" ] && inputs="$inputs $(ls "$dir"/*.gif 2>/dev/null | tr '\n' ' ')"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for input in $inputs; do
  for c in $codecs; do
    echo "$c $input"
  done
done >"$tmp/list"
# JOBS counts at a time, each into a file of its own: pixels, calls and
# instructions. Small files get more calls, so that the host's first-call
# costs do not dominate them; a few suffice for the rest.
while read -r c input; do
  printf '%s\0%s\0' "$c" "$input"
done <"$tmp/list" |
  IPP="$ipp" TMPD="$tmp" xargs -0 -n 2 -P "$jobs" sh -c '
    c=$1; input=$2; key=$(basename "$input"); out="$TMPD/$c.$key.cg"
    n=2
    case "$input" in *.gif) [ "$(stat -c %s "$input")" -lt 20000 ] && n=40 || n=4 ;; esac
    line=$(valgrind --tool=callgrind --instr-atstart=no \
      --callgrind-out-file="$out" "$IPP" "$c" "$input" "$n" \
      ${ZOQ_MODULE:+--module="$ZOQ_MODULE"} 2>"$out.log") || {
      cat "$out.log" >&2; echo "failed: $c $input" >&2; exit 255; }
    ir=$(awk "/^totals:/ {print \$2; exit}" "$out")
    echo "$line $ir" | awk "{print \$2, \$4, \$5}" >"$TMPD/$c.$key"
    rm -f "$out" "$out.log"' sh

printf '| input | pixels |'
for c in $codecs; do printf ' %s |' "$c"; done
set -- $codecs
[ $# -ge 2 ] && printf ' %s ÷ %s |' "$2" "$1"
printf '\n|---|---:|'
for c in $codecs; do printf -- '---:|'; done
[ $# -ge 2 ] && printf -- '---:|'
printf '\n'
for input in $inputs; do
  key=$(basename "$input")
  pixels=$(awk '{print $1}' "$tmp/$1.$key")
  printf '| %s | %s |' "$key" "$pixels"
  for c in $codecs; do
    awk '{printf " %.1f |", $3 / ($1 * $2)}' "$tmp/$c.$key"
  done
  if [ $# -ge 2 ]; then
    a=$(awk '{print $3 / ($1 * $2)}' "$tmp/$1.$key")
    b=$(awk '{print $3 / ($1 * $2)}' "$tmp/$2.$key")
    awk -v a="$a" -v b="$b" 'BEGIN {printf " %.2f |", b / a}'
  fi
  printf '\n'
done
