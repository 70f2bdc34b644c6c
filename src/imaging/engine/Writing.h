#pragma once
// How the engine writes an image: as it is where the library claims the format takes it, else
// at the nearest depth the format takes (ImageLibrary.h, Export).

#include <FreeImage.h>

#include "ReplaceFile.h"
#include "imaging/ImageLibrary.h"

namespace imagelib {

// Whether the library says it writes the image in the format as it is: it writes the format,
// takes the image's type and, for a standard bitmap, its bits per pixel.
bool Claims(FREE_IMAGE_FORMAT fif, FIBITMAP* dib);

// Writes the image into the file from its start, over anything an earlier try left. Only
// what the library claims is tried: on some of what it does not claim it writes nonsense or
// corrupts its heap.
bool WriteAsIs(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, FileReplacement& file, int flags);

// Writes the image as it is when the format takes it, else converted to the nearest depth the
// format takes, trying one depth after another from the file's start.
bool WriteNearest(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, FileReplacement& file, int flags);

// Whether there are pixels to write, and a format to write them in.
bool HasWritableImage(FIBITMAP* dib, Format format);

}  // namespace imagelib
