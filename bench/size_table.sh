#!/bin/sh
# The size table of BENCHMARKS.md: zoq-gif encode beside ImageMagick's
# convert and gifsicle -O2 on the corpus animation, the tk pictures and
# photos given on the command line. Each peer's file is shown raw and with
# its image data rewritten at code size 8 through ENCODE_GIF (what the
# module always writes), and whether it kept the input's pixels.
#
#   bench/size_table.sh BUILD_DIR [PHOTO.jpg ...]
#
# BUILD_DIR holds zoq-gif and zoq-gif-recode (the bench preset builds
# both). convert and gifsicle are only needed here, never by the build or
# the tests.
set -eu
build=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
zoq="$build/zoq-gif"
recode="$build/zoq-gif-recode"
convert=${CONVERT:-convert}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

size() { wc -c < "$1" | tr -d ' '; }
# "yes", or the PSNR of the colours when they differ.
kept() {
  r=$("$recode" compare "$1" "$2" || true)
  case $r in
    same) echo yes ;;
    *psnr*) echo "no ($(echo "$r" | sed 's/.*psnr \([0-9.]*\).*/\1/') dB)" ;;
    *) echo "no" ;;
  esac
}
psnr() {
  r=$("$recode" compare "$1" "$2" || true)
  case $r in
    same) echo "exact" ;;
    *) echo "$r" | sed 's/.*psnr \([0-9.]*\).*/\1/' ;;
  esac
}
# ours, then the peer raw and at code size 8, and whether it kept pixels.
row() {
  name=$1 ref=$2 ours=$3
  shift 3
  line="| $name | $(size "$ours") |"
  for peer in "$@"; do
    if [ "$peer" = - ]; then
      line="$line n/a | n/a | n/a |"
      continue
    fi
    "$recode" recode "$peer" "$peer.8.gif"
    line="$line $(size "$peer") | $(size "$peer.8.gif") | $(kept "$ref" "$peer") |"
  done
  echo "$line"
}

echo "| input | ours | convert | convert, code size 8 | convert kept pixels | gifsicle -O2 | gifsicle -O2, code size 8 | gifsicle kept pixels |"
echo "| --- | ---: | ---: | ---: | --- | ---: | ---: | --- |"

# The animation, re-encoded as a GIF, and from its frames as PNGs.
anim="$here/tests/corpus/colorbox-loading.gif"
"$zoq" encode "$anim" "$work/a-ours.gif"
"$convert" "$anim" "$work/a-im.gif"
gifsicle -O2 "$anim" > "$work/a-gs.gif"
row "colorbox-loading.gif (31 frames)" "$anim" "$work/a-ours.gif" \
  "$work/a-im.gif" "$work/a-gs.gif"
"$zoq" decode "$anim" "$work/f-%03d.png" --all
delays=$("$zoq" info "$anim" | sed -n 's/.*delay \([0-9.]*\) s.*/\1/p' |
  awk '{printf "%s%d", (NR > 1 ? "," : ""), $1 * 100 + 0.5}')
"$zoq" encode "$work"/f-*.png "$work/p-ours.gif" --delay "$delays"
"$convert" -dispose background -delay 5 "$work"/f-*.png "$work/p-im.gif"
row "the same as 31 PNG frames" "$anim" "$work/p-ours.gif" "$work/p-im.gif" -

# Pictures of at most 256 colours, given as PNG (gifsicle takes the GIF).
for gif in "$here"/tests/corpus/tk-*.gif; do
  n=$(basename "$gif" .gif)
  "$zoq" decode "$gif" "$work/$n.png"
  "$zoq" encode "$work/$n.png" "$work/$n-ours.gif"
  "$convert" "$work/$n.png" "$work/$n-im.gif"
  gifsicle -O2 "$gif" > "$work/$n-gs.gif"
  row "$n (PNG)" "$gif" "$work/$n-ours.gif" "$work/$n-im.gif" "$work/$n-gs.gif"
done

# Photos, reduced to 256 colours; PSNR against the decoded JPEG.
if [ $# -gt 0 ]; then
  echo
  echo "| photo | ours | ours PSNR | convert | convert, code size 8 | convert PSNR |"
  echo "| --- | ---: | ---: | ---: | ---: | ---: |"
  for photo in "$@"; do
    n=$(basename "$photo")
    "$zoq" encode "$photo" "$work/ph-ours.gif" 2>/dev/null
    "$convert" "$photo" -colors 256 "$work/ph-im.gif"
    "$recode" recode "$work/ph-im.gif" "$work/ph-im8.gif"
    echo "| $n | $(size "$work/ph-ours.gif") | $(psnr "$photo" "$work/ph-ours.gif") |" \
      "$(size "$work/ph-im.gif") | $(size "$work/ph-im8.gif") |" \
      "$(psnr "$photo" "$work/ph-im.gif") |"
  done
fi
