#pragma once
// The reports of pagolin-info. Each writes one file's report to out: readable text, or one
// JSON object on one line when json is set. None of them throws.

#include <ostream>
#include <string>

// The outcome of opening the file the way the viewer's Load command does.
void ReportOutcome(const std::string& file, bool json, std::ostream& out);
// The GIF document as read (--gif).
void ReportGif(const std::string& file, bool json, std::ostream& out);
// The JPEG-2000/PNM decode (--jp2).
void ReportJp2(const std::string& file, bool json, std::ostream& out);
