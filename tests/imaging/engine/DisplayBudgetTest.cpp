// The display's copies of a page against the memory budget: a page whose 32-bit copy would
// exceed it shows without its extras (its profile's colours, its orientation) rather than not
// at all, and one that cannot be shown without a copy (transparency to blend) is refused with
// EOutOfMemory. The same page made small takes each extra, so each case shows the budget, not
// the extra, decides.

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "../../support/icc_profiles.h"
#include "imaging/ImageLibrary.h"
#include "imaging/engine/Orientation.h"
#include "platform/system/sysutils.h"

namespace {

struct Unloader {
    void operator()(FIBITMAP* dib) const { imagelib::Unload(reinterpret_cast<imagelib::ImageHandle>(dib)); }
};
using Page = std::unique_ptr<FIBITMAP, Unloader>;

enum class Extra { ProfileColours, Orientation, PaletteTransparency };

struct BudgetCase {
    const char* Name;
    Extra What;
    bool RefusedWhenLarge;  // else shown as the page is
};

void PrintTo(const BudgetCase& budgetCase, std::ostream* out) { *out << budgetCase.Name; }

// A page of two colours, white and a red a colour profile moves, at one bit a pixel: the
// largest page for the least memory.
Page TwoColourPage(unsigned width, unsigned height)
{
    Page page(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 1));
    if (!page) return page;
    RGBQUAD* palette = FreeImage_GetPalette(page.get());
    palette[0] = RGBQUAD{255, 255, 255, 0};
    palette[1] = RGBQUAD{30, 30, 200, 0};  // blue, green, red
    return page;
}

void AddExtra(FIBITMAP* page, Extra extra)
{
    switch (extra) {
    case Extra::ProfileColours: {
        testprofiles::Bytes profile = testprofiles::ProPhoto();
        ASSERT_FALSE(profile.empty());
        ASSERT_NE(FreeImage_CreateICCProfile(page, profile.data(), static_cast<long>(profile.size())), nullptr);
        break;
    }
    case Extra::Orientation: imagelib::NoteOrientation(page, 6); break;  // a quarter turn: sides swap
    case Extra::PaletteTransparency: {
        BYTE alpha[2] = {0, 255};
        FreeImage_SetTransparencyTable(page, alpha, 2);
        break;
    }
    }
}

class DisplayBudget : public ::testing::TestWithParam<BudgetCase> {
protected:
    void SetUp() override { imagelib::Initialize(); }
};

TEST_P(DisplayBudget, ASmallPageTakesTheExtra)
{
    const Page page = TwoColourPage(30, 20);
    ASSERT_TRUE(page);
    AddExtra(page.get(), GetParam().What);
    const imagelib::DisplayPixels shown = imagelib::PrepareDisplay(reinterpret_cast<imagelib::ImageHandle>(page.get()));
    ASSERT_FALSE(shown.Empty());
    EXPECT_TRUE(shown.Converted());
    EXPECT_EQ(shown.Header().biWidth, GetParam().What == Extra::Orientation ? 20 : 30);
}

TEST_P(DisplayBudget, APageWhoseCopyExceedsTheBudgetShowsWithoutTheExtraOrIsRefused)
{
    // 300 million pixels: 37.5 MB at one bit a pixel, 1.2 GB as a 32-bit copy.
    constexpr unsigned kWidth = 20000, kHeight = 15000;
    static_assert(std::uint64_t{kWidth} * kHeight * 4 > MemoryBudget);
    const Page page = TwoColourPage(kWidth, kHeight);
    ASSERT_TRUE(page);
    AddExtra(page.get(), GetParam().What);
    const auto handle = reinterpret_cast<imagelib::ImageHandle>(page.get());
    if (GetParam().RefusedWhenLarge) {
        EXPECT_THROW(imagelib::PrepareDisplay(handle), EOutOfMemory);
        return;
    }
    const imagelib::DisplayPixels shown = imagelib::PrepareDisplay(handle);
    ASSERT_FALSE(shown.Empty());
    EXPECT_FALSE(shown.Converted());
    EXPECT_EQ(shown.Bits(), FreeImage_GetBits(page.get()));
    EXPECT_EQ(shown.Header().biWidth, static_cast<std::int32_t>(kWidth));
    EXPECT_EQ(shown.Header().biHeight, static_cast<std::int32_t>(kHeight));
    EXPECT_EQ(shown.Header().biBitCount, 1);
    ASSERT_EQ(shown.Colors().size(), 2u);
    EXPECT_EQ(shown.Colors()[1], (TRGBQuad{30, 30, 200, 0}));  // the page's own red
}

INSTANTIATE_TEST_SUITE_P(Extras, DisplayBudget,
                         ::testing::Values(BudgetCase{"ProfileColours", Extra::ProfileColours, false},
                                           BudgetCase{"Orientation", Extra::Orientation, false},
                                           BudgetCase{"PaletteTransparency", Extra::PaletteTransparency, true}),
                         [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.Name); });

}  // namespace
