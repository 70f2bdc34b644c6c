#!/bin/sh
# debian_package_test.sh BUILD_DIR VERSION
# Builds the Debian package from the already built programs and checks its name, its file list
# and its control fields.
set -eu
build=$1
version=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

arch=$(dpkg --print-architecture)
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"
  fail "cpack -G DEB failed"
  exit 1
}
deb="$out/pagolin_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
  fail "no $(basename "$deb"); cpack made: $(ls "$out")"
  exit 1
fi

dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's:^\./::' | sort >"$out/landed"
sort >"$out/expected" <<'LIST'
usr/bin/pagolin
usr/bin/pagolin-imaging
usr/bin/pagolin-info
usr/share/applications/io.github.pagolin.Pagolin.desktop
usr/share/icons/hicolor/128x128/apps/io.github.pagolin.Pagolin.png
usr/share/icons/hicolor/256x256/apps/io.github.pagolin.Pagolin.png
usr/share/icons/hicolor/48x48/apps/io.github.pagolin.Pagolin.png
usr/share/icons/hicolor/scalable/apps/io.github.pagolin.Pagolin.svg
usr/share/metainfo/io.github.pagolin.Pagolin.metainfo.xml
LIST
diff -u "$out/expected" "$out/landed" || fail "the package's files differ from the expected list (- expected, + packaged)"

info=$(dpkg-deb --info "$deb")
field() { printf '%s\n' "$info" | sed -n "s/^ $1: //p"; }
[ "$(field Package)" = pagolin ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# dpkg-shlibdeps fills Depends from the libraries the programs link.
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libfreeimage3 libopenjp2-7; do
  printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$library\( \|$\)" ||
    fail "Depends lacks $library: $depends"
done

[ $status -eq 0 ] && echo "$(basename "$deb"): $(wc -l <"$out/landed") files; Depends: $depends"
exit $status
