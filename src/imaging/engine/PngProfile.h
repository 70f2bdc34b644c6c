#pragma once
// The ICC profile of a PNG file's iCCP chunk. The library's PNG reader in this system's build
// never hands it over (it asks libpng for the profile through a null pointer), so the engine
// reads the chunk itself and notes the profile with the image, where the display finds it.

#include <FreeImage.h>

namespace imagelib {

class FileReader;

// Notes the profile of the PNG file's iCCP chunk with dib, unless dib carries a profile
// already; a file without one, or with one that cannot be inflated, notes nothing.
void NotePngProfile(FIBITMAP* dib, const FileReader& file);

}  // namespace imagelib
