// Reading whole GIF streams: header, block loop, frames, extensions, trailer, errors, warnings
// with their senders and the stream position afterwards.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "gif/reader/gif_extension_registry.h"
#include "gif_fixture.h"
#include "gif_load.h"

using giffix::Bytes;
using giffix::GifBuilder;
using giffix::Pixels4;
using giffix::Start;
using giftest::Load;
using giftest::Loaded;
using giftest::Warning;

namespace {

// One row of the table GifReader.Cases runs: the bytes come from a function called once per run,
// error is the message the load must throw (empty when it must succeed), warnings are compared in
// order as sender class and message, and frames is the count expected even after a failure, since
// a failed load keeps the frames it read before the error.
struct ReaderCase {
    const char* name;
    std::function<Bytes()> bytes;
    std::string error;
    std::vector<Warning> warnings;
    int frames;
    std::function<void(Loaded&)> check;  // optional further checks
};

// A 4 x 2 frame whose data ends after two pixels, with a graphic control of index 7.
Bytes HalfDecoded(bool transparent)
{
    GifBuilder b;
    // Eight colour entries make index 7 valid; the graphic control's third argument is the
    // transparent index, which only becomes the fill when transparent is set, as the two
    // HalfDecoded cases show with fill 7 and fill 0.
    b.Header().Screen(4, 2, 8).Gce(0, transparent, 7).Descriptor(0, 0, 4, 2);
    // The byte 3 is the minimum code size, so the clear code is 8 and the end code 9: the codes 8,
    // 1, 2, 9 clear the table, emit pixels 1 and 2 and stop, leaving six of the 4 x 2 = 8 pixels
    // unwritten for the fill.
    b.Raw({3}).Raw(giffix::SubBlocks(giffix::CodeStream(3).Codes({8, 1, 2, 9}).Finish())).Trailer();
    return b.Data();
}

// Copies exactly PixelBytes() bytes from the frame's buffer so whole frames compare with
// EXPECT_EQ; the index must lie below the frame count.
Bytes FramePixels(Loaded& l, int index)
{
    TGIFSubImage* f = l.Image->Frames->Frame(index);
    return Bytes(f->Pixels(), f->Pixels() + f->PixelBytes());
}

// The index-th extension the reader attached to the given frame; callers cast it to the class they
// expect, and a dynamic_cast to a reference throws std::bad_cast if the class differs.
TGIFExtension* Ext(Loaded& l, int frame, int index) { return l.Image->Frames->Frame(frame)->FrameExtensions->Extension(index); }

// Each lambda builds its bytes only when the test runs it; Start() is a builder that already holds
// a header, screen and global table, as the case where the stream ends right after it shows.
std::vector<ReaderCase> ReaderCases()
{
    // A warning's first string is the class that sent it, the second its message; the cases run
    // from the header and screen through the block loop and extensions to the memory limit.
    return {
        {"lower-case signature and any version", [] { GifBuilder b; b.Header("gIfxyz").Screen(2, 2, 4).Frame(0, 0, 2, 2, Pixels4).Trailer(); return b.Data(); },
         "", {}, 1, [](Loaded& l) { EXPECT_EQ(Bytes(l.Image->Frames->Frame(0)->Pixels(), l.Image->Frames->Frame(0)->Pixels() + 4), Pixels4); }},
        {"four-byte prefix", [] { GifBuilder b; b.Raw({9, 9, 9, 9}).Header().Screen(2, 2, 4).Frame(0, 0, 2, 2, Pixels4).Trailer(); return b.Data(); },
         "", {}, 1, nullptr},
        {"five-byte prefix", [] { GifBuilder b; b.Raw({9, 9, 9, 9, 9}).Header().Screen(2, 2, 4).Trailer(); return b.Data(); },
         "Invalid GIF signature", {}, 0, nullptr},
        {"short non-GIF stream", [] { return Bytes{'P', 'N', 'G', 1, 2, 3, 4, 5, 6}; }, "Premature end of data", {}, 0, nullptr},
        {"empty stream", [] { return Bytes{}; }, "Premature end of data", {}, 0, nullptr},
        {"cut inside the screen descriptor", [] { GifBuilder b; b.Header().Raw({2, 0, 2}); return b.Data(); }, "Premature end of data", {}, 0, nullptr},
        {"cut inside the global table", [] { GifBuilder b; b.Header().Screen(2, 2, 4); Bytes d = b.Data(); d.resize(d.size() - 1); return d; },
         "Premature end of data", {}, 0, nullptr},
        {"global table size bits 0 read 2 entries", [] { GifBuilder b; b.Header().Screen(2, 2, 2).Trailer(); return b.Data(); },
         "", {}, 0, [](Loaded& l) { EXPECT_EQ(l.Image->GlobalColorMap().EntryCount, 2); }},
        {"global table size bits 7 read 256 entries", [] { GifBuilder b; b.Header().Screen(2, 2, 256).Trailer(); return b.Data(); },
         "", {}, 0, [](Loaded& l) { EXPECT_EQ(l.Image->GlobalColorMap().EntryCount, 256); EXPECT_EQ(l.Image->GlobalColorMap().ColorAt(255), RGBColor(255, 0, 253)); }},
        {"stream ends after the global table", [] { return Start().Data(); }, "", {}, 0,
         [](Loaded& l) { EXPECT_TRUE(l.Image->Empty()); }},
        {"zero bytes between blocks", [] { return Start().Raw({0, 0}).Frame(0, 0, 2, 2, Pixels4).Raw({0}).Frame(0, 0, 2, 2, Pixels4).Raw({0, 0}).Trailer().Data(); },
         "", {}, 2, nullptr},
        {"comment before the trailer makes a frame without pixels", [] { return Start().Frame(0, 0, 2, 2, Pixels4).Comment({"bye"}).Trailer().Data(); },
         "", {}, 2, [](Loaded& l) {
             // The comment after the last frame has no descriptor to belong to, so the reader ends
             // the list with a second frame that holds only that extension and no pixel buffer.
             TGIFSubImage* last = l.Image->Frames->Frame(1);
             EXPECT_TRUE(last->IsEmpty());
             EXPECT_EQ(last->Pixels(), nullptr);
             auto* comment = dynamic_cast<TGIFCommentExtension*>(last->FrameExtensions->Extension(0));
             ASSERT_NE(comment, nullptr);
             EXPECT_EQ(comment->CommentLines.Items(), std::vector<std::string>{"bye"});
         }},
        {"zero-width frame takes the logical screen's size", [] { GifBuilder b; b.Header().Screen(100, 50, 4).Frame(0, 0, 0, 7, Bytes(5000, 1)).Trailer(); return b.Data(); },
         "", {{"TGIFSubImage", "Image exceeds Logical Screen size"}}, 1, [](Loaded& l) {
             // Width 0 makes the frame take the screen's 100 x 50, height 7 replaced too, so all
             // 5000 given pixels are decoded, and the reader warns that the frame exceeds the
             // screen.
             EXPECT_EQ(l.Image->Frames->Frame(0)->Width(), 100);
             EXPECT_EQ(l.Image->Frames->Frame(0)->Height(), 50);
             EXPECT_EQ(l.Image->Frames->Frame(0)->PixelBytes(), 5000);
         }},
        {"frame past the screen widens it silently", [] { GifBuilder b; b.Header().Screen(50, 2, 4).Frame(10, 0, 100, 2, Bytes(200, 1)).Trailer(); return b.Data(); },
         "", {}, 1, [](Loaded& l) { EXPECT_EQ(l.Image->Width(), 110); EXPECT_EQ(l.Image->Height(), 2); }},
        // 65535 + 2 is stored as its low 16 bits
        {"screen growth keeps the low 16 bits", [] { GifBuilder b; b.Header().Screen(10, 10, 4).Frame(65535, 0, 2, 2, Pixels4).Trailer(); return b.Data(); },
         "", {}, 1, [](Loaded& l) { EXPECT_EQ(l.Image->Width(), 1); }},
        {"unknown block after two frames", [] { return Start().Frame(0, 0, 2, 2, Pixels4).Frame(0, 0, 2, 2, Pixels4).Raw({0x42, 0x3B}).Data(); },
         "", {{"TGIFImageList", "Unknown GIF block type"}, {"TGIFTrailer", "Invalid Image trailer"}}, 2, nullptr},
        {"no trailer", [] { return Start().Frame(0, 0, 2, 2, Pixels4).Data(); }, "", {}, 1, nullptr},
        {"bytes after the trailer are not read", [] { return Start().Frame(0, 0, 2, 2, Pixels4).Trailer().Raw({1, 2, 3}).Data(); },
         "", {}, 1, nullptr},
        {"error in the third frame keeps two", [] {
             // the third frame's local table is cut short
             return Start().Frame(0, 0, 2, 2, Pixels4).Frame(0, 0, 2, 2, Pixels4).Raw({0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x81, 1, 2}).Data();
         },
         "Premature end of data", {}, 2, nullptr},
        {"transparent fill where the data stops", [] { return HalfDecoded(true); }, "", {}, 1,
         [](Loaded& l) { EXPECT_EQ(FramePixels(l, 0), (Bytes{1, 2, 7, 7, 7, 7, 7, 7})); }},
        {"opaque fill where the data stops", [] { return HalfDecoded(false); }, "", {}, 1,
         [](Loaded& l) { EXPECT_EQ(FramePixels(l, 0), (Bytes{1, 2, 0, 0, 0, 0, 0, 0})); }},
        {"image data missing entirely", [] { return Start().Descriptor(0, 0, 2, 2).Data(); }, "", {}, 1,
         [](Loaded& l) { EXPECT_EQ(Bytes(l.Image->Frames->Frame(0)->Pixels(), l.Image->Frames->Frame(0)->Pixels() + 4), Bytes(4, 0)); }},
        // ---- extensions
        {"descriptor right away: no extensions", [] { return Start().Frame(0, 0, 2, 2, Pixels4).Trailer().Data(); }, "", {}, 1,
         [](Loaded& l) { EXPECT_EQ(l.Image->Frames->Frame(0)->FrameExtensions->Count(), 0); }},
        {"stray zero after an extension", [] { return Start().Comment({"x"}).Raw({0}).Frame(0, 0, 2, 2, Pixels4).Trailer().Data(); },
         "", {{"TGIFExtensionList", "Invalid extension introducer"}}, 2, [](Loaded& l) {
             // The zero byte where an introducer should follow ends the extension list with a
             // warning: the comment stays on a frame of its own without pixels, and the descriptor
             // after it starts frame 1 with no extensions.
             EXPECT_EQ(l.Image->Frames->Frame(0)->FrameExtensions->Count(), 1);
             EXPECT_EQ(l.Image->Frames->Frame(0)->Pixels(), nullptr);
             EXPECT_EQ(l.Image->Frames->Frame(1)->FrameExtensions->Count(), 0);
             EXPECT_NE(l.Image->Frames->Frame(1)->Pixels(), nullptr);
         }},
        {"unregistered label", [] { return Start().Raw({0x21, 0x02, 0}).Trailer().Data(); }, "Unknown extension type", {}, 0, nullptr},
        {"stream ends after an introducer", [] { return Start().Raw({0x21}).Data(); }, "Unknown extension type", {}, 0, nullptr},
        {"loop count", [] { return Start().App("NETSCAPE2.0", {{1, 5, 0}}).Frame(0, 0, 2, 2, Pixels4).Trailer().Data(); }, "", {}, 1,
         [](Loaded& l) {
             // Sub-block id 1 is followed by the count as a little-endian 16-bit value: bytes 5, 0
             // give 5.
             auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(Ext(l, 0, 0));
             ASSERT_NE(loop, nullptr);
             EXPECT_EQ(loop->LoopCount, 5);
         }},
        {"loop id 9 counts as 1", [] { return Start().App("NETSCAPE2.0", {{9, 5, 0}}).Trailer().Data(); }, "", {}, 1,
         [](Loaded& l) { EXPECT_EQ(dynamic_cast<TGIFAppExtNSLoop&>(*Ext(l, 0, 0)).LoopCount, 5); }},
        {"buffering size and a later loop count", [] { return Start().App("ANIMEXTS1.0", {{2, 1, 2, 3, 4}, {1, 7, 0}, {1, 8, 1}}).Trailer().Data(); }, "", {}, 1,
         [](Loaded& l) {
             // Sub-block id 2 carries a 32-bit little-endian buffer length, bytes 1, 2, 3, 4
             // giving 0x04030201, and of the two loop sub-blocks the later one sets the count: 8 +
             // 1 * 256 = 0x108.
             auto& loop = dynamic_cast<TGIFAppExtNSLoop&>(*Ext(l, 0, 0));
             EXPECT_EQ(loop.BufferLength, 0x04030201u);
             EXPECT_EQ(loop.LoopCount, 0x108);
         }},
        {"loop sub-block too short", [] { return Start().App("NETSCAPE2.0", {{1, 5}}).Trailer().Data(); }, "Invalid GIF data", {}, 0, nullptr},
        {"lower-case identifier keeps its data", [] { return Start().App("netscape2.0", {{1, 5, 0}, {7}}).Trailer().Data(); }, "", {}, 1,
         [](Loaded& l) {
             // netscape2.0 in lower case is not taken as looping: it is kept as an unknown
             // application extension with its sub-blocks stored as read, here 1, 5, 0 and then 7.
             auto* unknown = dynamic_cast<TGIFUnknownAppExtension*>(Ext(l, 0, 0));
             ASSERT_NE(unknown, nullptr);
             ASSERT_EQ(unknown->DataBlocks.size(), 2u);
             EXPECT_EQ(unknown->DataBlocks[0]->Bytes, (Bytes{1, 5, 0}));
             EXPECT_EQ(unknown->Identifier(), "netscape2.0");
         }},
        {"block size 10", [] { return Start().Raw({0x21, 0xFF, 10}).Text("ABCDEFGHIJ").Raw({2, 5, 6, 0}).Trailer().Data(); }, "", {}, 1,
         [](Loaded& l) {
             // Block size 10 is accepted: Identifier() returns the ten letters and the byte after
             // them, and what follows still reads as one data sub-block 5, 6 before the
             // terminator.
             auto* unknown = dynamic_cast<TGIFUnknownAppExtension*>(Ext(l, 0, 0));
             ASSERT_NE(unknown, nullptr);
             EXPECT_EQ(unknown->Identifier(), std::string("ABCDEFGHIJ\x02"));
             ASSERT_EQ(unknown->DataBlocks.size(), 1u);
             EXPECT_EQ(unknown->DataBlocks[0]->Bytes, (Bytes{5, 6}));
         }},
        {"block size 8", [] { return Start().Raw({0x21, 0xFF, 8}).Text("ABCDEFGH").Raw({0}).Trailer().Data(); },
         "Unsupported Application Extension block size", {}, 0, nullptr},
        {"block size 12 is not supported", [] { return Start().Raw({0x21, 0xFF, 12}).Text("NETSCAPE2.0X").Raw({3, 1, 5, 0, 0}).Trailer().Data(); },
         "Unsupported Application Extension block size", {}, 0, nullptr},
        {"missing sub-block id reads as 0", [] { return Start().Raw({0x21, 0xFF, 11}).Text("NETSCAPE2.0").Raw({3}).Data(); }, "", {}, 1,
         [](Loaded& l) { EXPECT_EQ(dynamic_cast<TGIFAppExtNSLoop&>(*Ext(l, 0, 0)).LoopCount, 0); }},
        {"comment lines stop at a zero byte", [] { return Start().Comment({std::string("ab\0cd", 5), "ef"}).Trailer().Data(); }, "", {}, 1,
         [](Loaded& l) { EXPECT_EQ(dynamic_cast<TGIFCommentExtension&>(*Ext(l, 0, 0)).CommentLines.Items(), (std::vector<std::string>{"ab", "ef"})); }},
        {"plain text extension", [] { return Start().Raw({0x21, 0x01, 12, 1, 0, 2, 0, 3, 0, 4, 0, 5, 6, 7, 8, 2, 'h', 'i', 0}).Trailer().Data(); }, "", {}, 1,
         [](Loaded& l) {
             // The twelve bytes after the size land at TextBlock indices 1 to 12, first 1 and last
             // 8, and the sub-block 'h', 'i' becomes one text line.
             auto& text = dynamic_cast<TGIFTextExtension&>(*Ext(l, 0, 0));
             EXPECT_EQ(text.TextBlock[1], 1);
             EXPECT_EQ(text.TextBlock[12], 8);
             EXPECT_EQ(text.TextLines.Items(), std::vector<std::string>{"hi"});
         }},
        {"graphic control cut by the end of the stream", [] { return Start().Raw({0x21, 0xF9, 4, 0x09, 0x10}).Data(); },
         "", {{"TGIFGraphicControlExtension", "Premature end of data"}}, 1, [](Loaded& l) {
             // Only the size 4, the packed byte 0x09 and one delay byte arrive; the rest of
             // ControlBlock stays 0, the end of data is a warning rather than an error, and the
             // disposal is bits 2 to 4 of the packed byte: (0x09 >> 2) & 7 = 2.
             auto& gce = dynamic_cast<TGIFGraphicControlExtension&>(*Ext(l, 0, 0));
             EXPECT_EQ(gce.ControlBlock, (std::array<std::uint8_t, 6>{4, 0x09, 0x10, 0, 0, 0}));
             EXPECT_EQ(gce.Disposal(), 2);
         }},
        {"two graphic controls", [] { return Start().Gce(1, false, 0, 5).Gce(2, true, 3, 9).Frame(0, 0, 2, 2, Pixels4).Trailer().Data(); }, "", {}, 1,
         [](Loaded& l) {
             // Both controls stay in the frame's list, but its ControlExtension is the first, with
             // delay 5, while HasTransparency is set, which only the second control's transparent
             // flag can cause.
             TGIFSubImage* f = l.Image->Frames->Frame(0);
             EXPECT_EQ(f->ControlExtension, Ext(l, 0, 0));
             EXPECT_TRUE(f->HasTransparency);
             EXPECT_EQ(f->ControlExtension->Delay(), 5);
             // the fill comes from the first control, which has no transparent colour: index 0
         }},
        // ---- memory
        {"frame beyond the memory budget", [] { GifBuilder b; b.Header().Screen(2, 2, 4).Frame(0, 0, 65535, 65535, Pixels4).Trailer(); return b.Data(); },
         "Out of memory", {}, 0, nullptr},
    };
}

}  // namespace

TEST(GifReader, Cases)
{
    // Every case loads into a fresh document, and the frame count is compared whether or not the
    // load failed.
    for (const ReaderCase& c : ReaderCases()) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes();
        Loaded l = Load(bytes);
        EXPECT_EQ(l.Error, c.error);
        EXPECT_EQ(l.Warnings, c.warnings);
        EXPECT_EQ(l.Image->Frames->Count(), c.frames);
        // On failure the load must leave the stream where reading began and throw only the
        // reader's exception or an out-of-memory one; where a successful load leaves the stream is
        // tested further down.
        if (!c.error.empty()) {
            EXPECT_EQ(l.Position, 0) << "a failed load puts the stream back";
            EXPECT_TRUE(l.ErrorClass == "GIFException" || l.ErrorClass == "EOutOfMemory") << l.ErrorClass;
        }
        // Extra checks run after the common ones, on whatever document the load produced.
        if (c.check) c.check(l);
    }
}

// A frame's loop count comes from its first looping extension, whatever stands beside it; a
// frame without one has none, which is not a count of 0.
TEST(GifReader, FrameLoopCountComesFromTheFramesFirstLoopingExtension)
{
    // Expected loop count per frame, in frame order; std::nullopt means the frame has no looping
    // extension at all.
    struct LoopCase {
        const char* name;
        std::function<Bytes()> bytes;
        std::vector<std::optional<int>> counts;  // per frame
    };
    const std::vector<LoopCase> cases{
        {"no extension", [] { return Start().Frame(0, 0, 2, 2, Pixels4).Trailer().Data(); }, {std::nullopt}},
        {"count 0", [] { return Start().Loop(0).Frame(0, 0, 2, 2, Pixels4).Trailer().Data(); }, {0}},
        {"after a comment and a graphic control",
         [] { return Start().Comment({"x"}).Gce(2).Loop(0x1234).Frame(0, 0, 2, 2, Pixels4).Trailer().Data(); },
         {0x1234}},
        {"the first of two", [] { return Start().Loop(5).Loop(3).Frame(0, 0, 2, 2, Pixels4).Trailer().Data(); }, {5}},
        {"on the second frame only",
         [] { return Start().Frame(0, 0, 2, 2, Pixels4).Loop(7).Frame(0, 0, 2, 2, Pixels4).Trailer().Data(); },
         {std::nullopt, 7}},
        {"an application extension that is not a looping one",
         [] { return Start().App("netscape2.0", {{1, 5, 0}}).Frame(0, 0, 2, 2, Pixels4).Trailer().Data(); },
         {std::nullopt}},
    };
    // The frame count is asserted before the inner loop so that counts[i] exists for every frame
    // it visits.
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes();
        Loaded l = Load(bytes);
        ASSERT_EQ(l.Error, "");
        ASSERT_EQ(l.Image->Frames->Count(), static_cast<int>(c.counts.size()));
        for (int i = 0; i < l.Image->Frames->Count(); ++i) {
            // FrameLoopCount yields an optional 16-bit count; it is widened to optional<int> to
            // compare with the table while keeping "none" apart from 0.
            const std::optional<std::uint16_t> count = FrameLoopCount(*l.Image->Frames->Frame(i));
            EXPECT_EQ(count ? std::optional<int>(*count) : std::nullopt, c.counts[static_cast<std::size_t>(i)])
                << "frame " << i;
        }
    }
}

// Covers both outcomes: a successful read starting at offset 3 and a failed one starting at offset
// 2.
TEST(GifReader, StreamStandsAfterTheTrailerOrWhereReadingBegan)
{
    Bytes gif = Start().Frame(0, 0, 2, 2, Pixels4).Trailer().Data();
    Bytes bytes{7, 7, 7};
    bytes.insert(bytes.end(), gif.begin(), gif.end());
    bytes.insert(bytes.end(), {1, 2, 3});
    // Reading from offset 3 (also a case of the 4-byte prefix rule not being needed).
    Loaded ok = Load(bytes, 3);
    EXPECT_EQ(ok.Error, "");
    // The three prefix bytes plus the whole GIF end three bytes before the end of the buffer, so
    // the position lies right after the trailer and the bytes 1, 2, 3 stay unread.
    EXPECT_EQ(ok.Position, static_cast<std::int64_t>(bytes.size()) - 3);

    Bytes broken = Start().Frame(0, 0, 2, 2, Pixels4).Raw({0x21, 0x02}).Data();
    broken.insert(broken.begin(), {5, 5});
    Loaded failed = Load(broken, 2);
    EXPECT_EQ(failed.Error, "Unknown extension type");
    // The label 0x02 is unregistered, so the load fails and the stream goes back to offset 2, yet
    // the frame read before the error remains.
    EXPECT_EQ(failed.Position, 2);
    EXPECT_EQ(failed.Image->Frames->Count(), 1);
}

TEST(GifReader, UnknownBlockLeavesTheStreamAfterTheByteTheTrailerCheckRead)
{
    // 0x42 is no block type; the reader warns and stops, and the position shows exactly one byte,
    // 0x43, left unread.
    Bytes bytes = Start().Frame(0, 0, 2, 2, Pixels4).Raw({0x42, 0x43}).Data();
    Loaded l = Load(bytes);
    EXPECT_EQ(l.Position, static_cast<std::int64_t>(bytes.size()) - 1);
}

TEST(GifReader, ReadsFromFilesToo)
{
    // A frame read on its own from a file, through the item's own file reading.
    std::string path = ::testing::TempDir() + "/frame.bin";
    // A builder without a header gives just a graphic control and one frame, the bytes a frame
    // reads by itself.
    Bytes frameBytes = GifBuilder().Gce(0, true, 2).Frame(0, 0, 2, 2, Pixels4).Data();
    {
        // The inner scope ends the writing stream before the frame opens the same file for
        // reading.
        TFileStream out(path, fmCreate);
        out.WriteBuffer(frameBytes.data(), static_cast<std::int64_t>(frameBytes.size()));
    }
    giftest::TestDocument image;
    // The frame belongs to a document whose screen is the 2 x 2 the frame covers.
    image.FileHeader->SetScreenWidth(2);
    image.FileHeader->SetScreenHeight(2);
    TGIFSubImage frame(&image);
    frame.LoadFromFile(path);
    // The graphic control in the file is read along with the frame and gives it transparency.
    EXPECT_TRUE(frame.HasTransparency);
    EXPECT_EQ(Bytes(frame.Pixels(), frame.Pixels() + 4), Pixels4);
}
