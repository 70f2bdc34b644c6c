// pagolin-info [--json] [--pages] [--gif | --jp2] FILE...
// pagolin-info --gif --render DIR [--dither] FILE
// pagolin-info --gif --play DIR [--backdrop RRGGBB] [--paints N] [--dither] FILE
// Examines each file without a window and prints what the viewer would make of it: of a
// document, page 0 as the viewer shows it first, or every page with --pages. --render and
// --play write what the GIF graphic draws into DIR.
// Exits 0 when every file was examined, whatever the outcomes; 1 when an output file could not
// be written; 2 on a usage error.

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

int Usage()
{
    std::cerr << "usage: pagolin-info [--json] [--pages] [--gif | --jp2] FILE...\n"
                 "       pagolin-info --gif --render DIR [--dither] FILE\n"
                 "       pagolin-info --gif --play DIR [--backdrop RRGGBB] [--paints N] [--dither] FILE\n";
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
}  // namespace

int main(int argc, char** argv)
{
    [[maybe_unused]] bool json = false;
    [[maybe_unused]] bool allPages = false;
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
        if (arg == "--json") json = true;
        else if (arg == "--pages") allPages = true;
        else if (arg == "--gif") mode = Mode::Gif;
        else if (arg == "--jp2") mode = Mode::Jp2;
        else if (arg == "--render" || arg == "--play") {
            const auto dir = value();
            if (!dir || dir->empty() || action != GifAction::Report) return Usage();
            action = arg == "--render" ? GifAction::Render : GifAction::Play;
            outputDir = *dir;
        } else if (arg == "--dither") dither = true;
        else if (arg == "--backdrop") {
            const auto text = value();
            if (!text || !(backdrop = ParseRgb(*text))) return Usage();
        } else if (arg == "--paints") {
            const auto text = value();
            if (!text || !(paints = ParsePaints(*text))) return Usage();
        } else if (arg == "--") {
            for (++i; i < argc; ++i) files.emplace_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') return Usage();
        else files.push_back(arg);
    }
    if (files.empty()) return Usage();
    if (action != GifAction::Report && (mode != Mode::Gif || json || files.size() != 1)) return Usage();
    if (allPages && mode != Mode::Outcome) return Usage();
    if (dither && action == GifAction::Report) return Usage();
    if ((backdrop || paints) && action != GifAction::Play) return Usage();

    if (action != GifAction::Report) {
#ifdef PAGOLIN_INFO_GIF
        if (action == GifAction::Render) return RenderGif(files.front(), outputDir, dither, std::cout, std::cerr);
        GifPlayOptions options;
        options.dir = outputDir;
        options.backdrop = backdrop.value_or(options.backdrop);
        options.paints = paints;
        options.dither = dither;
        return PlayGif(files.front(), options, std::cout, std::cerr);
#else
        std::cerr << "pagolin-info: this build has no GIF report\n";
        return 2;
#endif
    }

    for ([[maybe_unused]] const auto& file : files) {
        switch (mode) {
        case Mode::Outcome:
#ifdef PAGOLIN_INFO_OUTCOME
            ReportOutcome(file, json, allPages, std::cout);
            break;
#else
            std::cerr << "pagolin-info: this build has no viewer outcome report\n";
            return 2;
#endif
        case Mode::Gif:
#ifdef PAGOLIN_INFO_GIF
            ReportGif(file, json, std::cout);
            break;
#else
            std::cerr << "pagolin-info: this build has no GIF report\n";
            return 2;
#endif
        case Mode::Jp2:
#ifdef PAGOLIN_INFO_JP2
            ReportJp2(file, json, std::cout);
            break;
#else
            std::cerr << "pagolin-info: this build has no JPEG-2000 report\n";
            return 2;
#endif
        }
    }
    return 0;
}
