#pragma once
// JPEG-2000 pages (code streams and JP2 files) decoded by our own codec instead of the image
// library's reader, which decodes on one thread and holds the whole picture as 32-bit
// samples: ours chooses its threads from the file's header and decodes a tiled file one tile
// at a time. The page comes as the bitmap the library's reader makes of the file: the same
// type, depth, size, palette and pixels.

#include <FreeImage.h>

#include <optional>

#include "FileReader.h"
#include "PixelWork.h"

namespace imagelib {

// The page of a file in the library's format fif, read from the reader's start; null when
// fif is no JPEG-2000 format or our codec does not take the file, which the library's reader
// is then to try. The reader's position is left anywhere.
FIBITMAP* DecodeJpeg2000Page(FREE_IMAGE_FORMAT fif, FileReader& reader);

// The decode of the page that the file's main header declares (the library reads no
// JPEG-2000 header alone): the bitmap's size and depth, or 8 bits a pixel where ours would
// not take the file; none when fif is no JPEG-2000 format or the header cannot be read. The
// reader is left at the file's start.
std::optional<PixelWork> DeclaredJpeg2000Work(FREE_IMAGE_FORMAT fif, FileReader& reader);

}  // namespace imagelib
