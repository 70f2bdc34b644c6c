#pragma once
// The open dialog's filter text, built from the image library's format table at run time.
// A filter is entries joined by "|", each a description, "|" and a pattern list; a pattern
// list is patterns joined by ";".

#include <string>

#include "ImageLibrary.h"

// "*." followed by the format's extensions joined by ";*."; "*." alone when it has none.
std::string FIFExtensionPattern(imagelib::Format format);
// The patterns of the library's formats 0 to 23, joined by ";".
std::string AllSupportedPatterns();
// The format's trimmed description, its patterns in parentheses, "|" and its patterns again.
std::string FIFFilterEntry(imagelib::Format format);
// One entry for everything, one per library format 0 to 23, and seven fixed entries for the
// picture registry's formats: 32 entries.
std::string BuildOpenFilter();
