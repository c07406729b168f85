#!/bin/sh
# Geometry beside ImageMagick: crop, rotate and flip of the composited
# frames must equal `convert -coalesce` followed by the same operation, pixel
# for pixel; resizing is given as PSNR against `convert -coalesce -resize`
# (which resamples the sRGB numbers) and against the same in linear light
# (`-colorspace RGB -resize ... -colorspace sRGB`), as ours does.
#
#   bench/geometry_table.sh BUILD_DIR [FILES...]
#
# BUILD_DIR holds zoq-gif-recode (the bench preset's build); FILES default
# to the test corpus. Needs ImageMagick's convert (Debian's imagemagick).
set -eu
build=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || set -- "$here"/tests/corpus/*.gif
recode=$build/zoq-gif-recode
convert=${CONVERT:-convert}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ours and ImageMagick's options, one pair a line.
moves='--rotate 90|-rotate 90
--rotate 180|-rotate 180
--rotate 270|-rotate 270
--flip h|-flop
--flip v|-flip
--crop 1,2+7x5|-crop 7x5+1+2 +repage
--crop 1,2+7x5 --rotate 90 --flip v|-crop 7x5+1+2 +repage -rotate 90 -flip'

compare() {  # file, ours, ImageMagick's
  rm -f "$work"/f-*.pam
  # shellcheck disable=SC2086
  "$convert" "$1" -coalesce $3 "$work/f-%04d.pam"
  # shellcheck disable=SC2086
  "$recode" geometry "$1" $2 -- "$work"/f-*.pam
}

echo "| input | operation | beside convert |"
echo "| --- | --- | --- |"
bad=0
total=0
for f in "$@"; do
  echo "$moves" | while IFS='|' read -r ours im; do
    r=$(compare "$f" "$ours" "$im" 2>&1 | tr '\n' ' ' || true)
    echo "| $(basename "$f") | $ours | $r |"
  done
done | tee "$work/moves"
# A crop outside a small screen is refused by both.
total=$(grep -c '^| [^-i]' "$work/moves" || true)
refused=$(grep -c 'reaches outside' "$work/moves" || true)
bad=$(grep '^| [^-i]' "$work/moves" | grep -v '| same' | grep -vc 'reaches outside' || true)

echo
echo "| input | operation | PSNR beside convert (sRGB) | beside convert in linear light |"
echo "| --- | --- | ---: | ---: |"
for f in "$@"; do
  # Half and twice the width, and a fit into a quarter of the area.
  w=$("$convert" "$f[0]" -format %w info:)
  h=$("$convert" "$f[0]" -format %h info:)
  [ "$w" -ge 4 ] && [ "$h" -ge 4 ] || continue
  printf '%s\n' "--resize $((w / 2))x|-resize $((w / 2))x" \
    "--resize $((w * 2))x|-resize $((w * 2))x" \
    "--resize-fit $((w / 2))x$((h / 2))|-resize $((w / 2))x$((h / 2))>" |
    while IFS='|' read -r ours im; do
      a=$(compare "$f" "$ours" "$im" 2>&1 | sed 's/.*PSNR \([0-9.]*\).*/\1/')
      lin="-colorspace RGB $im -colorspace sRGB"
      b=$(compare "$f" "$ours" "$lin" 2>&1 | sed 's/.*PSNR \([0-9.]*\).*/\1/')
      echo "| $(basename "$f") | $ours | $a | $b |"
    done
done | tee "$work/sizes"
echo
echo "- crop, rotate and flip equal to convert -coalesce and the same operation: $([ "$bad" -eq 0 ] && echo met || echo "NOT met") ($((total - bad - refused)) of $((total - refused)); $refused crops outside the screen refused by both)"
awk -F'|' '{ n++; if ($4 !~ /same/ && $4 + 0 < 35) low++; if ($5 !~ /same/ && $5 + 0 < 35) low_lin++ }
  END {
    printf "- resize at least 35 dB beside convert -resize: %s (%d of %d below)\n", low ? "NOT met" : "met", low, n
    printf "- the same beside convert in linear light: %s (%d of %d below)\n", low_lin ? "NOT met" : "met", low_lin, n
  }' "$work/sizes"
