#pragma once
// What the engine reads itself from a TIFF page's directory: the tags the library leaves out of
// what it hands over with the page.

namespace imagelib {

class FileReader;

struct TiffPageTags {
    int Orientation = 1;           // the orientation tag, 1 to 8; 1 when none or unknown
    bool CmykWithProfile = false;  // inks (CMYK) with an embedded ICC profile
};

// The tags of the page's directory (page counts the directories of the file's main chain,
// from 0); the defaults when the file has none or cannot say.
TiffPageTags ReadTiffPageTags(const FileReader& file, int page);

}  // namespace imagelib
