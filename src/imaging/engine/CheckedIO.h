#pragma once
// The library's file calls, over the engine's own readers and over the stream of a file being
// written.
//
// Everything that reads a file reads it through a FileReader rather than the library's own
// file calls: bounds-checked reads from the file's bytes, which refuse a read larger than the
// budget. Such a read can only come from broken size arithmetic in a plugin (a negative row
// count turned unsigned, say); it is refused before it can write past the plugin's buffer,
// and whatever the plugin makes of the file afterwards is not trusted, nor is what it makes
// of a file that shrank while it read.

#include <FreeImage.h>

#include <memory>
#include <string>

#include "FileReader.h"

namespace imagelib {

// The library's read, seek and tell calls over a FileReader, the handle; it writes nothing.
FreeImageIO* CheckedIO();

// A reader of the file named; null when it cannot be opened (see FileBytes::Open).
std::unique_ptr<FileReader> OpenForReading(const std::string& fileName);

// Whether what the library read through the reader since the last call can be trusted.
bool ReadSoundly(FileReader& reader);

// The library's read, write, seek and tell calls over the stream of a file being written, the
// handle (a std::FILE*), which reads back what was written.
FreeImageIO* StreamIO();

}  // namespace imagelib
