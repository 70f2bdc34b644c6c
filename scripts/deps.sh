#!/usr/bin/env bash
# Installs whatever the build and the tests need and is missing, and any further Debian packages
# named as arguments. Prints nothing when all is present.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-svg-dev qt6-translations-l10n
  libfreeimage-dev libopenjp2-7-dev libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libgif-dev
  libemf2svg-dev libuemf-dev
  liblcms2-dev imagemagick
  fonts-dejavu-core
  desktop-file-utils appstream dpkg-dev lintian man-db groff-base
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
