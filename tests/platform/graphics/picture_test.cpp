/*
 * Tests how TPicture maps file extensions and clipboard formats to graphic classes, how it loads,
 * replaces and frees its graphic, and how it forwards its graphic's change and progress events,
 * together with bitmap file round trips, clipboard format numbers and the screen colour depth.
 * ProbeGraphic counts its live instances in a static and can be told to fail, so a test can see
 * whether a replaced or refused graphic was destroyed. The Picture fixture resets the registry and
 * the failure flag before each test and resets the registry again after it, so registrations never
 * carry over, and gives each test its own temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/graphics/bmpfile.h"
#include "pattern.h"

namespace {

// A graphic that records its life and fails to load when asked to.
class ProbeGraphic : public TGraphic {
public:
    PAGOLIN_CLASS_NAME(ProbeGraphic)
    static inline int Alive = 0;
    // Static, so it applies to every ProbeGraphic the registry creates; SetUp clears it.
    static inline bool FailLoad = false;
    ProbeGraphic() { ++Alive; }
    ~ProbeGraphic() override { --Alive; }
    void Draw(TCanvas&, const TRect&) override {}
    // Width is the size of the loaded stream, so picture.Width() shows which file was loaded, e.g.
    // 3 after third.prb; a graphic that never loaded stays empty.
    bool GetEmpty() override { return Bytes == 0; }
    int GetWidth() override { return static_cast<int>(Bytes); }
    int GetHeight() override { return 1; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    void LoadFromStream(TStream& stream) override
    {
        // Progress is reported before the failure check, so a refused load has still announced its
        // start.
        Progress(this, psStarting, 0, false, TRect{}, "Loading...");
        if (FailLoad) throw EInvalidGraphic("probe refuses");
        Bytes = stream.Size();
    }
    void SaveToStream(TStream&) override {}
    std::int64_t Bytes = 0;
};

class Picture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TPicture::ResetRegistry();
        ProbeGraphic::FailLoad = false;
        // The process id and test name keep folders of concurrent runs and of different tests
        // apart.
        folder = std::filesystem::temp_directory_path() /
                 ("pagolin-picture-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder);
        TPicture::ResetRegistry();
    }
    // Writes bytes to a file in the test's folder and returns its path; with the default three
    // bytes a probe loads with width 3.
    std::string File(const std::string& name, const fx::Bytes& bytes = {1, 2, 3})
    {
        std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::filesystem::path folder;
    const TGraphicClass probe = GraphicClassOf<ProbeGraphic>("ProbeGraphic");
};

TEST_F(Picture, RegistryStartsWithThePlatformFormats)
{
    // Metafiles join at start-up from their own module; the graphics alone bring these.
    auto formats = TPicture::FileFormats();
    // Exactly two entries, ico before bmp.
    ASSERT_EQ(formats.size(), 2u);
    const char* expected[2][3] = {{"ico", "Icons", "TIcon"}, {"bmp", "Bitmaps", "TBitmap"}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(formats[i].Extension, expected[i][0]);
        EXPECT_EQ(formats[i].Description, expected[i][1]);
        EXPECT_EQ(formats[i].GraphicClass.Name, expected[i][2]);
        EXPECT_STREQ(formats[i].GraphicClass.Create()->ClassName(), expected[i][2]);
    }
}

TEST_F(Picture, RegistrationLowerCasesAndTheNewestEntryWins)
{
    const std::size_t platformEntries = TPicture::FileFormats().size();
    // The extension is stored lower-cased and appended last; "image.Bmp" then loads as the probe,
    // so matching ignores case and the newest entry for bmp wins.
    TPicture::RegisterFileFormat("BMP", "Probe", probe);
    EXPECT_EQ(TPicture::FileFormats().back().Extension, "bmp");
    TPicture picture;
    picture.LoadFromFile(File("image.Bmp"));
    EXPECT_STREQ(picture.Graphic()->ClassName(), "ProbeGraphic");
    // Removing the probe's entries restores the platform count, and bmp loads as TBitmap again.
    TPicture::UnregisterGraphicClass(probe);
    EXPECT_EQ(TPicture::FileFormats().size(), platformEntries);
    picture.LoadFromFile(File("real.bmp", fx::BmpFile(fx::Pattern(8, false))));
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TBitmap");
}

TEST_F(Picture, UnknownExtensionNamesItAsWritten)
{
    struct Case {
        const char* Name;
        const char* Message;
    };
    const Case cases[] = {{"picture.XyZ", "Unknown picture file extension (.XyZ)"},
                          {"no-extension", "Unknown picture file extension (.)"},
                          {"dotted.folder/file", "Unknown picture file extension (.)"}};
    TPicture picture;
    for (const Case& c : cases) {
        try {
            // None of these files exists, yet the error is EInvalidGraphic rather than
            // EFOpenError, so the extension is rejected before any file is opened.
            picture.LoadFromFile((folder / c.Name).string());
            ADD_FAILURE() << c.Name;
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST_F(Picture, AFailedLoadFreesTheNewGraphicAndKeepsTheOld)
{
    TPicture::RegisterFileFormat("prb", "Probe", probe);
    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &picture);
        ++changes;
    };
    picture.LoadFromFile(File("first.prb", fx::Bytes(7)));
    EXPECT_EQ(ProbeGraphic::Alive, 1);
    EXPECT_EQ(changes, 1);
    TGraphic* first = picture.Graphic();

    ProbeGraphic::FailLoad = true;
    // A refused load destroys the graphic it created (Alive stays 1), keeps the old one and fires
    // no change.
    EXPECT_THROW(picture.LoadFromFile(File("second.prb")), EInvalidGraphic);
    EXPECT_EQ(picture.Graphic(), first);
    EXPECT_EQ(ProbeGraphic::Alive, 1);
    // A missing file likewise leaves the graphic in place without a change event.
    EXPECT_THROW(picture.LoadFromFile((folder / "missing.prb").string()), EFOpenError);
    EXPECT_EQ(picture.Graphic(), first);
    EXPECT_EQ(changes, 1);

    ProbeGraphic::FailLoad = false;
    picture.LoadFromFile(File("third.prb", fx::Bytes(3)));
    // The new probe exists and the old one was destroyed, so the count is still 1.
    EXPECT_EQ(ProbeGraphic::Alive, 1);  // the old one is gone
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(changes, 2);
}

TEST_F(Picture, ForwardsChangesAndProgressOfItsGraphic)
{
    TPicture::RegisterFileFormat("prb", "Probe", probe);
    TPicture picture;
    int changes = 0;
    std::vector<std::string> progress;
    picture.OnChange = [&](TObject*) { ++changes; };
    picture.OnProgress = [&](TObject*, TProgressStage, std::uint8_t, bool, const TRect&, const std::string& msg) {
        progress.push_back(msg);
    };
    picture.LoadFromFile(File("a.prb"));
    // The graphic's progress reaches the picture during LoadFromFile itself, once.
    EXPECT_EQ(progress, std::vector<std::string>{"Loading..."});  // progress during the load itself
    int before = changes;
    picture.Graphic()->Changed(picture.Graphic());
    EXPECT_EQ(changes, before + 1);
}

TEST_F(Picture, BitmapReplacesOtherGraphicsAndNothingFreesIt)
{
    TPicture::RegisterFileFormat("prb", "Probe", probe);
    TPicture picture;
    picture.LoadFromFile(File("a.prb"));
    // Asking for Bitmap() replaces the probe with an empty TBitmap and destroys the probe; later
    // calls return that same bitmap.
    TBitmap* bitmap = picture.Bitmap();
    EXPECT_EQ(ProbeGraphic::Alive, 0);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_TRUE(bitmap->Empty());
    EXPECT_EQ(picture.Bitmap(), bitmap);  // a bitmap stays

    // The picture hears the bitmap's changes, and the bitmap owns the handle it is given.
    int changes = 0;
    picture.OnChange = [&](TObject*) { ++changes; };
    // 2 x 2 at 24 bits: each row of 6 bytes pads to 8, so 16 bytes of bits.
    TBitmapInfoHeader header{2, 2, 24, BI_RGB, 0, 0, 0, 0};
    std::vector<std::uint8_t> bits(16, 0x80);
    picture.Bitmap()->SetHandle(CreateDIBitmap(header, bits.data(), nullptr, 0));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(picture.Width(), 2);

    // Clearing the bitmap leaves no graphic, width 0, and one more change.
    picture.SetBitmap(nullptr);
    EXPECT_EQ(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Width(), 0);
    EXPECT_EQ(changes, 2);
}

TEST_F(Picture, PlatformGraphicsLoadThroughTheRegistry)
{
    TPicture picture;
    // An upper-case .BMP still reaches TBitmap through the platform entries.
    picture.LoadFromFile(File("pattern.BMP", fx::BmpFile(fx::Pattern(24, true))));
    auto* bitmap = dynamic_cast<TBitmap*>(picture.Graphic());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->PixelColor(4, 2), fx::PatternColor(24, 4, 2));
    // A four-byte icon fails to load and leaves the loaded bitmap as the picture's graphic.
    EXPECT_THROW(picture.LoadFromFile(File("bad.ico", {0, 0, 1, 0})), EInvalidGraphic);
    EXPECT_EQ(picture.Graphic(), bitmap);
}

TEST_F(Picture, ResetHookAddsItsEntries)
{
    const std::size_t platformEntries = TPicture::FileFormats().size();
    // The hook runs inside ResetRegistry after the platform entries are added, so the probe comes
    // last; once the hook is cleared a reset brings back only the platform entries.
    TPicture::SetRegistryResetHook([&] { TPicture::RegisterFileFormat("prb", "Probe", probe); });
    TPicture::ResetRegistry();
    EXPECT_EQ(TPicture::FileFormats().back().Extension, "prb");
    TPicture::SetRegistryResetHook(nullptr);
    TPicture::ResetRegistry();
    EXPECT_EQ(TPicture::FileFormats().size(), platformEntries);
}

TEST(Graphic, SaveAndLoadGoThroughFiles)
{
    auto path = (std::filesystem::temp_directory_path() / ("pagolin-graphic-" + std::to_string(::getpid()) + ".bmp")).string();
    TBitmap original;
    // A bottom-up 4-bit pattern saved and reloaded through a file must keep every pixel's colour.
    TMemoryStream stream(fx::BmpFile(fx::Pattern(4, false)));
    original.LoadFromStream(stream);
    original.SaveToFile(path);
    TBitmap copy;
    copy.LoadFromFile(path);
    std::filesystem::remove(path);
    for (int y = 0; y < fx::PatternHeight; ++y)
        for (int x = 0; x < fx::PatternWidth; ++x) EXPECT_EQ(copy.PixelColor(x, y), fx::PatternColor(4, x, y));
}

TEST(Clipboard, FormatNumbersByName)
{
    unsigned gif = RegisterClipboardFormat("GIF Image");
    // Registered format numbers start at 0xC000, names match ignoring case, and a different name
    // gets a different number.
    EXPECT_GE(gif, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormat("gif image"), gif);
    EXPECT_NE(RegisterClipboardFormat("Another"), gif);
    TGraphicClass bitmapClass = GraphicClassOf<TBitmap>("TBitmap");
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(gif));
    TPicture::RegisterClipboardFormat(gif, bitmapClass);
    EXPECT_TRUE(TPicture::SupportsClipboardFormat(gif));
    // ResetRegistry also drops clipboard format registrations, leaving later tests without this
    // one.
    TPicture::ResetRegistry();
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(gif));
}

TEST(Display, ColourDepthIsSettable)
{
    int before = ScreenColorDepth();
    SetScreenColorDepth(8);
    EXPECT_EQ(ScreenColorDepth(), 8);
    // The depth set here outlasts the test, so the earlier value is restored.
    SetScreenColorDepth(before);
}

}  // namespace
