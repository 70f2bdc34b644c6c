#!/bin/sh
# The modules include one another in one direction only (docs/ARCHITECTURE.md): a header or
# source of a module names no header of a module above it, the layers below the Qt host name no
# Qt header, and only the imaging engine names FreeImage. The libraries' link order says the
# same for what links; this also catches a header-only reach upwards.
# Usage: module_dependencies_test.sh SOURCE_ROOT
root=${1:?source root}
cd "$root/src" || exit 2
status=0

# forbid FOLDER PATTERN WHY: no file under FOLDER may have an #include line matching PATTERN.
forbid() {
  [ -d "$1" ] || { echo "missing folder src/$1" >&2; status=1; return; }
  found=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($2)" "$1" --include='*.h' --include='*.cpp')
  if [ -n "$found" ]; then
    echo "src/$1 must not include $3:" >&2
    echo "$found" | sed 's/^/  /' >&2
    status=1
  fi
}

qt='Q[A-Za-z]+[>"]|Qt[A-Za-z]*/'
forbid platform/system   "platform/(graphics|metafile|dialogs|colour|qt)/|gif/|jp2/|imaging/|app/|$qt" "a room above it"
forbid platform/graphics "platform/(metafile|dialogs|qt)/|gif/|jp2/|imaging/|app/|$qt"        "a room above it"
forbid platform/metafile "platform/(dialogs|qt)/|gif/|jp2/|imaging/|app/|$qt"                  "a room above it"
forbid platform/colour   "platform/(system|graphics|metafile|dialogs|qt)/|gif/|jp2/|imaging/|app/|$qt" "anything but Little CMS"
forbid platform/dialogs  "platform/(graphics|metafile|qt)/|gif/|jp2/|imaging/|app/|$qt"        "graphics or anything above"
forbid platform/qt       "gif/|jp2/|imaging/|app/"                                              "the modules above the host"
forbid gif/reader        "gif/graphic/|\.\./graphic/|platform/(metafile|dialogs|qt)/|jp2/|imaging/|app/|$qt" "the drawing half or anything above"
forbid gif/graphic       "platform/(metafile|dialogs|qt)/|jp2/|imaging/|app/|$qt"              "anything above it"
forbid jp2               "platform/(metafile|dialogs|qt)/|gif/|imaging/|app/|$qt"              "anything beside or above it"
forbid imaging           "platform/(metafile|dialogs|qt)/|gif/|app/|$qt"                        "anything beside or above it"
# The engine alone decodes JPEG-2000 pages with the codec layer of jp2; nothing else of imaging
# names jp2, and the engine names none of its graphic.
found=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]jp2/" imaging --include='*.h' --include='*.cpp' |
        grep -vE "^imaging/engine/[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*\"jp2/(codec|codec_stream|openjpeg_codec)\.h\"")
if [ -n "$found" ]; then
  echo "only src/imaging/engine may include jp2/, and only its codec layer:" >&2
  echo "$found" | sed 's/^/  /' >&2
  status=1
fi

# FreeImage only behind the engine's wall.
found=$(grep -rlE '#[[:space:]]*include[[:space:]]*[<"]FreeImage\.h' . | grep -v '^\./imaging/engine/')
if [ -n "$found" ]; then
  echo "only src/imaging/engine may include FreeImage.h:" >&2
  echo "$found" | sed 's/^/  /' >&2
  status=1
fi

# Nothing sits directly in the platform folder but its build file.
loose=$(find platform -maxdepth 1 -type f ! -name CMakeLists.txt)
if [ -n "$loose" ]; then
  echo "files directly in src/platform: $loose" >&2
  status=1
fi

[ $status -eq 0 ] && echo "module dependencies: every include points downwards"
exit $status
