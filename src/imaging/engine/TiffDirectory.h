#pragma once
// What the engine reads itself from a TIFF page's directory: the tags the library leaves out of
// what it hands over with the page.

#include <cstdint>
#include <vector>

namespace imagelib {

class FileReader;

struct TiffPageTags {
    int Orientation = 1;           // the orientation tag, 1 to 8; 1 when none or unknown
    bool CmykWithProfile = false;  // inks (CMYK) with an embedded ICC profile
};

// The offsets of a file's directories found so far, so that locking every page of a long
// document walks the chain once rather than once a page.
using TiffDirectories = std::vector<std::uint32_t>;

// The tags of the page's directory (page counts the directories of the file's main chain,
// from 0); the defaults when the file has none or cannot say. known, when given, holds the
// offsets found by earlier calls on the same file, and takes those found by this one.
TiffPageTags ReadTiffPageTags(const FileReader& file, int page, TiffDirectories* known = nullptr);

}  // namespace imagelib
