#!/usr/bin/env bash
# One GIF decode per process, ours paired with giflib's DGifSlurp: the CPU time of the load
# and the rise of peak memory, as medians over the runs, with the ratios.
#
#   bench/gif/fresh_process.sh <build dir> [runs] [file]
#
# Without a file it makes a plain 150-frame 400 x 400 photo-like animation in a temporary
# folder. Our frames are checked against giflib's before anything is timed.
set -euo pipefail

build=${1:?usage: fresh_process.sh <build dir> [runs] [file]}
runs=${2:-7}
driver="$build/bench/gif/gif_decode_once"
[[ -x "$driver" ]] || { echo "build the gif_decode_once target first" >&2; exit 1; }

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
file=${3:-}
if [[ -z "$file" ]]; then
    file="$workdir/animation-150x400x400.gif"
    "$driver" make "$file" 150 400 400
fi
"$driver" check "$file" >/dev/null || { echo "our frames differ from giflib's: nothing timed" >&2; exit 1; }

# field <name> <line>: the number after name= in the line.
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$workdir/ours" && : >"$workdir/giflib"
for ((i = 0; i < runs; i++)); do
    # Alternate which side goes first, so that neither always meets a warmer page cache.
    for side in $( ((i % 2)) && echo "giflib ours" || echo "ours giflib"); do
        "$driver" "$side" "$file" >>"$workdir/$side"
    done
done

pixels=$(field pixels_kib "$(head -1 "$workdir/ours")")
printf '%s, %d runs each, frames'"'"' pixels %d KiB\n' "$(basename "$file")" "$runs" "$pixels"
printf '%-8s %10s %14s\n' side "cpu ms" "peak rise KiB"
declare -A cpu peak
for side in ours giflib; do
    cpu[$side]=$(while read -r line; do field cpu_ms "$line"; done <"$workdir/$side" | median)
    peak[$side]=$(while read -r line; do field peak_kib "$line"; done <"$workdir/$side" | median)
    printf '%-8s %10.1f %14.0f\n' "$side" "${cpu[$side]}" "${peak[$side]}"
done
awk -v o="${cpu[ours]}" -v g="${cpu[giflib]}" -v p="${peak[ours]}" -v px="$pixels" 'BEGIN {
    printf "CPU ours / giflib: %.2f (goal <= 0.50: %s)\n", o / g, (o / g <= 0.50) ? "met" : "NOT met"
    printf "peak rise / frames'"'"' pixels: %.3f (goal <= 1.10: %s)\n", p / px, (p / px <= 1.10) ? "met" : "NOT met"
}'
