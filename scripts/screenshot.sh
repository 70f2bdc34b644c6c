#!/usr/bin/env bash
# Takes the screenshot shown in the README and in the AppStream metadata: starts the viewer on a
# virtual X display (Xvfb), opens a four-page TIFF from the test data through the Load button and
# its file dialog, and saves the main window as a PNG (data/screenshots/main-window.png unless a
# path is given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sample=$root/tests/data/tiff/pdfwriter-multipage.tif

if [ "${1:-}" != --on-display ]; then
  out=$(realpath -m "${1:-$root/data/screenshots/main-window.png}")
  "$root/scripts/deps.sh" xvfb xauth xdotool imagemagick
  "$root/scripts/build.sh" --target pagolin
  mkdir -p "$(dirname "$out")"
  exec xvfb-run -a -s '-screen 0 1280x800x24' "$0" --on-display "$out"
fi

# On the virtual display, which has no window manager: the window stands where the program puts it.
out=$2
env -u QT_QPA_PLATFORM "$root/build/bin/pagolin" &
viewer=$!
trap 'kill $viewer 2>/dev/null || true' EXIT
window=$(timeout 30 xdotool search --sync --onlyvisible --pid $viewer --name '^Pagolin' | head -1)
sleep 1
# "Загрузить" is the toolbar's first button.
xdotool mousemove --window "$window" 30 12 click 1
dialog=$(timeout 30 bash -c "until xdotool search --onlyvisible --pid $viewer --name . | grep -vx '$window'; do sleep 0.2; done" | head -1)
xdotool windowfocus --sync "$dialog"
xdotool type --delay 10 "$sample"
xdotool key Return
timeout 30 bash -c "while xdotool search --onlyvisible --pid $viewer --name . | grep -qvx '$window'; do sleep 0.2; done"
sleep 1
import -window "$window" -strip "$out"
echo "screenshot: $out"
