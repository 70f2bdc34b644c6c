#pragma once
// Helpers shared by the metafile tests.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/graphics.h"
#include "platform/metafile/metafile.h"

inline std::unique_ptr<TMetafile> LoadMetafile(const std::vector<std::uint8_t>& bytes)
{
    auto metafile = std::make_unique<TMetafile>();
    TMemoryStream stream(bytes);
    metafile->LoadFromStream(stream);
    return metafile;
}

// A bitmap of the given format and size, filled with one colour.
inline std::unique_ptr<TBitmap> FilledBitmap(int width, int height, TColor color, TPixelFormat format = pf32bit)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(format);
    bitmap->SetSize(width, height);
    bitmap->Canvas().Brush.Color = color;
    bitmap->Canvas().FillRect(Rect(0, 0, width, height));
    return bitmap;
}
