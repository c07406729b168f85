#!/bin/sh
# The --lossy table: size and PSNR (against the frames before any loss: the
# pictures given to zoq-gif) of the lossy planner beside gifsicle -O3
# --lossy, on photos from Debian's mate-backgrounds and a photographic pan
# made of one of them.
#
#   bench/lossy_table.sh BUILD_DIR [GIF...]
#
# BUILD_DIR holds zoq-gif and zoq-gif-recode (the bench preset's build).
# Each input is first encoded by zoq-gif without loss; gifsicle then starts
# from that GIF. "ours" is `zoq-gif encode THAT.gif --lossy N`, a re-encode
# of the GIF alone (aiming at its own estimate of the pictures before
# colour reduction); "ours, aimed" is `zoq-gif encode PICTURES --lossy N`,
# which aims at the pictures themselves. GIF arguments (real animations)
# are re-encoded as they are, against their own frames. The goal lines
# compare sizes at equal PSNR: for each gifsicle level, our size at its
# PSNR, interpolated (in log size) between our two nearest levels (or, past
# our strongest level, that level's, whose PSNR is higher).
# Needs gifsicle and ImageMagick's convert (Debian's gifsicle and
# imagemagick), and apt-get download for the photos.
set -eu
build=$1
shift
gifs="$*"
zoq=$build/zoq-gif
recode=$build/zoq-gif-recode
convert=${CONVERT:-convert}
ours_levels="5 10 20 30 40 60 80 120 160 200"
gs_levels="20 40 80 120 200"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && apt-get download -qq mate-backgrounds 2>/dev/null &&
  dpkg-deb -x ./mate-backgrounds_*.deb pkgs)
nature=$work/pkgs/usr/share/backgrounds/mate/nature

size() { wc -c < "$1" | tr -d ' '; }

# Stills: three photos at 640 wide; the pan: 24 frames of 480x270 moving
# across a fourth.
for n in FreshFlower GreenMeadow Dune; do
  "$convert" "$nature/$n.jpg" -resize 640x "$work/$n.png"
done
"$convert" "$nature/LadyBird.jpg" -resize 960x "$work/src-pan.png"
i=0
while [ $i -lt 24 ]; do
  f=$(printf '%s/pan-%02d.png' "$work" $i)
  "$convert" "$work/src-pan.png" -crop "480x270+$((i * 20))+$((i * 6))" \
    +repage "$f"
  i=$((i + 1))
done

points=$work/points
: > "$points"
run() {
  name=$1
  shift
  "$zoq" encode "$@" "$work/$name.gif" 2>/dev/null
  base=$(size "$work/$name.gif")
  base_psnr=$("$recode" psnr "$work/$name.gif" "$@")
  echo "$name lossless 0 $base $base_psnr" >> "$points"
  for n in $ours_levels; do
    "$zoq" encode "$work/$name.gif" "$work/o.gif" --lossy "$n" 2>/dev/null
    echo "$name ours $n $(size "$work/o.gif") $("$recode" psnr "$work/o.gif" "$@")" >> "$points"
    "$zoq" encode "$@" "$work/o.gif" --lossy "$n" 2>/dev/null
    echo "$name aimed $n $(size "$work/o.gif") $("$recode" psnr "$work/o.gif" "$@")" >> "$points"
  done
  for n in $gs_levels; do
    gifsicle -O3 --lossy="$n" "$work/$name.gif" > "$work/g.gif"
    echo "$name gifsicle $n $(size "$work/g.gif") $("$recode" psnr "$work/g.gif" "$@")" >> "$points"
  done
}
for n in FreshFlower GreenMeadow Dune; do run "$n" "$work/$n.png"; done
run pan "$work"/pan-*.png

# Real animations (GIF_DIR, e.g. from bench/gif_corpus.sh): the frames
# before any loss are the input's own, so there is only a re-encode.
run_gif() {
  name=$(basename "$1" .gif)
  "$zoq" encode "$1" "$work/$name.gif" 2>/dev/null
  echo "$name lossless 0 $(size "$work/$name.gif") $("$recode" psnr "$work/$name.gif" "$1")" >> "$points"
  for n in $ours_levels; do
    "$zoq" encode "$1" "$work/o.gif" --lossy "$n" 2>/dev/null
    echo "$name ours $n $(size "$work/o.gif") $("$recode" psnr "$work/o.gif" "$1")" >> "$points"
  done
  for n in $gs_levels; do
    gifsicle -O3 --lossy="$n" "$1" > "$work/g.gif"
    echo "$name gifsicle $n $(size "$work/g.gif") $("$recode" psnr "$work/g.gif" "$1")" >> "$points"
  done
}
for g in $gifs; do run_gif "$g"; done

awk '
  { name[NR] = $1; kind[NR] = $2; level[NR] = $3; bytes[NR] = $4; db[NR] = $5 }
  $2 == "lossless" { base[$1] = $4; base_db[$1] = $5; order[++files] = $1 }
  # Our size at `want` dB on curve k (ours or aimed) of file f, or 0.
  function at(f, k, want,   i, j, lo, hi, t) {
    lo = 0; hi = 0
    for (i = 1; i <= NR; i++) {
      if (name[i] != f || kind[i] != k) continue
      if (db[i] <= want && (lo == 0 || db[i] > db[lo])) lo = i
      if (db[i] >= want && (hi == 0 || db[i] < db[hi])) hi = i
    }
    # Every level of ours is above that PSNR: the size of the nearest
    # bounds ours there from above.
    if (lo == 0 && hi != 0) return bytes[hi]
    if (hi == 0) return 0
    if (db[hi] == db[lo]) return bytes[lo]
    t = (want - db[lo]) / (db[hi] - db[lo])
    return exp(log(bytes[lo]) + t * (log(bytes[hi]) - log(bytes[lo])))
  }
  END {
    print "| input | lossless | level | ours | ours PSNR | ours, aimed | aimed PSNR | gifsicle | gifsicle PSNR |"
    print "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
    for (x = 1; x <= files; x++) {
      f = order[x]
      first = 1
      for (i = 1; i <= NR; i++) {
        if (name[i] != f || kind[i] != "ours") continue
        lv = level[i]
        a = ""; g = ""
        for (j = 1; j <= NR; j++) {
          if (name[j] != f || level[j] != lv) continue
          if (kind[j] == "aimed") a = bytes[j] " | " db[j]
          if (kind[j] == "gifsicle") g = bytes[j] " | " db[j]
        }
        if (g == "") g = " | "
        if (a == "") a = " | "
        printf "| %s | %s | %s | %s | %s | %s | %s |\n", first ? f : "",
          first ? base[f] " (" base_db[f] " dB)" : "", lv, bytes[i], db[i], a, g
        first = 0
      }
    }
    print ""
    print "Size at gifsicle'"'"'s PSNR, ours / gifsicle (goal: at most 0.9):"
    print ""
    print "| input | gifsicle level | gifsicle PSNR | ours / gifsicle | ours, aimed / gifsicle |"
    print "| --- | ---: | ---: | ---: | ---: |"
    worst = 0; worst_a = 0
    for (i = 1; i <= NR; i++) {
      if (kind[i] != "gifsicle") continue
      o = at(name[i], "ours", db[i]); a = at(name[i], "aimed", db[i])
      ro = o ? sprintf("%.3f", o / bytes[i]) : "-"
      ra = a ? sprintf("%.3f", a / bytes[i]) : "-"
      if (o && o / bytes[i] > worst) worst = o / bytes[i]
      if (a && a / bytes[i] > worst_a) worst_a = a / bytes[i]
      printf "| %s | %s | %s | %s | %s |\n", name[i], level[i], db[i], ro, ra
    }
    print ""
    printf "- at most 0.9 times gifsicle at its PSNR, from the GIF alone: %s (largest %.3f)\n", worst <= 0.9 ? "met" : "NOT met", worst
    printf "- the same, aimed at the pictures: %s (largest %.3f)\n", worst_a <= 0.9 ? "met" : "NOT met", worst_a
    for (x = 1; x <= files; x++) {
      f = order[x]
      for (i = 1; i <= NR; i++)
        if (name[i] == f && level[i] == 80 && (kind[i] == "ours" || kind[i] == "aimed"))
          printf "- --lossy 80 on %s (%s): %.0f %% smaller than lossless at %s dB: %s\n", f,
            kind[i], 100 * (1 - bytes[i] / base[f]), db[i],
            (bytes[i] <= 0.7 * base[f] && db[i] >= 30) ? "met" : "NOT met"
    }
  }' "$points"
