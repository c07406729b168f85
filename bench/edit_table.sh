#!/bin/sh
# zoq-gif encode's edits beside ImageMagick and gifsicle, through the
# command itself, one row per file and edit:
# - crop, rotate, flip and frame lists: the frames of the GIF written
#   against `convert -coalesce` and the same operation, pixel for pixel;
# - resize (half the width): PSNR against `convert -coalesce -resize`
#   (which resamples the sRGB numbers) and against the same in linear light
#   (`-colorspace RGB ... -colorspace sRGB`, as ours resamples), and the
#   size against `gifsicle --resize-width`;
# - --max-size at the size of gifsicle's strongest level (-O3 --lossy=200):
#   whether ours meets it.
# Every GIF written is also read back by Pillow (tests/tool/gif_frames.py)
# and must show zoq-gif's frames.
#
#   bench/edit_table.sh BUILD_DIR FILES...
#
# BUILD_DIR holds zoq-gif and zoq-gif-recode (the bench preset's build).
# Needs ImageMagick's convert, gifsicle and python3-pil.
set -eu
build=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
zoq=$build/zoq-gif
recode=$build/zoq-gif-recode
frames_py=$here/tests/tool/gif_frames.py
python=${PYTHON:-/usr/bin/python3}
convert=${CONVERT:-convert}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

size() { wc -c < "$1" | tr -d ' '; }

# Our frames of $1 into $2/, as PAM.
ours() {
  rm -rf "$2"
  mkdir -p "$2"
  "$zoq" decode "$1" "$2/%05d.pam" --all 2>/dev/null
}

# "same" when Pillow shows $1 as zoq-gif decodes it.
pillow() {
  ours "$1" "$work/p"
  "$python" "$frames_py" pillow "$1" "$work"/p/*.pam > /dev/null 2>&1 &&
    echo same || echo DIFFERS
}

# ours and ImageMagick's options, one pair a line; %F is the last frame.
moves='(none)|
--rotate 90|-rotate 90
--rotate 180|-rotate 180
--rotate 270|-rotate 270
--flip h|-flop
--flip v|-flip
--crop 1,2+7x5|-crop 7x5+1+2 +repage
--crop 1,2+7x5 --rotate 90 --flip v|-crop 7x5+1+2 +repage -rotate 90 -flip
--frames 0|-delete 1--1
--drop 0|-delete 0'

echo "| input | edit | beside convert | Pillow |"
echo "| --- | --- | --- | --- |"
for f in "$@"; do
  n=$("$convert" "$f" -format '%n\n' info: 2>/dev/null | head -1)
  echo "$moves" | while IFS='|' read -r o im; do
    # Dropping the only frame is refused by both.
    [ "$o" = "--drop 0" ] && [ "$n" -lt 2 ] && continue
    [ "$o" = "(none)" ] && o=
    # shellcheck disable=SC2086
    if ! "$zoq" encode "$f" "$work/o.gif" $o 2> "$work/err"; then
      echo "| $(basename "$f") | $o | refused: $(head -c 60 "$work/err") | |"
      continue
    fi
    rm -rf "$work/im"
    mkdir "$work/im"
    # shellcheck disable=SC2086
    "$convert" "$f" -coalesce $im "PAM:$work/im/%05d.pam"
    ours "$work/o.gif" "$work/z"
    r=$("$python" "$frames_py" pams "$work/im" "$work/z" > "$work/cmp" 2>&1 &&
      echo same || echo "DIFFERS: $(sed "s|$work/im|convert|; s|$work/z|ours|" "$work/cmp" | head -c 80)")
    echo "| $(basename "$f") | ${o:-(none)} | $r | $(pillow "$work/o.gif") |"
  done
done | tee "$work/moves"

echo
echo "| input | edit | PSNR vs convert (sRGB) | over grey | vs convert in linear light | over grey | gifsicle vs convert (sRGB) | over grey | bytes | gifsicle --resize-width | ours / gifsicle | Pillow |"
echo "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |"
for f in "$@"; do
  w=$("$convert" "$f[0]" -format %W info:)
  [ "$w" -ge 8 ] || continue
  half=$((w / 2))
  "$zoq" encode "$f" "$work/o.gif" --resize "${half}x" 2>/dev/null
  gifsicle -O2 --resize-width "$half" "$f" > "$work/g.gif" 2>/dev/null
  for cs in srgb linear; do
    rm -rf "$work/im"
    mkdir "$work/im"
    if [ $cs = srgb ]; then
      "$convert" "$f" -coalesce -resize "${half}x" "PAM:$work/im/%05d.pam"
    else
      "$convert" "$f" -coalesce -colorspace RGB -resize "${half}x" \
        -colorspace sRGB "PAM:$work/im/%05d.pam"
    fi
    for g in o g; do
      [ $g = g ] && [ $cs = linear ] && continue
      "$recode" psnr "$work/$g.gif" "$work"/im/*.pam > "$work/$g-$cs" 2>&1 || true
      "$recode" psnr-over-grey "$work/$g.gif" "$work"/im/*.pam > "$work/$g-$cs-grey" 2>&1 || true
    done
  done
  ob=$(size "$work/o.gif")
  gb=$(size "$work/g.gif")
  echo "| $(basename "$f") | --resize ${half}x | $(cat "$work/o-srgb") | $(cat "$work/o-srgb-grey") | $(cat "$work/o-linear") | $(cat "$work/o-linear-grey") | $(cat "$work/g-srgb") | $(cat "$work/g-srgb-grey") | $ob | $gb | $(awk -v a="$ob" -v b="$gb" 'BEGIN { printf "%.3f", a / b }') | $(pillow "$work/o.gif") |"
done | tee "$work/sizes"

echo
echo "| input | gifsicle -O3 --lossy=200 | --max-size that | ours | status | chose | Pillow |"
echo "| --- | ---: | ---: | ---: | --- | --- | --- |"
for f in "$@"; do
  gifsicle -O3 --lossy=200 "$f" > "$work/g.gif" 2>/dev/null
  gb=$(size "$work/g.gif")
  st=0
  "$zoq" encode "$f" "$work/o.gif" --max-size "$gb" 2> "$work/err" || st=$?
  chose=$(grep -o 'chose .*\|wrote the smallest, .*' "$work/err" | head -1 | sed 's/^chose //; s/: [0-9]* bytes$//')
  echo "| $(basename "$f") | $gb | $gb | $(size "$work/o.gif") | $([ $st -eq 0 ] && echo fits || echo "exit $st") | $chose | $(pillow "$work/o.gif") |"
done | tee "$work/budget"

echo
# Files whose frames convert shows otherwise even without an edit are
# counted apart: the edit cannot be held to them.
awk -F'|' '
  $2 ~ /^ [^-i]/ && $3 == " (none) " && $4 != " same " { apart[$2] = 1 }
  $2 ~ /^ [^-i]/ && $3 != " (none) " { row[++n] = $2; res[n] = $4 }
  END {
    for (k = 1; k <= n; k++) {
      if (res[k] ~ /refused/) refused++
      else if (row[k] in apart) away++
      else { held++; if (res[k] == " same ") same++ }
    }
    for (f in apart) files++
    printf "- crop, rotate, flip and frame lists equal to convert -coalesce and the same: %s (%d of %d; %d crops outside the screen refused; %d edits of %d files that convert shows otherwise without an edit counted apart)\n", same == held ? "met" : "NOT met", same, held, refused, away, files
  }' "$work/moves"
awk -F'|' '{ n++; if ($4 + 0 < 35) low++; if ($5 + 0 < 35) lowg++; if ($6 + 0 < 35) low_lin++; if ($7 + 0 < 35) low_ling++; if ($12 + 0 > 1) big++ }
  END {
    printf "- resize at least 35 dB beside convert -resize: %s (%d of %d below; over grey %d below)\n", low ? "NOT met" : "met", low, n, lowg
    printf "- the same beside convert in linear light: %s (%d of %d below; over grey %d below)\n", low_lin ? "NOT met" : "met", low_lin, n, low_ling
    printf "- resize no larger than gifsicle --resize-width: %s (%d of %d larger)\n", big ? "NOT met" : "met", big, n
  }' "$work/sizes"
fits=$(grep -c '| fits |' "$work/budget" || true)
all=$(grep -c '^| [^-i]' "$work/budget" || true)
echo "- --max-size meets gifsicle's strongest level: $([ "$fits" -eq "$all" ] && echo met || echo "NOT met") ($fits of $all)"
pil=$(cat "$work/moves" "$work/sizes" "$work/budget" | grep -c 'DIFFERS |$' || true)
pil_files=$(cat "$work/moves" "$work/sizes" "$work/budget" | grep 'DIFFERS |$' | cut -d'|' -f2 | sort -u | tr -d ' ' | tr '\n' ' ')
echo "- Pillow shows every GIF written as zoq-gif does: $([ "$pil" -eq 0 ] && echo met || echo "NOT met") ($pil differ: $pil_files)"
