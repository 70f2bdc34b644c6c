// pagolin-info [--json] [--gif | --jp2] FILE...
// Examines each file without a window and prints what the viewer would make of it.
// Exits 0 when every file was examined, whatever the outcomes; 2 on a usage error.

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "report.h"

namespace {
enum class Mode { Outcome, Gif, Jp2 };

int Usage()
{
    std::cerr << "usage: pagolin-info [--json] [--gif | --jp2] FILE...\n";
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    [[maybe_unused]] bool json = false;
    Mode mode = Mode::Outcome;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--json") json = true;
        else if (arg == "--gif") mode = Mode::Gif;
        else if (arg == "--jp2") mode = Mode::Jp2;
        else if (arg == "--") {
            for (++i; i < argc; ++i) files.emplace_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') return Usage();
        else files.push_back(arg);
    }
    if (files.empty()) return Usage();

    for ([[maybe_unused]] const auto& file : files) {
        switch (mode) {
        case Mode::Outcome:
#ifdef PAGOLIN_INFO_OUTCOME
            ReportOutcome(file, json, std::cout);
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
