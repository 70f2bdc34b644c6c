#!/bin/sh
# validate_desktop_files.sh DESKTOP_FILE METAINFO_FILE
# Both files must pass their validators without a single complaint, and the screenshot the
# metadata shows must be the one kept in the repository.
set -eu
desktop=$1
metainfo=$2
status=0

for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/deps.sh installs it)"; exit 1; }
done

complaints=$(desktop-file-validate "$desktop" 2>&1) || status=1
if [ -n "$complaints" ]; then
  echo "FAIL: desktop-file-validate $desktop:"
  echo "$complaints"
  status=1
fi

if ! appstreamcli validate --no-net --explain "$metainfo"; then
  echo "FAIL: appstreamcli validate --no-net $metainfo"
  status=1
fi

# The screenshot URL points into the repository's main branch; the file must be here.
urls=$(sed -n 's:.*<image>\(.*\)</image>.*:\1:p' "$metainfo")
[ -n "$urls" ] || { echo "FAIL: $metainfo names no screenshot"; status=1; }
for url in $urls; do
  path=${url#*/main/}
  if [ ! -s "$path" ]; then
    echo "FAIL: screenshot $url: $path is not in the repository"
    status=1
  fi
done

[ $status -eq 0 ] && echo "desktop entry and metainfo valid"
exit $status
