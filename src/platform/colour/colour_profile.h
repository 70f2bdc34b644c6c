#pragma once
// Embedded ICC colour profiles, turned into transforms to sRGB (the screen's colours) with
// Little CMS: RGB, grey and CMYK profiles, perceptual intent. The profile's bytes come from a
// file and are parsed as hostile input; a profile that cannot be read, or that does not
// describe the pixels it came with, gives no transform, and the pixels show as they are.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace colour {

// Pixel layouts, 8 bits a sample, in memory order. Bgra keeps its fourth byte as it is.
enum class Layout : std::uint8_t { Grey, Bgr, Bgra, Cmyk };

class SRGBTransform {
public:
    // The transform of pixels of the layout described by the profile; null when the profile
    // cannot be read or is of another colour space (an RGB profile for Bgr and Bgra, grey for
    // Grey, CMYK for Cmyk). One transform is made per profile and layout and kept until
    // ForgetCached.
    static std::shared_ptr<const SRGBTransform> Cached(std::span<const std::uint8_t> profile, Layout layout);
    // Drops the kept transforms (their documents are closed).
    static void ForgetCached();

    ~SRGBTransform();
    SRGBTransform(const SRGBTransform&) = delete;
    SRGBTransform& operator=(const SRGBTransform&) = delete;

    Layout Input() const { return FInput; }
    // The layout Convert writes: Bgr for Grey and Cmyk, the input's otherwise.
    Layout Output() const { return FInput == Layout::Bgra ? Layout::Bgra : Layout::Bgr; }
    // Whether the transform leaves every pixel as it is (an sRGB profile), so that nothing
    // need be converted.
    bool Identity() const { return FIdentity; }
    // Converts count pixels; from and to may be the same memory when the layouts have the
    // same size.
    void Convert(const std::uint8_t* from, std::uint8_t* to, std::size_t count) const;

    struct Shaper;  // the lookup path of RGB matrix-shaper profiles

private:
    SRGBTransform() = default;
    static std::shared_ptr<const SRGBTransform> Make(std::span<const std::uint8_t> profile, Layout layout);

    Layout FInput = Layout::Bgr;
    bool FIdentity = false;
    void* FTransform = nullptr;  // the Little CMS transform, used where no lookup path is exact enough
    bool FWideOutput = false;    // FTransform writes 16-bit samples, rounded here to 8
    std::unique_ptr<Shaper> FShaper;  // the lookup path of RGB matrix-shaper profiles
    std::unique_ptr<std::uint8_t[]> FGreyTable;  // Grey: the sRGB colour (B, G, R) of each level
};

// Profiles larger than this are not read.
inline constexpr std::size_t MaxProfileBytes = 16u << 20;

}  // namespace colour
