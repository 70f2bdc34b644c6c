#!/bin/sh
# debian_package_test.sh BUILD_DIR VERSION
# Builds the Debian package from the already built programs and checks its name, its file list,
# its control fields, its copyright and changelog, and that lintian finds nothing to complain of
# beyond what the package overrides with a written reason.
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
usr/share/doc/pagolin/changelog.gz
usr/share/doc/pagolin/copyright
usr/share/icons/hicolor/128x128/apps/io.github.pagolin.Pagolin.png
usr/share/icons/hicolor/256x256/apps/io.github.pagolin.Pagolin.png
usr/share/icons/hicolor/48x48/apps/io.github.pagolin.Pagolin.png
usr/share/icons/hicolor/scalable/apps/io.github.pagolin.Pagolin.svg
usr/share/man/man1/pagolin-imaging.1.gz
usr/share/man/man1/pagolin-info.1.gz
usr/share/man/man1/pagolin.1.gz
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

# The package's documentation: the copyright file as written in the repository, whose licence
# text is the project's LICENSE word for word; the changelog's newest entry is this version;
# the metadata's newest release too.
mkdir "$out/root"
dpkg-deb --extract "$deb" "$out/root"
doc="$out/root/usr/share/doc/pagolin"
cmp -s "$doc/copyright" data/debian/copyright || fail "the packaged copyright file is not data/debian/copyright"
# The body of the last "License: Expat" paragraph, its leading blanks and "." lines undone.
awk '/^License: Expat$/ { body = ""; inside = 1; next }
     inside && /^ / { line = substr($0, 2); if (line == ".") line = ""; body = body line "\n"; next }
     { inside = 0 }
     END { printf "%s", body }' data/debian/copyright >"$out/copyright-licence"
sed -n '/^Permission is hereby granted/,$p' LICENSE >"$out/licence"
diff -u "$out/licence" "$out/copyright-licence" >/dev/null ||
  fail "the licence text in data/debian/copyright differs from LICENSE"
grep -q '^Copyright (c) [0-9]* The Pagolin authors$' LICENSE || fail "LICENSE has no copyright line of the Pagolin authors"
top=$(gzip -dc "$doc/changelog.gz" | head -1)
case $top in
  "pagolin ($version) "*) ;;
  *) fail "the changelog's newest entry is '$top', not version $version" ;;
esac
release=$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' \
  "$out/root/usr/share/metainfo/io.github.pagolin.Pagolin.metainfo.xml" | head -1)
[ "$release" = "$version" ] || fail "the metadata's newest release is '$release', not $version"

# The programs are hardened as Debian builds its packages: position-independent, relocations
# read-only and bound at start, the stack protector and fortified libc calls in use, and
# indirect-branch landing pads (-fcf-protection) in the code. The final link cannot carry the
# control-flow property itself while the C start files lack it, so the landing pads are read
# from the code.
for program in pagolin pagolin-imaging pagolin-info; do
  elf="$out/root/usr/bin/$program"
  readelf -hW "$elf" | grep -q 'Type: *DYN' || fail "$program is not position-independent"
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "$program has no read-only relocations (relro)"
  readelf -dW "$elf" | grep -q 'BIND_NOW' || fail "$program does not bind its symbols at start (-z now)"
  symbols=$(readelf -W --dyn-syms "$elf")
  printf '%s\n' "$symbols" | grep -q '__stack_chk_fail' || fail "$program has no stack protector"
  printf '%s\n' "$symbols" | grep -q '__[a-z_]*_chk@' || fail "$program calls no fortified libc function"
  objdump -d --no-show-raw-insn "$elf" | grep -q -m1 endbr64 || fail "$program has no control-flow landing pads"
done

# lintian, with its own overrides from the package: no error and no warning may remain, and each
# override must say why on the comment line above it.
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed (scripts/deps.sh installs it)"
else
  overrides="$out/root/usr/share/lintian/overrides/pagolin"
  if [ -f "$overrides" ]; then
    awk '!/^#/ && NF && prev !~ /^# ?[^ ]/ { print; bad = 1 } { prev = $0 } END { exit bad }' "$overrides" ||
      fail "a lintian override without a reason above it"
  fi
  if ! lintian --fail-on error,warning --display-info --show-overrides "$deb" >"$out/lintian.log" 2>&1; then
    cat "$out/lintian.log"
    fail "lintian found errors or warnings"
  fi
  # Its hardening tags are information only, so they do not fail the run above.
  if grep -q 'hardening-' "$out/lintian.log"; then
    grep 'hardening-' "$out/lintian.log"
    fail "lintian finds the programs not hardened"
  fi
fi

[ $status -eq 0 ] && echo "$(basename "$deb"): $(wc -l <"$out/landed") files; Depends: $depends; lintian clean"
exit $status
