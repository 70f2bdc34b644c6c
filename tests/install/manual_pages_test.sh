#!/bin/sh
# manual_pages_test.sh PAGOLIN_INFO VERSION, run from the repository root.
# Each program's manual page renders without a warning, names its program and this version,
# and pagolin-info(1) documents every option --help prints and every exit status.
set -eu
tool=$1
version=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

command -v man >/dev/null || { echo "FAIL: man is not installed (scripts/deps.sh installs it)"; exit 1; }

# The pages are UTF-8 (they quote the window's Russian captions): rendered as on a UTF-8 terminal.
export LC_ALL=C.UTF-8 MANWIDTH=80
for program in pagolin pagolin-info pagolin-imaging; do
  page=data/man/$program.1
  [ -f "$page" ] || { fail "no manual page $page"; continue; }
  man --warnings -l "$page" >"$out/$program.txt" 2>"$out/$program.warnings" || fail "man -l $page failed"
  if [ -s "$out/$program.warnings" ]; then
    fail "man -l $page warns:"
    cat "$out/$program.warnings"
  fi
  grep -qE "^       $program +- +[^ ]" "$out/$program.txt" || fail "$page: NAME does not begin with '$program - '"
  grep -q "^\.TH $(echo "$program" | tr a-z A-Z) 1 \"[0-9-]*\" \"Pagolin $version\"" "$page" ||
    fail "$page: its .TH line does not give section 1 and Pagolin $version"
  for section in SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    grep -q "^$section\$" "$out/$program.txt" || fail "$page has no $section section"
  done
done

# Every option and mode that --help prints has an entry of its own (a paragraph tagged with it),
# and each exit status is documented.
"$tool" --help >"$out/help"
options=$(grep -oE -- '(^|[][ |])--?[a-z][a-z0-9-]*' "$out/help" | sed 's/^[][ |]*//' | sort -u)
[ -n "$options" ] || fail "pagolin-info --help lists no options"
for option in $options; do
  grep -qE -- "^       (-[-a-z]+[ ,]+)*$option([ ,]|\$)" "$out/pagolin-info.txt" ||
    fail "pagolin-info(1) does not document $option, which --help prints"
done
sed -n '/^EXIT STATUS$/,/^[A-Z]/p' "$out/pagolin-info.txt" >"$out/statuses"
for code in 0 1 2; do
  grep -q "^       $code  " "$out/statuses" || fail "pagolin-info(1) does not document exit status $code"
  grep -q "^  $code  " "$out/help" || fail "pagolin-info --help does not tell exit status $code"
done

[ $status -eq 0 ] && echo "manual pages render cleanly; pagolin-info(1) covers $(echo $options | wc -w) options"
exit $status
