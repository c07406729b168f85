#!/bin/sh
# Instructions per pixel of each codec on a few inputs, counted by
# valgrind --tool=callgrind: a figure that machine noise does not move.
#
#   bench/callgrind.sh PATH/TO/zoq-gif-ipp [INPUT...]
#
# An INPUT is a generated input's name or a .gif file (every image of an
# animation counts). zoq_gif.so is taken from beside the driver, or from
# $ZOQ_MODULE when set (to count another build of the module); the Wuffs
# columns are there when the driver was built with Wuffs. Prints a Markdown
# table; a ratio is the rival's instructions per pixel over ours, so above 1
# means fewer instructions for us.
set -eu
ipp=${1:?usage: callgrind.sh PATH/TO/zoq-gif-ipp [INPUT...]}
shift
here=$(dirname "$0")
inputs=${*:-photo screen noise run codesize2 $here/../tests/corpus/tk-earth.gif $here/corpus/apache-caching_fig1.gif $here/corpus/wx-horse.gif $here/corpus/wx-throbber.gif}
# The driver's usage names the codecs it was built with.
codecs=$("$ipp" 2>&1 | sed -n 's/^codecs: //p' || true)
case " $codecs " in
*" wuffs_lzw__decoder "*) wuffs=1 ;;
*) wuffs=0 ;;
esac
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '| input |'
for c in $codecs; do printf ' %s |' "$c"; done
printf ' decode ÷ giflib | decode ÷ stb |'
[ $wuffs = 1 ] && printf ' decode ÷ Wuffs LZW | decode ÷ Wuffs GIF |'
printf ' encode ÷ giflib |\n|---|'
for c in $codecs; do printf -- '---:|'; done
printf -- '---:|---:|'
[ $wuffs = 1 ] && printf -- '---:|---:|'
printf -- '---:|\n'
for input in $inputs; do
  key=$(basename "$input")
  printf '| %s |' "$key"
  for c in $codecs; do
    out="$tmp/$c.$key.out"
    line=$(valgrind --tool=callgrind --instr-atstart=no \
      --callgrind-out-file="$out" "$ipp" "$c" "$input" 2 \
      ${ZOQ_MODULE:+--module="$ZOQ_MODULE"} 2>"$tmp/log") || {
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
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf " %.2f |", b / a}'; }
  ratio "$(v DECODE_GIF)" "$(v giflib_DGifGetLine)"
  ratio "$(v DECODE_GIF)" "$(v stb_image)"
  if [ $wuffs = 1 ]; then
    ratio "$(v DECODE_GIF)" "$(v wuffs_lzw__decoder)"
    ratio "$(v DECODE_GIF)" "$(v wuffs_gif__decoder)"
  fi
  ratio "$(v ENCODE_GIF)" "$(v giflib_EGifPutLine)"
  printf '\n'
done
