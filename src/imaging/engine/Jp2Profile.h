#pragma once
// The ICC profile of a JP2 file's colour box. The library's JPEG-2000 reader takes no
// profile, so the engine reads the box itself and notes the profile with the image, where the
// display finds it.

#include <FreeImage.h>

namespace imagelib {

class FileReader;

// Notes the profile of the first colour box in the JP2 header when it gives one (method 2 or
// 3), unless dib carries a profile already; a bare code stream, or a file without one, notes
// nothing.
void NoteJp2Profile(FIBITMAP* dib, const FileReader& file);

}  // namespace imagelib
