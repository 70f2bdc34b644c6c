#!/bin/sh
# install_tree_test.sh BUILD_DIR PREFIX
# Installs the build into a temporary DESTDIR and checks that exactly the programs and the
# desktop files landed, in the GNUInstallDirs layout, and that what landed works.
set -eu
build=$1
prefix=$2
here=$(dirname "$0")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

DESTDIR="$stage" cmake --install "$build" >/dev/null
root="$stage$prefix"

(cd "$stage" && find . ! -type d | sed 's:^\./::' | sort) >"$stage.landed"
sed "s:^:${prefix#/}/:" <<'LIST' | sort >"$stage.expected"
bin/pagolin
bin/pagolin-imaging
bin/pagolin-info
share/applications/io.github.pagolin.Pagolin.desktop
share/doc/pagolin/changelog.gz
share/doc/pagolin/copyright
share/icons/hicolor/128x128/apps/io.github.pagolin.Pagolin.png
share/icons/hicolor/256x256/apps/io.github.pagolin.Pagolin.png
share/icons/hicolor/48x48/apps/io.github.pagolin.Pagolin.png
share/icons/hicolor/scalable/apps/io.github.pagolin.Pagolin.svg
share/man/man1/pagolin-imaging.1.gz
share/man/man1/pagolin-info.1.gz
share/man/man1/pagolin.1.gz
share/metainfo/io.github.pagolin.Pagolin.metainfo.xml
LIST
if ! diff -u "$stage.expected" "$stage.landed"; then
  fail "the installed files differ from the expected list (- expected, + installed)"
fi
rm -f "$stage.expected" "$stage.landed"

for program in pagolin pagolin-info pagolin-imaging; do
  [ -x "$root/bin/$program" ] || fail "$program is not an executable file"
done
# The installed companion reads the installed 48 px icon the way the viewer would open it,
# through the imaging worker installed beside it.
report=$("$root/bin/pagolin-info" "$root/share/icons/hicolor/48x48/apps/io.github.pagolin.Pagolin.png" 2>&1) ||
  fail "the installed pagolin-info does not run: $report"
case $report in
  *"single image, 48 x 48"*) ;;
  *) fail "the installed pagolin-info reports: $report" ;;
esac

# A PNG's width and height are the big-endian words at bytes 16 and 20 of its header.
for size in 48 128 256; do
  png="$root/share/icons/hicolor/${size}x${size}/apps/io.github.pagolin.Pagolin.png"
  [ -f "$png" ] || continue
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$dims" = "${size}x${size}" ] || fail "icon ${size}x${size} is $dims"
done

sh "$here/validate_desktop_files.sh" "$root/share/applications/io.github.pagolin.Pagolin.desktop" \
  "$root/share/metainfo/io.github.pagolin.Pagolin.metainfo.xml" || status=1

[ $status -eq 0 ] && echo "installed tree as expected under $prefix"
exit $status
