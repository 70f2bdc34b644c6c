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

# A page the viewer cannot read is an error on that page, never a page of 0 x 0: a grey TIFF
# of two 1 x 1 pages whose second page's strip lies beyond the file's end.
le16() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
field() { le16 "$1"; le16 "$2"; le32 1; if [ "$2" = 3 ]; then le16 "$3"; le16 0; else le32 "$3"; fi; }
page() {  # strip offset, next page's offset
    le16 9
    field 256 3 1; field 257 3 1; field 258 3 8; field 259 3 1; field 262 3 1
    field 273 4 "$1"; field 277 3 1; field 278 3 1; field 279 4 1
    le32 "$2"
}
{ printf 'II*\000'; le32 8; page 236 122; page 100000 0; printf '\200'; } > "$dir/bad-page.tif"
# A file with a page that could not be read was not read: exit status 1 for each run, and
# the page's error on standard error too.
actual=$("$tool" --pages "$dir/bad-page.tif" 2>"$dir/errors"; echo "status $?"
         "$tool" --json --pages "$dir/bad-page.tif" 2>>"$dir/errors"; echo "status $?")
expected="$dir/bad-page.tif: document of 2 pages
  page 0: 1 x 1, 8 bpp
  page 1: Не смог загрузить файл $dir/bad-page.tif
status 1
{\"file\":\"$dir/bad-page.tif\",\"outcome\":\"document\",\"pageCount\":2,\"pages\":[{\"width\":1,\"height\":1,\"bpp\":8},{\"error\":\"Не смог загрузить файл $dir/bad-page.tif\"}]}
status 1"
[ "$(grep -c 'page 1: Не смог загрузить файл' "$dir/errors")" -eq 2 ] ||
    { echo "no error on standard error for each run:"; cat "$dir/errors"; exit 1; }
[ "$actual" = "$expected" ] || { printf 'unreadable page differs:\n%s\nexpected:\n%s\n' "$actual" "$expected"; exit 1; }

# What is not a regular file is refused at once, never waited on: a FIFO without a writer, a
# socket, links to endless devices and a folder under picture names. The guard only tells a
# hang from an answer. A link to a regular file reads as the file.
mkfifo "$dir/fifo.gif"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$dir/socket.bmp" 2>/dev/null ||
    { echo "cannot make a socket file"; exit 1; }
ln -s /dev/zero "$dir/zero.bmp"
ln -s /dev/urandom "$dir/urandom.gif"
mkdir "$dir/folder.gif"
ln -s "$(pwd)/$tiff/oiio-jello.tif" "$dir/link.tif"
for name in fifo.gif socket.bmp zero.bmp urandom.gif folder.gif; do
    for mode in "" --gif --jp2; do
        actual=$(timeout 30 "$tool" $mode "$dir/$name" 2>/dev/null)
        status=$?
        [ $status -eq 1 ] || { echo "$name ${mode:-(outcome)}: exit status $status, not 1"; exit 1; }
        if [ -z "$mode" ]; then
            [ "$actual" = "$dir/$name: Не смог загрузить файл $dir/$name" ] ||
                { echo "$name: unexpected report: $actual"; exit 1; }
        fi
    done
done
actual=$(timeout 30 "$tool" "$dir/link.tif" 2>/dev/null)
[ "$actual" = "$dir/link.tif: single image, 256 x 192, 8 bpp" ] || { echo "link: unexpected report: $actual"; exit 1; }
