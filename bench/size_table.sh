#!/bin/sh
# The size table of BENCHMARKS.md: zoq-gif encode beside ImageMagick's
# convert and gifsicle -O2 on the corpus animations, the tk pictures and
# photos given on the command line. Each peer's file is shown raw and with
# its image data rewritten at code size 8 through ENCODE_GIF (what the
# module always writes), and whether it kept the input's pixels. Photos
# are reduced by both zoq-gif and convert to the same number of colours
# and compared by PSNR against the decoded JPEG. The last lines say for
# each goal whether it was met.
#
#   bench/size_table.sh BUILD_DIR [PHOTO.jpg ...]
#
# Without photos it takes the four of the table in BENCHMARKS.md from
# their Debian packages (apt-get download, about 55 MB).
# BUILD_DIR holds zoq-gif and zoq-gif-recode (the bench preset builds
# both). convert and gifsicle are only needed here, never by the build or
# the tests; CONVERT names another convert than the one on PATH.
set -eu
build=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
zoq="$build/zoq-gif"
recode="$build/zoq-gif-recode"
convert=${CONVERT:-convert}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One line per goal check: "anim OURS GIFSICLE8", "still OURS IM8",
# "psnr COLOURS OURS IM".
goals="$work/goals"
: > "$goals"

size() { wc -c < "$1" | tr -d ' '; }
# "yes", or "no" with the PSNR of the colours when they differ.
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
    same) echo 99 ;;
    *psnr*) echo "$r" | sed 's/.*psnr \([0-9.]*\).*/\1/' ;;
    *) echo 0 ;;
  esac
}
# ours, then for each peer its raw size, its size at code size 8 and
# whether it kept the pixels ("-" for a peer not run). The sizes at code
# size 8 are left in $peer8_1 and $peer8_2.
row() {
  name=$1 ref=$2 ours=$3
  shift 3
  line="| $name | $(size "$ours") |"
  k=0
  for peer in "$@"; do
    k=$((k + 1))
    if [ "$peer" = - ]; then
      line="$line n/a | n/a | n/a |"
      eval "peer8_$k=-"
      continue
    fi
    "$recode" recode "$peer" "$peer.8.gif"
    s8=$(size "$peer.8.gif")
    eval "peer8_$k=$s8"
    line="$line $(size "$peer") | $s8 | $(kept "$ref" "$peer") |"
  done
  echo "$line"
}

echo "| input | ours | convert | convert, code size 8 | convert kept pixels | gifsicle -O2 | gifsicle -O2, code size 8 | gifsicle kept pixels |"
echo "| --- | ---: | ---: | ---: | --- | ---: | ---: | --- |"

# Animations, each re-encoded as a GIF.
for anim in "$here/tests/corpus/colorbox-loading.gif" \
  "$here/bench/corpus/wx-throbber.gif" "$here/bench/corpus/perltk-anim.gif"; do
  n=$(basename "$anim" .gif)
  frames=$("$zoq" info "$anim" | grep -c ' image [0-9]*: ' || true)
  "$zoq" encode "$anim" "$work/$n-ours.gif"
  "$convert" "$anim" "$work/$n-im.gif"
  gifsicle -O2 "$anim" > "$work/$n-gs.gif"
  row "$n.gif (animation, $frames images)" "$anim" "$work/$n-ours.gif" \
    "$work/$n-im.gif" "$work/$n-gs.gif"
  echo "anim $(size "$work/$n-ours.gif") $peer8_2" >> "$goals"
done

# The first animation again, from its composited frames as PNGs.
anim="$here/tests/corpus/colorbox-loading.gif"
"$zoq" decode "$anim" "$work/f-%03d.png" --all
delays=$("$zoq" info "$anim" | sed -n 's/.*delay \([0-9.]*\) s.*/\1/p' |
  awk '{printf "%s%d", (NR > 1 ? "," : ""), $1 * 100 + 0.5}')
"$zoq" encode "$work"/f-*.png "$work/p-ours.gif" --delay "$delays"
"$convert" -dispose background -delay 5 "$work"/f-*.png "$work/p-im.gif"
row "colorbox-loading as PNG frames" "$anim" "$work/p-ours.gif" \
  "$work/p-im.gif" -

# Pictures of at most 256 colours, given as PNG (gifsicle takes the GIF).
for gif in "$here"/tests/corpus/tk-*.gif; do
  n=$(basename "$gif" .gif)
  "$zoq" decode "$gif" "$work/$n.png"
  "$zoq" encode "$work/$n.png" "$work/$n-ours.gif"
  "$convert" "$work/$n.png" "$work/$n-im.gif"
  gifsicle -O2 "$gif" > "$work/$n-gs.gif"
  row "$n (PNG)" "$gif" "$work/$n-ours.gif" "$work/$n-im.gif" "$work/$n-gs.gif"
  echo "still $(size "$work/$n-ours.gif") $peer8_1" >> "$goals"
done

if [ $# -eq 0 ] && command -v apt-get > /dev/null; then
  (cd "$work" && apt-get download -qq mate-backgrounds imagemagick-6-doc \
    2> /dev/null && for deb in ./*.deb; do dpkg-deb -x "$deb" pkgs; done)
  set -- "$work"/pkgs/usr/share/doc/imagemagick-6-common/html/images/bluebells_darker.jpg
  for n in FreshFlower GreenMeadow Dune; do
    set -- "$@" "$work/pkgs/usr/share/backgrounds/mate/nature/$n.jpg"
  done
fi

# Photos, reduced by both to the same number of colours; PSNR against the
# decoded JPEG.
if [ $# -gt 0 ]; then
  echo
  echo "| photo | colours | ours | ours PSNR (dB) | convert | convert, code size 8 | convert PSNR (dB) |"
  echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
  for photo in "$@"; do
    n=$(basename "$photo")
    for colours in 256 64; do
      "$zoq" encode "$photo" "$work/ph-ours.gif" --colors "$colours" 2>/dev/null
      "$convert" "$photo" -colors "$colours" "$work/ph-im.gif"
      "$recode" recode "$work/ph-im.gif" "$work/ph-im8.gif"
      ours=$(psnr "$photo" "$work/ph-ours.gif")
      im=$(psnr "$photo" "$work/ph-im.gif")
      echo "| $n | $colours | $(size "$work/ph-ours.gif") | $ours |" \
        "$(size "$work/ph-im.gif") | $(size "$work/ph-im8.gif") | $im |"
      echo "psnr $colours $ours $im" >> "$goals"
    done
  done
fi

echo
awk '
  function verdict(ok) { return ok ? "met" : "not met" }
  $1 == "anim" { na++; r = $2 / $3; if (r > worst_a) worst_a = r; if (r > 1.10) bad_a++ }
  $1 == "still" { ns++; if ($2 > $3) bad_s++; d = $2 - $3; if (ns == 1 || d > worst_s) worst_s = d }
  $1 == "psnr" { np++; d = $3 - $4; if (np == 1 || d < least) least = d; if (d < 0) bad_p++
                 if ($2 == 256) { n256++; if (n256 == 1 || $3 < low) low = $3; if ($3 < 30) bad_30++ } }
  END {
    printf "- re-encoded animations within 10 %% of gifsicle -O2 at code size 8: %s (%d files; largest ours / theirs %.3f)\n", verdict(bad_a == 0), na, worst_a
    printf "- pictures of at most 256 colours no larger than convert at code size 8: %s (%d files; largest ours - theirs %d bytes)\n", verdict(bad_s == 0), ns, worst_s
    if (np > 0) {
      printf "- reduced photos at least convert'"'"'s PSNR at the same colour count: %s (%d reductions; smallest ours - theirs %.2f dB)\n", verdict(bad_p == 0), np, least
      printf "- reduced photos at least 30 dB at 256 colours: %s (%d photos; lowest %.2f dB)\n", verdict(bad_30 == 0), n256, low
    }
  }' "$goals"
