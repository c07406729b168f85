#!/bin/sh
# Instructions per pixel of each codec on a few inputs, counted by
# valgrind --tool=callgrind: a figure that machine noise does not move.
#
#   bench/callgrind.sh PATH/TO/zoq-gif-ipp [INPUT...]
#
# An INPUT is a generated input's name or a .gif file. zoq_gif.so is taken
# from beside the driver. Prints a Markdown table.
set -eu
ipp=${1:?usage: callgrind.sh PATH/TO/zoq-gif-ipp [INPUT...]}
shift
inputs=${*:-photo screen noise run codesize2}
codecs="DECODE_GIF giflib_DGifGetLine stb_image ENCODE_GIF giflib_EGifPutLine"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '| input |'
for c in $codecs; do printf ' %s |' "$c"; done
printf ' decode ÷ giflib | decode ÷ stb | encode ÷ giflib |\n|---|'
for c in $codecs; do printf -- '---:|'; done
printf -- '---:|---:|---:|\n'
for input in $inputs; do
  key=$(basename "$input")
  printf '| %s |' "$key"
  for c in $codecs; do
    out="$tmp/$c.$key.out"
    line=$(valgrind --tool=callgrind --instr-atstart=no \
      --callgrind-out-file="$out" "$ipp" "$c" "$input" 2 2>"$tmp/log") || {
      cat "$tmp/log" >&2
      exit 1
    }
    pixels=$(echo "$line" | awk '{print $2}')
    iters=$(echo "$line" | awk '{print $4}')
    ir=$(awk '/^totals:/ {print $2; exit}' "$out")
    ipp_value=$(awk -v ir="$ir" -v p="$pixels" -v n="$iters" \
      'BEGIN {printf "%.1f", ir / (p * n)}')
    echo "$ipp_value" >"$tmp/$c.$key.ipp"
    printf ' %s |' "$ipp_value"
  done
  v() { cat "$tmp/$1.$key.ipp"; }
  awk -v a="$(v DECODE_GIF)" -v g="$(v giflib_DGifGetLine)" \
    -v s="$(v stb_image)" -v e="$(v ENCODE_GIF)" -v ge="$(v giflib_EGifPutLine)" \
    'BEGIN {printf " %.2f | %.2f | %.2f |\n", g / a, s / a, ge / e}'
done
