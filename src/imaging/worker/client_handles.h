#pragma once
// The viewer's handles on the worker's images and documents: objects of the client that name
// them by number in the worker of one generation and keep what simple queries need, so only
// work on pixels and files crosses to the worker. What the client's parts share about them
// comes here too: what a failed call is blamed on, and display pixels on their way.

#include <cstdint>
#include <set>
#include <string>

#include "channel.h"
#include "imaging/ImageLibrary.h"
#include "messages.h"

namespace imagelib {

struct ImageObject {
    std::uint32_t Id = 0;
    std::uint64_t Generation = 0;  // of the worker that holds it
    ImageType Type = FIT_UNKNOWN;
    int BitsPerPixel = 0;
    int Width = 0;
    int Height = 0;
    DocumentObject* Lender = nullptr;
    int Page = -1;  // the page the lender lent, or -1
};

struct DocumentObject {
    std::uint32_t Id = 0;
    std::uint64_t Generation = 0;
    Format LibraryFormat = FIF_UNKNOWN;
    std::string FileName;
    bool ReadOnly = true;
    bool KeepCacheInMemory = false;
    int Flags = 0;
    int Pages = 0;
    // Workers that died over its own file. The first death may be the machine's (memory,
    // a busy processor): the document is opened again in the next worker. A second is its
    // file's: it is given up and not reopened, so it cannot take down worker after worker.
    int Deaths = 0;
    bool Lost = false;  // given up: not reopened
    // Pages whose worker ran out of its budget on them: they would again, so they are not
    // asked for while the document is open. Such a death is the page's, not the file's.
    std::set<int> SpentPages;
    // Whether the viewer shows the pages it locks, and on what background: it did for the
    // last page it locked, so the next lock brings the display pixels along.
    bool Shown = false;
    std::uint32_t ShownBackground = 0;
};

}  // namespace imagelib

namespace imageworker {

using imagelib::DocumentObject;
using imagelib::ImageObject;

// What a failed call is blamed on: a document it concerned counts a death over its file, or
// spends the page it concerned when the worker ran out of its budget on it (a file read as
// one image is its page 0).
struct Cause {
    const DocumentObject* Document = nullptr;
    const std::string* FileName = nullptr;
    int Page = -1;
};

// Display pixels in the worker's pixel file, as the worker describes them.
struct DisplayReply {
    DisplayDescription Description;
    UniqueFd File;
};

}  // namespace imageworker
