#!/usr/bin/env bash
# pagolin-info --gif --render and --play: the Netpbm files they write, their pixels, the lines
# they print, and how they end. Run from the repository root: pagolin_info_gif_render_test.sh TOOL
set -euo pipefail

tool=${1:?usage: pagolin_info_gif_render_test.sh PAGOLIN_INFO}
data=tests/data/gif
redblue=$data/wuffs-animated-red-blue.gif
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Reads the files exactly as the tool writes them: "P6\nW H\n255\n" + RGB rows, or "P4\nW H\n"
# + rows of whole bytes, and nothing after the last row.
cat >"$tmp/netpbm.py" <<'PY'
import re, sys

def read(path):
    data = open(path, 'rb').read()
    m = re.match(rb'P6\n(\d+) (\d+)\n255\n', data) or re.match(rb'P4\n(\d+) (\d+)\n', data)
    if not m:
        sys.exit(f'{path}: no binary PPM or PBM header')
    w, h = int(m[1]), int(m[2])
    kind = data[:2].decode()
    body = data[m.end():]
    if len(body) != (3 * w if kind == 'P6' else (w + 7) // 8) * h:
        sys.exit(f'{path}: {len(body)} bytes of pixels for {kind} {w} x {h}')
    return kind, w, h, body

def masked(mask, w, x, y):
    return mask is not None and (mask[3][y * ((w + 7) // 8) + x // 8] >> (7 - x % 8)) & 1

def expect_composition(under, frame_path, mask_path, left, top, actual_path):
    """actual = the frame at (left, top) over under, except where its mask is set."""
    _, fw, fh, frame = read(frame_path)
    mask = None if mask_path == '-' else read(mask_path)
    _, sw, sh, actual = read(actual_path)
    if under.startswith('colour:'):
        rgb = bytes.fromhex(under[7:])
        screen = bytearray(rgb * (sw * sh))
    else:
        _, uw, uh, base = read(under)
        if (uw, uh) != (sw, sh):
            sys.exit(f'{under} is {uw} x {uh}, {actual_path} {sw} x {sh}')
        screen = bytearray(base)
    for y in range(fh):
        for x in range(fw):
            if not masked(mask, fw, x, y):
                s, f = 3 * ((top + y) * sw + left + x), 3 * (y * fw + x)
                screen[s:s + 3] = frame[f:f + 3]
    if bytes(screen) != actual:
        sys.exit(f'{actual_path} is not {frame_path} at ({left}, {top}) over {under}')

command, args = sys.argv[1], sys.argv[2:]
if command == 'size':
    kind, w, h, _ = read(args[0])
    print(kind, w, h)
elif command == 'web-colours':
    # Whether every channel is a step of the 216-colour web palette (0, 51, ... 255).
    print('yes' if all(v % 51 == 0 for v in read(args[0])[3]) else 'no')
elif command == 'composition':
    expect_composition(args[0], args[1], args[2], int(args[3]), int(args[4]), args[5])
PY
netpbm() { python3 "$tmp/netpbm.py" "$@"; }

# ---- --render -----------------------------------------------------------------------------------

out=$("$tool" --gif --render "$tmp/plain" "$redblue") || fail "--render exited $?"
# frame  size        mask (frame 0 has no transparency; 1 to 3 have transparent pixels)
while read -r frame w h mask; do
    [[ $(netpbm size "$tmp/plain/frame-$frame.ppm") == "P6 $w $h" ]] || fail "frame-$frame.ppm is not P6 $w x $h"
    if [[ $mask == yes ]]; then
        [[ $(netpbm size "$tmp/plain/mask-$frame.pbm") == "P4 $w $h" ]] || fail "mask-$frame.pbm is not P4 $w x $h"
    else
        [[ ! -e $tmp/plain/mask-$frame.pbm ]] || fail "mask-$frame.pbm written for an opaque frame"
    fi
done <<'TABLE'
0 64 48 no
1 37 9 yes
2 49 40 yes
3 49 40 yes
TABLE
[[ ! -e $tmp/plain/frame-4.ppm ]] || fail "a frame-4.ppm for a file of 4 frames"
[[ $(netpbm size "$tmp/plain/screen.ppm") == "P6 64 48" ]] || fail "screen.ppm is not 64 x 48"
# Frame 0 covers the logical screen, so the screen bitmap is that frame.
cmp -s "$tmp/plain/screen.ppm" "$tmp/plain/frame-0.ppm" || fail "screen.ppm differs from frame-0.ppm"
grep -q "frame 1: frame-1.ppm (37 x 9), mask-1.pbm" <<<"$out" || fail "--render did not list frame 1: $out"

"$tool" --gif --render "$tmp/dithered" --dither "$redblue" >/dev/null || fail "--render --dither exited $?"
cmp -s "$tmp/plain/frame-0.ppm" "$tmp/dithered/frame-0.ppm" && fail "--dither left frame 0 unchanged"
[[ $(netpbm web-colours "$tmp/plain/frame-0.ppm") == no ]] || fail "frame 0 already in web colours without --dither"
[[ $(netpbm web-colours "$tmp/dithered/frame-0.ppm") == yes ]] || fail "dithered frame 0 has colours off the web palette"
[[ $(netpbm size "$tmp/dithered/frame-1.ppm") == "P6 37 9" ]] || fail "dithered frame-1.ppm is not 37 x 9"

# A file cut short in frame 2: the error is reported, what was read before it is written, and
# the file counts as not read.
head -c 2200 "$redblue" >"$tmp/truncated.gif"
status=0
out=$("$tool" --gif --render "$tmp/truncated" "$tmp/truncated.gif" 2>/dev/null) || status=$?
[[ $status == 1 ]] || fail "--render of a truncated file exited $status, not 1"
grep -q "error: Premature end of data" <<<"$out" || fail "no error reported for a truncated file: $out"
[[ -e $tmp/truncated/frame-1.ppm && ! -e $tmp/truncated/frame-2.ppm ]] || fail "truncated file: frames 0 and 1 expected"
cmp -s "$tmp/truncated/frame-0.ppm" "$tmp/plain/frame-0.ppm" || fail "truncated file: frame 0 differs"

status=0
out=$("$tool" --gif --render "$tmp/missing" "$data/no-such-file.gif" 2>/dev/null) || status=$?
[[ $status == 1 ]] || fail "--render of a missing file exited $status, not 1"
grep -q 'error: Cannot open file' <<<"$out" || fail "no error reported for a missing file: $out"
[[ -z $(ls -A "$tmp/missing") ]] || fail "files written for a missing file"

# Output that cannot be written ends the run with 1 and says where.
touch "$tmp/a-file"
for mode in --render --play; do
    status=0
    "$tool" --gif $mode "$tmp/a-file" "$redblue" >/dev/null 2>"$tmp/stderr" || status=$?
    [[ $status == 1 ]] || fail "$mode into a file exited $status, not 1"
    grep -q "$tmp/a-file" "$tmp/stderr" || fail "$mode into a file: $(cat "$tmp/stderr")"
done

# Usage errors: 2, and nothing written.
while read -r args; do
    status=0
    # shellcheck disable=SC2086 # the table's words are the arguments
    "$tool" $args >/dev/null 2>&1 || status=$?
    [[ $status == 2 ]] || fail "pagolin-info $args exited $status, not 2"
done <<TABLE
--render $tmp/usage $redblue
--gif --render $tmp/usage --json $redblue
--gif --render $tmp/usage $redblue $redblue
--gif --render $tmp/usage --play $tmp/usage $redblue
--gif --render $tmp/usage --paints 3 $redblue
--gif --dither $redblue
--gif --render
--gif --play $tmp/usage --paints 0 $redblue
--gif --play $tmp/usage --paints 3x $redblue
--gif --play $tmp/usage --backdrop 12345 $redblue
--gif --play $tmp/usage --backdrop 12345G $redblue
TABLE
[[ ! -e $tmp/usage ]] || fail "a usage error created its directory"

# ---- --play -------------------------------------------------------------------------------------

out=$("$tool" --gif --play "$tmp/play" --paints 3 "$redblue") || fail "--play exited $?"
[[ $(wc -l <<<"$out") == 3 ]] || fail "--paints 3 printed: $out"
previous=0
k=0
while read -r line; do
    [[ $line =~ ^\{\"paint\":([0-9]+),\"frame\":([0-9]+),\"ms\":([0-9]+)\}$ ]] || fail "not a paint line: $line"
    [[ ${BASH_REMATCH[1]} == "$k" && ${BASH_REMATCH[2]} == "$k" ]] || fail "paint $k showed: $line"
    ((BASH_REMATCH[3] >= previous)) || fail "time went back: $line"
    previous=${BASH_REMATCH[3]}
    ((k += 1))
done <<<"$out"
for k in 0 1 2; do
    [[ $(netpbm size "$tmp/play/paint-$k.ppm") == "P6 64 48" ]] || fail "paint-$k.ppm is not 64 x 48"
done
[[ ! -e $tmp/play/paint-3.ppm ]] || fail "a fourth paint was written"
# Frame 0 covers the screen; each later frame goes over the last paint at its place, through
# its mask.
cmp -s "$tmp/play/paint-0.ppm" "$tmp/plain/frame-0.ppm" || fail "paint-0.ppm differs from frame-0.ppm"
netpbm composition "$tmp/play/paint-0.ppm" "$tmp/plain/frame-1.ppm" "$tmp/plain/mask-1.pbm" 15 31 "$tmp/play/paint-1.ppm" ||
    fail "paint 1"
netpbm composition "$tmp/play/paint-1.ppm" "$tmp/plain/frame-2.ppm" "$tmp/plain/mask-2.pbm" 15 0 "$tmp/play/paint-2.ppm" ||
    fail "paint 2"

# The backdrop shows through frame 0's transparent pixels.
backdrop=$data/peterdn-animated_transparent_frame_restoreprev_loop.gif
"$tool" --gif --render "$tmp/backdrop-frames" "$backdrop" >/dev/null || fail "--render exited $?"
[[ -e $tmp/backdrop-frames/mask-0.pbm ]] || fail "$backdrop: frame 0 has no mask"
out=$("$tool" --gif --play "$tmp/backdrop" --backdrop 00C0fF --paints 1 "$backdrop") || fail "--play --backdrop exited $?"
[[ $out == '{"paint":0,"frame":0,"ms":'*'}' ]] || fail "--paints 1 printed: $out"
netpbm composition colour:00c0ff "$tmp/backdrop-frames/frame-0.ppm" "$tmp/backdrop-frames/mask-0.pbm" 0 0 \
    "$tmp/backdrop/paint-0.ppm" || fail "backdrop under frame 0"

# A one-frame file starts no painter: its one paint is the frame, after the warning of its reading.
still=$data/wuffs-hippopotamus.interlaced.truncated.gif
"$tool" --gif --render "$tmp/still-frames" "$still" >/dev/null || fail "--render exited $?"
out=$(timeout 60 "$tool" --gif --play "$tmp/still" "$still") || fail "--play of a still image exited $?"
[[ $(sed -n 1p <<<"$out") == '{"warning":"Premature end of data","sender":"TGIFSubImage"}' ]] || fail "still: $out"
[[ $(sed -n 2p <<<"$out") == '{"paint":0,"frame":0,"ms":'*'}' && $(wc -l <<<"$out") == 2 ]] || fail "still: $out"
cmp -s "$tmp/still/paint-0.ppm" "$tmp/still-frames/frame-0.ppm" || fail "still: paint-0.ppm differs from frame-0.ppm"

# Without a loop extension the animation plays once and the tool ends by itself.
status=0
out=$(timeout 60 "$tool" --gif --play "$tmp/noloop" "$data/peterdn-animated_noloop.gif") || status=$?
[[ $status == 0 ]] || fail "--play of a one-pass animation exited $status"
frames=$(sed -E 's/^\{"paint":([0-9]+),"frame":([0-9]+),.*/\1:\2/' <<<"$out" | tr '\n' ' ')
[[ $frames == "0:0 1:1 2:2 3:3 " ]] || fail "one pass of 4 frames expected: $out"
[[ -e $tmp/noloop/paint-3.ppm && ! -e $tmp/noloop/paint-4.ppm ]] || fail "one pass: paint-0..3.ppm expected"

# An empty file: its error, and nothing to play.
: >"$tmp/empty.gif"
status=0
out=$("$tool" --gif --play "$tmp/empty" "$tmp/empty.gif" 2>/dev/null) || status=$?
[[ $status == 1 ]] || fail "--play of an empty file exited $status, not 1"
[[ $out == *'"error":"Premature end of data"'*'"error":"The image has no frames to play"'* ]] || fail "empty file: $out"
[[ -z $(ls -A "$tmp/empty") ]] || fail "empty file: files written"

echo "pagolin-info --render and --play: all checks passed"
