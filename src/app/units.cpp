#include "units.h"

#include <functional>
#include <vector>

#include "gif/graphic/gif_image.h"
#include "jp2/jp2img.h"
#include "platform/metafile/metafile.h"

namespace {
std::vector<std::function<void()>>& ExitProcedures()
{
    static std::vector<std::function<void()>> procedures;
    return procedures;
}

void AddExitProc(std::function<void()> procedure) { ExitProcedures().push_back(std::move(procedure)); }
}  // namespace

void InitializeUnits()
{
    // The platform's own graphics: metafiles join the built-in icons and bitmaps.
    RegisterMetafileFileFormats();

    // 1. The JPEG-2000 graphic's unit: its codec table.
    InitializeJP2Codecs();
    AddExitProc(FinalizeJP2Codecs);

    // 2. The GIF graphic's unit: its registration, its clipboard format, the display's depth.
    InitializeGIFImageUnit();
    AddExitProc(FinalizeGIFImageUnit);

    // 3. The main window's unit: the JPEG-2000 graphic's registration.
    TJP2Image::RegisterJP2FileFormats();
}

void FinalizeUnits()
{
    auto& procedures = ExitProcedures();
    while (!procedures.empty()) {
        auto procedure = std::move(procedures.back());
        procedures.pop_back();
        procedure();
    }
}
