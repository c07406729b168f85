#!/bin/sh
# The re-encode table of BENCHMARKS.md: zoq-gif encode IN.gif OUT.gif beside
# gifsicle -O2 on every GIF of the folders given, with the output's size
# against the input's and gifsicle's, whether the output shows the input's
# frames (zoq-gif's decode of each), whether ImageMagick (coalesced) and
# Pillow show the output as zoq-gif decodes it, and whether ImageMagick
# shows the input as zoq-gif decodes it (where it does not, the decoders
# differ on the input itself). The last lines give the geometric means and the files whose
# output is larger than their input.
#
#   bench/reencode_table.sh BUILD_DIR DIR...
#
# bench/gif_corpus.sh fetches a folder of real GIFs. gifsicle, ImageMagick
# (convert) and Pillow (python3-pil) are only needed here; CONVERT and
# PYTHON name other ones than those on PATH.
set -eu
build=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
zoq="$build/zoq-gif"
convert=${CONVERT:-convert}
python=${PYTHON:-python3}
frames="$here/tests/tool/gif_frames.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ratios="$work/ratios"
: > "$ratios"

size() { wc -c < "$1" | tr -d ' '; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# "yes" when the two folders hold the same frames, else why not.
same() {
  if r=$("$python" "$frames" "$@" 2>&1); then
    echo yes
  else
    echo "no: $r" | head -1 | sed "s|$work/||g"
  fi
}

echo "| file | frames | input | zoq-gif | gifsicle -O2 | zoq/input | zoq/gifsicle | frames kept | output in ImageMagick | output in Pillow | input in ImageMagick |"
echo "|---|---:|---:|---:|---:|---:|---:|---|---|---|---|"
for d in "$@"; do
  for f in "$d"/*.gif; do
    name=$(basename "$f")
    rm -rf "$work/in" "$work/ours-in" "$work/out" "$work/magick-out"
    mkdir -p "$work/in" "$work/ours-in" "$work/out" "$work/magick-out"
    ours="$work/ours.gif" theirs="$work/gifsicle.gif"
    if ! "$zoq" encode "$f" "$ours" 2>"$work/err"; then
      echo "| $name | | $(size "$f") | failed: $(head -1 "$work/err") | | | | | | | |"
      continue
    fi
    gifsicle -O2 "$f" -o "$theirs" 2>/dev/null || cp "$f" "$theirs"
    n=$("$zoq" info "$f" | tail -1 | sed 's/ image.*//')
    "$convert" "$f" -coalesce "$work/in/f-%05d.pam"
    "$convert" "$ours" -coalesce "$work/magick-out/f-%05d.pam"
    "$zoq" decode "$f" "$work/ours-in/f-%05d.pam" --all 2>/dev/null || true
    "$zoq" decode "$ours" "$work/out/f-%05d.pam" --all 2>/dev/null || true
    kept=$(same pams "$work/ours-in" "$work/out")
    magick=$(same pams "$work/magick-out" "$work/out")
    magick_in=$(same pams "$work/in" "$work/ours-in")
    pillow=$(same pillow "$ours" "$work/out"/*.pam)
    i=$(size "$f") o=$(size "$ours") g=$(size "$theirs")
    kind=still
    [ "$n" -gt 1 ] && kind=anim
    echo "$kind $o $i $g" >> "$ratios"
    echo "| $name | $n | $i | $o | $g | $(ratio "$o" "$i") | $(ratio "$o" "$g") | $kept | $magick | $pillow | $magick_in |"
  done
done
echo
awk '{
  n[$1]++; li[$1] += log($2 / $3); lg[$1] += log($2 / $4)
  if ($2 > $3) larger++
} END {
  for (k in n)
    printf "%s: %d files, geometric mean zoq/input %.3f, zoq/gifsicle -O2 %.3f\n",
      k, n[k], exp(li[k] / n[k]), exp(lg[k] / n[k])
  printf "outputs larger than their input: %d\n", larger + 0
}' "$ratios"
