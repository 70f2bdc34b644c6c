#!/bin/sh
# pagolin-info reports the Load command's outcome for each kind of file, as text and as JSON,
# the failed ones included. Run from the repository root with the tool's path.
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp tests/data/jp2/opj-p0_05.j2k "$dir/x.jpc"   # no library format: the registry reads it
printf 'plain text' > "$dir/notes.qqq"
tiff=tests/data/tiff

expected="{\"file\":\"$tiff/pillow-multipage.tiff\",\"outcome\":\"document\",\"pageCount\":3,\"pages\":[{\"width\":10,\"height\":10,\"bpp\":1},{\"width\":10,\"height\":10,\"bpp\":1},{\"width\":20,\"height\":20,\"bpp\":1}]}
{\"file\":\"$tiff/oiio-jello.tif\",\"outcome\":\"single\",\"pageCount\":1,\"pages\":[{\"width\":256,\"height\":192,\"bpp\":8}]}
{\"file\":\"$dir/x.jpc\",\"outcome\":\"registry\",\"class\":\"TJP2Image\",\"width\":1024,\"height\":1024}
{\"file\":\"$dir/notes.qqq\",\"outcome\":\"error\",\"message\":\"Не смог загрузить файл $dir/notes.qqq\"}
{\"file\":\"$tiff/pillow-total-pages-zero.tif\",\"outcome\":\"document\",\"pageCount\":3,\"pages\":[{\"width\":1728,\"height\":2156,\"bpp\":1},{\"width\":1728,\"height\":2156,\"bpp\":1},{\"width\":1728,\"height\":2156,\"bpp\":1}]}"
actual=$("$tool" --json --pages "$tiff/pillow-multipage.tiff" "$tiff/oiio-jello.tif" "$dir/x.jpc" "$dir/notes.qqq" \
    "$tiff/pillow-total-pages-zero.tif" 2>/dev/null)
status=$?
# notes.qqq could not be read.
[ $status -eq 1 ] || { echo "exit status $status, not 1"; exit 1; }
[ "$actual" = "$expected" ] || { printf 'JSON differs:\n%s\nexpected:\n%s\n' "$actual" "$expected"; exit 1; }

# Without --pages a document shows page 0 only, as the viewer does after opening it.
expected="$tiff/pillow-multipage.tiff: document of 3 pages
  page 0: 10 x 10, 1 bpp
$tiff/oiio-jello.tif: single image, 256 x 192, 8 bpp
$dir/x.jpc: registry picture, TJP2Image, 1024 x 1024
missing.tif: Не смог загрузить файл $(pwd)/missing.tif"
actual=$("$tool" "$tiff/pillow-multipage.tiff" "$tiff/oiio-jello.tif" "$dir/x.jpc" missing.tif 2>/dev/null)
status=$?
[ $status -eq 1 ] || { echo "exit status $status, not 1"; exit 1; }
[ "$actual" = "$expected" ] || { printf 'text differs:\n%s\nexpected:\n%s\n' "$actual" "$expected"; exit 1; }
