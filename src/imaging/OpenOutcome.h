#pragma once
// The part of opening a file that the image library decides, shared by the main window and
// the command-line companion so both reach the same outcome for the same file.

#include <string>

#include "FreeBitmap.h"

enum class OpenOutcome {
    Document,     // the document is open; its pages are to be listed and shown
    SingleImage,  // a document of one page whose file the page image now holds as one image
    Registry,     // the library opened nothing; the picture registry is to read the file
};

// Opens the file as a read-only document (the document must be closed before), and for a
// document of one page tries to read the file as one image into the page image. A document
// of pages that the library opens only with errors is closed again; an image it reads only
// with errors is not kept.
OpenOutcome OpenInLibrary(TFreeMultiBitmap& document, TFreeWinBitmap& pageImage, const std::string& fileName);

// The one error text of the Load command, without the full stop the error display adds.
std::string LoadFailureMessage(const std::string& fileName);

// Whether the page the document lent last (into pageImage) can be shown: it was lent, and the
// library read it without errors.
bool PageReadWhole(const TFreeMultiBitmap& document, const TFreeBitmap& pageImage);
