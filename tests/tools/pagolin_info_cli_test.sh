#!/usr/bin/env bash
# pagolin_info_cli_test.sh TOOL VERSION, run from the repository root.
# pagolin-info's exit statuses (0 every file read, 1 a file not read or output not written,
# 2 usage), the line each unread file gets on standard error, and the reports on standard
# output that go on past a failed file.
set -uo pipefail
tool=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

tiff=tests/data/tiff/oiio-jello.tif
gif=tests/data/gif/wuffs-animated-red-blue.gif
jp2=tests/data/jp2/opj-basn4a08.jp2
# Cut short inside a frame's data: the reader warns and keeps what it read.
warned=tests/data/gif/vips-truncated.gif
missing=$tmp/no-such-file.gif
printf 'plain text, no image' >"$tmp/junk.qqq"
junk=$tmp/junk.qqq
head -c 2200 "$gif" >"$tmp/cut.gif"  # ends inside frame 2: an error, not a warning
cut=$tmp/cut.gif

# Runs the tool with the given arguments; sets out, err and code.
run() {
    "$tool" "$@" >"$tmp/out" 2>"$tmp/err"
    code=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
}

# expected status | files that must be named on stderr ("-": stderr empty) | arguments
while IFS='|' read -r want unread args; do
    want=${want// /}
    unread=$(echo $unread)
    # shellcheck disable=SC2086 # the table's words are the arguments
    eval "set -- $args"
    run "$@"
    label="pagolin-info $*"
    [[ $code == "$want" ]] || fail "$label: exit status $code, not $want; stderr: $err"
    if [[ $unread == - ]]; then
        [[ -z $err ]] || fail "$label: stderr not empty: $err"
    else
        for file in $unread; do
            eval "file=$file"
            grep -q "^pagolin-info: $file: ." <<<"$err" || fail "$label: stderr does not name $file: $err"
        done
        lines=$(grep -c . <<<"$err")
        [[ $lines == "$(wc -w <<<"$unread")" ]] || fail "$label: $lines lines on stderr, not one per unread file: $err"
    fi
    # Every file still gets its report on standard output, read or not.
    for file in $args; do
        eval "file=$file"
        [[ -e $file || $file == "$missing" ]] || continue
        grep -qF "$file" <<<"$out" || fail "$label: no report of $file on stdout: $out"
    done
done <<'TABLE'
0 | -                 | "$tiff"
0 | -                 | --pages "$tiff" "$gif"
1 | $missing          | "$missing"
1 | $junk             | "$junk"
1 | $missing          | "$tiff" "$missing" "$gif"
1 | $missing $junk    | --json "$missing" "$tiff" "$junk"
0 | -                 | --gif "$gif" "$warned"
1 | $missing          | --gif "$missing"
1 | $cut              | --gif --json "$gif" "$cut"
1 | $junk             | --gif "$junk"
0 | -                 | --jp2 "$jp2"
1 | $junk $missing    | --jp2 "$junk" "$jp2" "$missing"
TABLE

# JSON: one object per file, the failed one included.
run --json "$missing" "$tiff"
[[ $(grep -c '^{"file":' <<<"$out") == 2 ]] || fail "--json: not one line per file: $out"
grep -q "\"file\":\"$missing\",\"outcome\":\"error\"" <<<"$out" || fail "--json: no error record: $out"

# --render and --play read one file: 1 when it cannot be read, with what was read written.
for mode in --render --play; do
    run --gif $mode "$tmp/out-missing$mode" "$missing"
    [[ $code == 1 ]] || fail "$mode of a missing file: exit status $code"
    grep -q "^pagolin-info: $missing: " <<<"$err" || fail "$mode of a missing file: stderr: $err"
done
run --gif --render "$tmp/out-cut" "$cut"
[[ $code == 1 && -e $tmp/out-cut/frame-1.ppm ]] || fail "--render of a cut file: status $code, frames: $(ls "$tmp/out-cut")"
run --gif --render "$tmp/out-warned" "$warned"
[[ $code == 0 && -z $err ]] || fail "--render of a file with warnings: status $code, stderr: $err"
run --gif --play "$tmp/out-play" --paints 2 "$gif"
[[ $code == 0 && -z $err ]] || fail "--play: status $code, stderr: $err"

# Usage errors: 2, a reason and the synopsis on stderr, nothing on stdout.
while read -r args; do
    # shellcheck disable=SC2086 # the table's words are the arguments
    eval "set -- $args"
    run "$@"
    [[ $code == 2 ]] || fail "pagolin-info $args: exit status $code, not 2"
    [[ -z $out ]] || fail "pagolin-info $args: stdout: $out"
    [[ $err == "pagolin-info: "?*$'\n'"usage: pagolin-info "* ]] || fail "pagolin-info $args: stderr: $err"
done <<'TABLE'

--json
--frobnicate "$tiff"
--jp2 --pages "$jp2"
--render "$tmp/dir" "$gif"
--gif --paints 3 "$gif"
TABLE

# Help and version: stdout, status 0. The help tells each mode, option and exit status.
run --help
[[ $code == 0 && -z $err ]] || fail "--help: status $code, stderr: $err"
for word in --json --pages --gif --jp2 --render --play --dither --backdrop --paints --version "Exit status" \
    "  0  " "  1  " "  2  "; do
    grep -qF -- "$word" <<<"$out" || fail "--help does not mention '$word'"
done
run -h
[[ $code == 0 && $out == usage:* ]] || fail "-h: status $code"
run --version
[[ $code == 0 && $out == "pagolin-info $version" ]] || fail "--version: status $code, stdout: $out"

# A report that cannot be written is a failure too.
if [[ -w /dev/full ]]; then
    "$tool" "$tiff" >/dev/full 2>"$tmp/err"
    code=$?
    [[ $code == 1 ]] || fail "stdout on a full device: exit status $code"
    grep -q "cannot write to standard output" "$tmp/err" || fail "stdout on a full device: $(cat "$tmp/err")"
fi

[[ $status == 0 ]] && echo "pagolin-info: exit statuses and error lines as documented"
exit $status
