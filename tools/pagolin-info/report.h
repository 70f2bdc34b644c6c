#pragma once
// The reports of pagolin-info. Each writes one file's report to out: readable text, or one
// JSON object on one line when json is set. None of them throws.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

// What a report found of its file besides the report itself: nothing when the file was read,
// else why it could not be read or decoded. Warnings leave a file read.
using ReadFailure = std::optional<std::string>;

// How a file that could not be read is told on the error stream.
inline void TellReadFailure(const std::string& file, const std::string& reason, std::ostream& err)
{
    err << "pagolin-info: " << file << ": " << reason << "\n";
}

// The outcome of opening the file the way the viewer's Load command does; of a document,
// page 0 only unless allPages.
ReadFailure ReportOutcome(const std::string& file, bool json, bool allPages, std::ostream& out);
// The GIF document as read (--gif).
ReadFailure ReportGif(const std::string& file, bool json, std::ostream& out);
// The JPEG-2000/PNM decode (--jp2).
ReadFailure ReportJp2(const std::string& file, bool json, std::ostream& out);

// The GIF modes that write files into a directory (created when missing). Each answers the
// exit code: 0 once the file was read and everything written; 1 when the file could not be
// read (told on out with what was read before, and on err), or when the directory or a file in
// it could not be written (told on err).

// --gif --render DIR: each frame's bitmap as frame-N.ppm, its transparency mask as mask-N.pbm,
// and the image's screen bitmap as screen.ppm.
int RenderGif(const std::string& file, const std::string& dir, bool dither, std::ostream& out, std::ostream& err);

struct GifPlayOptions {
    std::string dir;
    std::uint32_t backdrop = 0xFFFFFF;  // 0xRRGGBB
    std::optional<int> paints;          // none: until the run ends, at most 100 paints
    bool dither = false;
};
// --gif --play DIR: plays the animation on the real clock and writes the screen after every
// painted frame as paint-K.ppm, with one JSON line per paint on out.
int PlayGif(const std::string& file, const GifPlayOptions& options, std::ostream& out, std::ostream& err);
