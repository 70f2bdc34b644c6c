#include "ColourProfile.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "Dib.h"
#include "DisplayMemory.h"
#include "platform/colour/colour_profile.h"

namespace imagelib {

namespace {

// The key of a noted profile. The library writes no metadata of this model into any file.
constexpr const char* kNotedKey = "ICCProfile";

// The library's own profile wins; the noted one is used only when the page has none, and an empty
// span means neither is usable.
std::span<const std::uint8_t> ProfileOf(FIBITMAP* source)
{
    const FIICCPROFILE* profile = FreeImage_GetICCProfile(source);
    if (profile && profile->data && profile->size > 0)
        return {static_cast<const std::uint8_t*>(profile->data), static_cast<std::size_t>(profile->size)};
    FITAG* noted = nullptr;
    if (!FreeImage_GetMetadata(FIMD_CUSTOM, source, kNotedKey, &noted) || !noted || !FreeImage_GetTagValue(noted)) return {};
    return {static_cast<const std::uint8_t*>(FreeImage_GetTagValue(noted)), FreeImage_GetTagLength(noted)};
}

// The layout the dib's pixels are read in, for a profile of the colour space it names. A
// palette is converted entry by entry (RGBQUAD is B, G, R and a spare byte); a grey palette
// takes a grey profile, any palette an RGB one.
bool PaletteIsGrey(FIBITMAP* dib)
{
    const RGBQUAD* palette = FreeImage_GetPalette(dib);
    const unsigned count = FreeImage_GetColorsUsed(dib);
    for (unsigned i = 0; i < count; ++i)
        if (palette[i].rgbRed != palette[i].rgbGreen || palette[i].rgbGreen != palette[i].rgbBlue) return false;
    return true;
}

std::shared_ptr<const colour::SRGBTransform> PaletteTransform(FIBITMAP* dib, std::span<const std::uint8_t> profile)
{
    // An RGB profile is tried first on the palette as 4-byte entries; a grey profile is tried only
    // when every entry has equal red, green and blue.
    if (auto rgb = colour::SRGBTransform::Cached(profile, colour::Layout::Bgra)) return rgb;
    return PaletteIsGrey(dib) ? colour::SRGBTransform::Cached(profile, colour::Layout::Grey) : nullptr;
}

void ConvertPalette(FIBITMAP* dib, const colour::SRGBTransform& transform)
{
    RGBQUAD* palette = FreeImage_GetPalette(dib);
    const unsigned count = FreeImage_GetColorsUsed(dib);
    if (transform.Input() == colour::Layout::Bgra) {
        transform.Convert(reinterpret_cast<const std::uint8_t*>(palette), reinterpret_cast<std::uint8_t*>(palette), count);
        return;
    }
    // A grey transform takes one byte per entry, so each entry is converted alone. Green stands
    // for all three channels since they are equal, and the three output bytes are stored blue,
    // green, red.
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t grey = palette[i].rgbGreen;
        std::uint8_t shown[3];
        transform.Convert(&grey, shown, 1);
        palette[i].rgbBlue = shown[0];
        palette[i].rgbGreen = shown[1];
        palette[i].rgbRed = shown[2];
    }
}

}  // namespace

bool CarriesProfile(FIBITMAP* source) { return !ProfileOf(source).empty(); }

void NoteProfile(FIBITMAP* dib, const void* profile, std::size_t size)
{
    // An empty profile is not noted, and neither is one larger than colour::MaxProfileBytes.
    if (!dib || !profile || size == 0 || size > colour::MaxProfileBytes) return;
    FITAG* tag = FreeImage_CreateTag();
    if (!tag) return;
    FreeImage_SetTagKey(tag, kNotedKey);
    FreeImage_SetTagType(tag, FIDT_UNDEFINED);
    FreeImage_SetTagCount(tag, static_cast<DWORD>(size));
    FreeImage_SetTagLength(tag, static_cast<DWORD>(size));
    FreeImage_SetTagValue(tag, profile);
    FreeImage_SetMetadata(FIMD_CUSTOM, dib, kNotedKey, tag);
    FreeImage_DeleteTag(tag);
}

FIBITMAP* InSRGB(FIBITMAP* dib, FIBITMAP* source, bool owned)
{
    const std::span<const std::uint8_t> profile = ProfileOf(source);
    if (profile.empty() || FreeImage_GetImageType(dib) != FIT_BITMAP) return nullptr;
    const unsigned bpp = FreeImage_GetBPP(dib);

    if (bpp <= 8) {
        if (!FreeImage_GetPalette(dib)) return nullptr;
        const auto transform = PaletteTransform(dib, profile);
        if (!transform || transform->Identity()) return nullptr;
        // When the dib is not owned, the palette is converted in a clone so the display's dib is
        // left as it was. copy owns the clone until the conversion is done and is then released to
        // the caller; when owned, copy holds null and release does nothing.
        Dib copy(owned ? nullptr : FreeImage_Clone(dib));
        FIBITMAP* target = owned ? dib : copy.get();
        if (!target) return nullptr;
        ConvertPalette(target, *transform);
        copy.release();
        return target;
    }
    if (bpp != 24 && bpp != 32) return nullptr;
    const auto transform = colour::SRGBTransform::Cached(profile, bpp == 24 ? colour::Layout::Bgr : colour::Layout::Bgra);
    if (!transform || transform->Identity()) return nullptr;
    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    // When owned, the dib is converted in place, each row read and written at the same address;
    // otherwise the target is a display copy of the same size and depth.
    FIBITMAP* target = owned ? dib : DisplayCopy(width, height, bpp);
    if (!target) return nullptr;
    for (unsigned y = 0; y < height; ++y)
        transform->Convert(FreeImage_GetScanLine(dib, static_cast<int>(y)), FreeImage_GetScanLine(target, static_cast<int>(y)),
                           width);
    return target;
}

void ForgetColourTransforms()
{
    colour::SRGBTransform::ForgetCached();
    DropSpareDisplayMemory();
}

// ---- CMYK pages --------------------------------------------------------------------------------

namespace {

bool NamesCmyk(std::span<const std::uint8_t> profile)
{
    // Bytes 16 to 19 of an ICC profile header name its colour space; a profile shorter than 20
    // bytes names none.
    return profile.size() >= 20 && std::equal(profile.begin() + 16, profile.begin() + 20, "CMYK");
}

std::map<FIBITMAP*, Dib>& StandIns()
{
    // Entries are found by address alone, so one left behind after its page goes would be handed
    // to any later page allocated at the same address.
    static std::map<FIBITMAP*, Dib> standIns;
    return standIns;
}

std::mutex& StandInsMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

bool WantsCmykStandIn(FIBITMAP* page)
{
    // Only a 24-bit standard bitmap can be the library's RGB reading of a CMYK page.
    if (!page || FreeImage_GetImageType(page) != FIT_BITMAP || FreeImage_GetBPP(page) != 24) return false;
    const std::span<const std::uint8_t> profile = ProfileOf(page);
    return NamesCmyk(profile) && colour::SRGBTransform::Cached(profile, colour::Layout::Cmyk) != nullptr;
}

void KeepCmykStandIn(FIBITMAP* page, FIBITMAP* cmyk)
{
    if (!page || !cmyk || FreeImage_GetBPP(cmyk) != 32 || FreeImage_GetWidth(cmyk) != FreeImage_GetWidth(page) ||
        FreeImage_GetHeight(cmyk) != FreeImage_GetHeight(page))
        return;
    // The transform comes from cmyk's own profile, not page's, because the RGB reading of a TIFF
    // page has lost its profile.
    const auto transform = colour::SRGBTransform::Cached(ProfileOf(cmyk), colour::Layout::Cmyk);
    if (!transform) return;
    const unsigned width = FreeImage_GetWidth(cmyk), height = FreeImage_GetHeight(cmyk);
    Dib shown(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 24));
    if (!shown) return;
    for (unsigned y = 0; y < height; ++y)
        transform->Convert(FreeImage_GetScanLine(cmyk, static_cast<int>(y)), FreeImage_GetScanLine(shown.get(), static_cast<int>(y)),
                           width);
    // The conversion runs before the lock and only the insertion is guarded; it replaces, and
    // frees, any picture kept before for the same page.
    const std::lock_guard lock(StandInsMutex());
    StandIns()[page] = std::move(shown);
}

FIBITMAP* StandInOf(FIBITMAP* page)
{
    const std::lock_guard lock(StandInsMutex());
    const auto found = StandIns().find(page);
    return found == StandIns().end() ? nullptr : found->second.get();
}

void DropStandIn(FIBITMAP* page)
{
    const std::lock_guard lock(StandInsMutex());
    StandIns().erase(page);
}

}  // namespace imagelib
