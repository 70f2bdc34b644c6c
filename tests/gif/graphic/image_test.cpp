// The graphic class's side of reading: its settings and size setters, the progress notices of a
// load, the pixel budget of one image and a reload that empties the document first.

#include <gtest/gtest.h>

#include "gif_fixture.h"
#include "gif_load.h"

using giffix::Bytes;
using giffix::GifBuilder;
using giffix::Pixels4;
using giffix::Start;
using giftest::Load;
using giftest::Loaded;

// The two checks on PaintOptions must agree: the raw number and the OR of the seven named options
// are expected to be the same value, so a change to any option's bit or to the default set fails
// one of them.
TEST(GifImage, DefaultsAndSettings)
{
    TGIFImage image;
    EXPECT_EQ(image.PaintOptions, 0x068F);
    EXPECT_EQ(image.PaintOptions, PaintOption(gpOnThread) | PaintOption(gpTransparency) | PaintOption(gpAnimation) |
                                      PaintOption(gpRepeat) | PaintOption(gpClearOnRepeat) | PaintOption(gpDither) |
                                      PaintOption(gpDitherAuto));
    EXPECT_EQ(image.ReductionMethod, 6);
    EXPECT_EQ(image.ReductionBitCount, 8);
    EXPECT_EQ(image.DitherKind, 0);
    EXPECT_EQ(image.SaveCompression, 0);
    EXPECT_EQ(image.PainterPriority, tpNormal);
    EXPECT_EQ(image.SpeedPercent, 100);
    EXPECT_EQ(image.StillFrame, -1);
    EXPECT_EQ(image.BackdropColor, clNone);
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.FileHeader->PackedFields(), 0x77);

    // DefaultSpeedPercent is global and is read when an image is constructed, as slower shows; it
    // is set back to 100 so that later tests, which expect 100, are not affected.
    DefaultSpeedPercent = 50;
    TGIFImage slower;
    EXPECT_EQ(slower.SpeedPercent, 50);
    DefaultSpeedPercent = 100;
}

TEST(GifImage, SizeSettersRespectTheFrames)
{
    // A 10 x 10 screen with one frame placed at left 2, top 3, sized 4 x 5, whose data is just the
    // code size 2 and an empty block. The frame reaches x = 2 + 4 = 6 and y = 3 + 5 = 8, so those
    // are the smallest sizes the image accepts.
    giftest::Loaded l = giftest::Load({'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0, 0x2C, 2, 0, 3, 0, 4, 0, 5, 0, 0, 2, 0, 0x3B});
    ASSERT_EQ(l.Error, "");
    TGIFImage& image = *l.Image;
    int changes = 0;
    image.OnChange = [&](TObject*) { ++changes; };
    // Setting the width it already has fires no OnChange; only the real change to 6 below counts.
    image.SetWidth(10);
    EXPECT_EQ(changes, 0);
    // Width 5 would cut the frame that ends at x = 6, so it throws and the width stays 10.
    EXPECT_THROW(image.SetWidth(5), GIFException);
    EXPECT_EQ(image.Width(), 10);
    image.SetWidth(6);
    EXPECT_EQ(image.Width(), 6);
    EXPECT_EQ(changes, 1);
    try {
        image.SetHeight(7);
        ADD_FAILURE();
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), "Image height too small for contained frames");
    }
    image.SetHeight(8);
    EXPECT_EQ(image.Height(), 8);
    EXPECT_THROW(image.SaveToStream(*std::make_unique<TMemoryStream>()), EInvalidGraphicOperation);
}

TEST(GifReader, ProgressOneRunningNoticePerFrameThenTheEnd)
{
    // Three 2 x 2 frames are expected to give five notices: one start, one running notice per
    // frame and one end.
    Bytes bytes = Start().Frame(0, 0, 2, 2, Pixels4).Frame(0, 0, 2, 2, Pixels4).Frame(0, 0, 2, 2, Pixels4).Trailer().Data();
    struct Notice {
        std::string sender;
        TProgressStage stage;
        int percent;
        bool redraw;
        std::string message;
    };
    std::vector<Notice> notices;
    TGIFImage image;
    // Every notice is expected to carry an empty rectangle.
    image.OnProgress = [&](TObject* sender, TProgressStage stage, std::uint8_t percent, bool redraw, const TRect& r,
                           const std::string& message) {
        EXPECT_TRUE(r.IsEmpty());
        notices.push_back({sender->ClassName(), stage, percent, redraw, message});
    };
    TMemoryStream stream(bytes);
    image.LoadFromStream(stream);
    ASSERT_EQ(notices.size(), 5u);
    EXPECT_EQ(notices[0].stage, psStarting);
    EXPECT_EQ(notices[0].percent, 0);
    EXPECT_FALSE(notices[0].redraw);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(notices[static_cast<std::size_t>(i)].stage, psRunning);
        EXPECT_EQ(notices[static_cast<std::size_t>(i)].sender, "TGIFImageList");
        EXPECT_LT(notices[static_cast<std::size_t>(i)].percent, 100);  // the trailer is still to come
    }
    // A later frame reports a larger percent than an earlier one.
    EXPECT_LT(notices[1].percent, notices[2].percent);
    EXPECT_EQ(notices[4].stage, psEnding);
    EXPECT_EQ(notices[4].percent, 100);
    EXPECT_TRUE(notices[4].redraw);
    for (const auto& n : notices) EXPECT_EQ(n.message, "Loading...");

    // A failed load ends with 0 percent.
    notices.clear();
    // The data stops right after an extension introducer and its label, so the load fails partway,
    // after the progress notices have begun.
    Bytes broken = Start().Frame(0, 0, 2, 2, Pixels4).Raw({0x21, 0x02}).Data();
    TMemoryStream brokenStream(broken);
    EXPECT_THROW(image.LoadFromStream(brokenStream), GIFException);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().stage, psEnding);
    EXPECT_EQ(notices.back().percent, 0);
}


// Each frame costs 100 * 100 = 10000 bytes. Thirty frames reach the budget of 300000 exactly and
// the thirty-first would pass it, so the load throws and keeps 30 frames. With a budget of 500000,
// all 50 frames fit exactly, which shows that reaching the budget is allowed.
TEST(GifReader, PixelMemoryOfOneDocumentIsBoundedTogether)
{
    // Many frames of 100 x 100 with no data: each costs 10000 bytes whatever the file holds.
    GifBuilder b;
    b.Header().Screen(100, 100, 4);
    // The bytes after each descriptor are the code size 2 and an empty block, so the frame holds
    // no pixel data.
    for (int i = 0; i < 50; ++i) b.Descriptor(0, 0, 100, 100).Raw({2, 0});
    b.Trailer();
    TGIFImage image;
    image.PixelBudget = 300000;
    TMemoryStream stream(b.Data());
    EXPECT_THROW(image.LoadFromStream(stream), EOutOfMemory);
    EXPECT_EQ(image.Frames->Count(), 30);
    EXPECT_EQ(image.PixelBytesInUse(), 300000u);
    image.ClearContent();
    EXPECT_EQ(image.PixelBytesInUse(), 0u);
    image.PixelBudget = 500000;
    stream.SetPosition(0);
    image.LoadFromStream(stream);
    EXPECT_EQ(image.Frames->Count(), 50);
}


TEST(GifReader, ReloadingEmptiesTheDocumentFirst)
{
    // The second load replaces the two frames and the screen size with the new file's content
    // instead of adding to them.
    Loaded l = Load(Start().Frame(0, 0, 2, 2, Pixels4).Frame(0, 0, 2, 2, Pixels4).Trailer().Data());
    TMemoryStream other(Start(3, 3).Frame(0, 0, 1, 1, {1}).Trailer().Data());
    l.Image->LoadFromStream(other);
    EXPECT_EQ(l.Image->Frames->Count(), 1);
    EXPECT_EQ(l.Image->Width(), 3);
    // ClearContent brings size, global colour map and header fields back to those of a new empty
    // image.
    l.Image->ClearContent();
    EXPECT_EQ(l.Image->Frames->Count(), 0);
    EXPECT_EQ(l.Image->Width(), 0);
    EXPECT_EQ(l.Image->GlobalColorMap().EntryCount, 0);
    EXPECT_EQ(l.Image->FileHeader->PackedFields(), 0x77);
}
