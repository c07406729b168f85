#!/bin/sh
# Real GIFs from Debian packages that the repository does not hold, for the
# re-encode table of BENCHMARKS.md: stills and animations, global and
# local tables, interlaced, transparent, each disposal. The packages are
# fetched with apt-get download (about 20 MB) and the files copied into
# DIR under a name that says where they come from.
#
#   bench/gif_corpus.sh DIR
set -eu
dir=$1
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# package  path-in-package  name-in-DIR
files='
gdk-pixbuf-tests usr/libexec/installed-tests/gdk-pixbuf/1_partyanimsm2.gif pixbuf-partyanim.gif
gdk-pixbuf-tests usr/libexec/installed-tests/gdk-pixbuf/aero.gif pixbuf-aero.gif
gdk-pixbuf-tests usr/libexec/installed-tests/gdk-pixbuf/circular-table.gif pixbuf-circular-table.gif
gdk-pixbuf-tests usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite/high-color.gif suite-high-color.gif
gdk-pixbuf-tests usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite/dispose-restore-previous.gif suite-dispose-previous.gif
gdk-pixbuf-tests usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite/dispose-restore-background.gif suite-dispose-background.gif
gdk-pixbuf-tests usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite/dispose-keep.gif suite-dispose-keep.gif
gdk-pixbuf-tests usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite/interlace.gif suite-interlace.gif
gdk-pixbuf-tests usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite/plain-text.gif suite-plain-text.gif
gdk-pixbuf-tests usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite/4095-codes.gif suite-4095-codes.gif
pidgin-themes usr/share/pixmaps/pidgin/emotes/QIP-pidgin/bj.gif qip-bj.gif
pidgin-themes usr/share/pixmaps/pidgin/emotes/QIP-pidgin/ck.gif qip-ck.gif
pidgin-themes usr/share/pixmaps/pidgin/emotes/QIP-pidgin/aq.gif qip-aq.gif
pidgin-themes usr/share/pixmaps/pidgin/emotes/QIP-pidgin/az.gif qip-az.gif
pidgin-themes usr/share/pixmaps/pidgin/emotes/QIP-pidgin/dr.gif qip-dr.gif
pidgin-themes usr/share/pixmaps/pidgin/emotes/QIP-pidgin/af.gif qip-af.gif
pidgin-themes usr/share/pixmaps/pidgin/emotes/QIP-pidgin/ab.gif qip-ab.gif
pidgin-themes usr/share/pixmaps/pidgin/emotes/QIP-pidgin/ao.gif qip-ao.gif
pidgin-themes usr/share/pixmaps/pidgin/emotes/QIP-pidgin/dv.gif qip-dv.gif
pidgin-themes usr/share/pixmaps/pidgin/emotes/maya/yahoo_moneyeyes.gif maya-moneyeyes.gif
wordpress usr/share/wordpress/wp-admin/images/spinner-2x.gif wp-spinner-2x.gif
wordpress usr/share/wordpress/wp-includes/images/wpspin-2x.gif wp-wpspin-2x.gif
wordpress usr/share/wordpress/wp-includes/js/thickbox/loadingAnimation.gif wp-loading.gif
wordpress usr/share/wordpress/wp-includes/js/jcrop/Jcrop.gif wp-jcrop.gif
wordpress usr/share/wordpress/wp-includes/images/smilies/icon_cry.gif wp-icon-cry.gif
libjs-dojo-dijit usr/share/javascript/dijit/themes/a11y/indeterminate_progress.gif dijit-progress.gif
libjs-dojo-dijit usr/share/javascript/dijit/themes/soria/images/progressBarAnim.gif dijit-soria-bar.gif
libjs-dojo-dojox usr/share/javascript/dojox/widget/Loader/icons/loading.gif dojox-loading.gif
deluge-web usr/lib/python3/dist-packages/deluge/ui/web/themes/images/default/shared/large-loading.gif deluge-large-loading.gif
deluge-web usr/lib/python3/dist-packages/deluge/ui/web/themes/images/default/qtip/tip-sprite.gif deluge-tip-sprite.gif
deluge-web usr/lib/python3/dist-packages/deluge/ui/web/themes/images/default/button/btn.gif deluge-btn.gif
tkabber-plugins usr/share/tkabber-plugins/georoster/maps/bwmap4.gif tkabber-bwmap4.gif
tkabber-plugins usr/share/tkabber-plugins/georoster/maps/bwmap2.gif tkabber-bwmap2.gif
tkabber usr/share/tkabber/pixmaps/default/tkabber/tkabber-logo.gif tkabber-logo.gif
apache2-data usr/share/apache2/icons/icon.sheet.gif apache-icon-sheet.gif
apache2-data usr/share/apache2/icons/small/doc.gif apache-small-doc.gif
'
packages=$(echo "$files" | awk 'NF { print $1 }' | sort -u)
(cd "$work" && apt-get download $packages >/dev/null)
for p in $packages; do
  mkdir -p "$work/$p"
  dpkg -x "$work/${p}"_*.deb "$work/$p"
done
echo "$files" | while read -r p path name; do
  [ -n "$p" ] || continue
  cp "$work/$p/$path" "$dir/$name"
done
ls "$dir" | wc -l | sed 's/$/ files/'
