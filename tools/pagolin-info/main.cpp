// pagolin-info [--json] [--pages] [--gif | --jp2] FILE...
// pagolin-info --gif --render DIR [--dither] FILE
// pagolin-info --gif --play DIR [--backdrop RRGGBB] [--paints N] [--dither] FILE
// Examines each file without a window and prints what the viewer would make of it: of a
// document, page 0 as the viewer shows it first, or every page with --pages. --render and
// --play write what the GIF graphic draws into DIR.
// Exits 0 when every file was read; 1 when a file could not be read or decoded, or an output
// file could not be written; 2 on a usage error. Each failure is also told on standard error.

#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "report.h"

namespace {
enum class Mode { Outcome, Gif, Jp2 };
enum class GifAction { Report, Render, Play };

constexpr const char* Synopsis =
    "usage: pagolin-info [--json] [--pages] FILE...\n"
    "       pagolin-info --gif [--json] FILE...\n"
    "       pagolin-info --jp2 [--json] FILE...\n"
    "       pagolin-info --gif --render DIR [--dither] FILE\n"
    "       pagolin-info --gif --play DIR [--backdrop RRGGBB] [--paints N]\n"
    "                    [--dither] FILE\n"
    "       pagolin-info --help | --version\n";

// The manual page documents each mode, option and status listed here; keep them together.
constexpr const char* Help =
    "Examines image files without a window.\n"
    "\n"
    "Modes:\n"
    "  (none)             what the viewer's Load command makes of each file: a\n"
    "                     document (page 0, or every page with --pages), a single\n"
    "                     image, a picture of the picture registry, or the\n"
    "                     viewer's error message\n"
    "  --gif              the GIF document as the viewer's GIF reader reads it:\n"
    "                     logical screen, frames, loop count, comments, warnings\n"
    "                     and the error that ended the reading\n"
    "  --jp2              the JPEG-2000/PNM decode: colour family, components, and\n"
    "                     the bitmap's pixel format, size and pixel CRC-32\n"
    "  --gif --render DIR each frame's bitmap (frame-N.ppm), its transparency mask\n"
    "                     (mask-N.pbm) and the whole image (screen.ppm), into DIR\n"
    "  --gif --play DIR   plays the animation in real time and writes every\n"
    "                     painted screen into DIR (paint-K.ppm), with one JSON\n"
    "                     line per paint\n"
    "\n"
    "Options:\n"
    "  --json             one JSON object per file, on one line\n"
    "  --pages            every page of a document, not only page 0 (no mode)\n"
    "  --dither           dither the frames to the 216-colour web palette, as on\n"
    "                     a display of 8 bits or fewer (--render, --play)\n"
    "  --backdrop RRGGBB  the colour under transparent pixels, FFFFFF by default\n"
    "                     (--play)\n"
    "  --paints N         stop after N paints, 1 to 1000000; by default the run\n"
    "                     ends with the animation or after 100 paints (--play)\n"
    "  --                 every argument after it is a file\n"
    "  -h, --help         print this help and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "Reports go to standard output. Each file that could not be read is also\n"
    "named on standard error with the reason, as are usage errors and output\n"
    "that could not be written.\n"
    "\n"
    "Exit status:\n"
    "  0  every file was read (warnings do not count)\n"
    "  1  a file could not be read or decoded, or output could not be written\n"
    "  2  usage error\n";

int Usage(const std::string& problem)
{
    std::cerr << "pagolin-info: " << problem << "\n" << Synopsis << "Try 'pagolin-info --help' for more.\n";
    return 2;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RRGGBB as 0xRRGGBB.
std::optional<std::uint32_t> ParseRgb(const std::string& text)
{
    if (text.size() != 6) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

constexpr int MaxPaints = 1000000;

std::optional<int> ParsePaints(const std::string& text)
{
    if (text.empty() || text.size() > 7) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > MaxPaints) return std::nullopt;
    return value;
}

// A report that could not reach standard output (a full disk, a closed pipe) is output that
// could not be written.
int Finish(int status)
{
    std::cout.flush();
    if (std::cout) return status;
    std::cerr << "pagolin-info: cannot write to standard output\n";
    return status == 0 ? 1 : status;
}

// One file's report in the chosen mode; nothing when the file was read.
ReadFailure Report([[maybe_unused]] Mode mode, [[maybe_unused]] const std::string& file, [[maybe_unused]] bool json,
                   [[maybe_unused]] bool allPages)
{
    switch (mode) {
    case Mode::Outcome:
#ifdef PAGOLIN_INFO_OUTCOME
        return ReportOutcome(file, json, allPages, std::cout);
#else
        break;
#endif
    case Mode::Gif:
#ifdef PAGOLIN_INFO_GIF
        return ReportGif(file, json, std::cout);
#else
        break;
#endif
    case Mode::Jp2:
#ifdef PAGOLIN_INFO_JP2
        return ReportJp2(file, json, std::cout);
#else
        break;
#endif
    }
    return "this build has no such report";
}

bool HasReport(Mode mode)
{
    switch (mode) {
#ifdef PAGOLIN_INFO_OUTCOME
    case Mode::Outcome: return true;
#endif
#ifdef PAGOLIN_INFO_GIF
    case Mode::Gif: return true;
#endif
#ifdef PAGOLIN_INFO_JP2
    case Mode::Jp2: return true;
#endif
    default: return false;
    }
}
}  // namespace

int main(int argc, char** argv)
{
    bool json = false;
    bool allPages = false;
    Mode mode = Mode::Outcome;
    GifAction action = GifAction::Report;
    std::string outputDir;
    bool dither = false;
    std::optional<std::uint32_t> backdrop;
    std::optional<int> paints;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The value of an option that takes one: the next argument, whatever it looks like.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "-h" || arg == "--help") {
            std::cout << Synopsis << "\n" << Help;
            return Finish(0);
        } else if (arg == "--version") {
            std::cout << "pagolin-info " PAGOLIN_VERSION "\n";
            return Finish(0);
        } else if (arg == "--json") json = true;
        else if (arg == "--pages") allPages = true;
        else if (arg == "--gif") mode = Mode::Gif;
        else if (arg == "--jp2") mode = Mode::Jp2;
        else if (arg == "--render" || arg == "--play") {
            const auto dir = value();
            if (!dir || dir->empty()) return Usage(arg + " needs a directory");
            if (action != GifAction::Report) return Usage("--render and --play do not go together");
            action = arg == "--render" ? GifAction::Render : GifAction::Play;
            outputDir = *dir;
        } else if (arg == "--dither") dither = true;
        else if (arg == "--backdrop") {
            const auto text = value();
            if (!text || !(backdrop = ParseRgb(*text))) return Usage("--backdrop needs a colour as six hex digits, RRGGBB");
        } else if (arg == "--paints") {
            const auto text = value();
            if (!text || !(paints = ParsePaints(*text))) return Usage("--paints needs a count from 1 to 1000000");
        } else if (arg == "--") {
            for (++i; i < argc; ++i) files.emplace_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') return Usage("unknown option " + arg);
        else files.push_back(arg);
    }
    if (files.empty()) return Usage("no file given");
    if (action != GifAction::Report) {
        if (mode != Mode::Gif) return Usage("--render and --play need --gif");
        if (json) return Usage("--render and --play take no --json");
        if (files.size() != 1) return Usage("--render and --play take one file");
    }
    if (allPages && mode != Mode::Outcome) return Usage("--pages goes with neither --gif nor --jp2");
    if (dither && action == GifAction::Report) return Usage("--dither needs --render or --play");
    if ((backdrop || paints) && action != GifAction::Play) return Usage("--backdrop and --paints need --play");

    if (action != GifAction::Report) {
#ifdef PAGOLIN_INFO_GIF
        if (action == GifAction::Render)
            return Finish(RenderGif(files.front(), outputDir, dither, std::cout, std::cerr));
        GifPlayOptions options;
        options.dir = outputDir;
        options.backdrop = backdrop.value_or(options.backdrop);
        options.paints = paints;
        options.dither = dither;
        return Finish(PlayGif(files.front(), options, std::cout, std::cerr));
#else
        std::cerr << "pagolin-info: this build has no GIF report\n";
        return 2;
#endif
    }
    if (!HasReport(mode)) {
        std::cerr << "pagolin-info: this build has no such report\n";
        return 2;
    }

    int status = 0;
    for (const auto& file : files) {
        if (const ReadFailure failure = Report(mode, file, json, allPages)) {
            // Flushed first, so that on a terminal the error follows the file's report.
            std::cout.flush();
            TellReadFailure(file, *failure, std::cerr);
            status = 1;
        }
    }
    return Finish(status);
}
