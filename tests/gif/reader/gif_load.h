#pragma once
// Loads bytes into a document of the reader's own, without the graphic: TestDocument holds the
// frames and header an image would and answers what the document asks of its image, with the
// reader's own whole-document values and pixel memory. The graphic's notices (palette, change,
// progress, a frame's bitmap) have no one to go to here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gif/reader/gif_document.h"
#include "load_harness.h"

namespace giftest {

class TestDocument final : public TGIFDocumentHost {
public:
    TestDocument() : Frames(std::make_unique<TGIFImageList>(this)), FileHeader(std::make_unique<TGIFHeader>(this)) {}
    ~TestDocument() override
    {
        // Frames first, while the header and the pixel count they report to are still there.
        Frames.reset();
        FileHeader.reset();
    }
    TestDocument(const TestDocument&) = delete;
    TestDocument& operator=(const TestDocument&) = delete;

    void LoadFromStream(TStream& stream) { ReadGIFDocument(stream, *FileHeader, *Frames, *this); }
    bool Empty() const { return Frames->Count() == 0; }
    int Width() { return GetWidth(); }
    int Height() { return GetHeight(); }
    TGIFVersion FormatVersion() const { return DocumentFormatVersion(*Frames); }
    std::uint64_t PixelBytesInUse() const { return FPixelBytes.InUse(); }

    void ReportWarning(TObject* sender, WarningSeverity severity, const std::string& message) override
    {
        if (OnGIFWarning) OnGIFWarning(sender, severity, message);
    }
    TGIFImageList* DocumentFrames() override { return Frames.get(); }
    TGIFGlobalColorMap& GlobalColorMap() const override { return *FileHeader->GlobalColorMap; }
    int IndexBits() const override { return DocumentIndexBits(GlobalColorMap(), *Frames); }
    int ResolutionBits() const override { return DocumentResolutionBits(GlobalColorMap(), *Frames); }
    int GetWidth() override { return FileHeader->ScreenWidth(); }
    int GetHeight() override { return FileHeader->ScreenHeight(); }
    void GrowScreenWidth(std::uint16_t value) override { FileHeader->SetScreenWidth(value); }
    void GrowScreenHeight(std::uint16_t value) override { FileHeader->SetScreenHeight(value); }
    void ReservePixelBytes(std::uint64_t bytes) override { FPixelBytes.Reserve(bytes, MemoryBudget); }
    void ReturnPixelBytes(std::uint64_t bytes) override { FPixelBytes.Return(bytes); }
    void SetPalette(HPALETTE) override {}
    void Changed(TObject*) override {}
    void SetPaletteModified(bool) override {}
    void Progress(TObject*, TProgressStage, std::uint8_t, bool, const TRect&, const std::string&) override {}
    void RenderLoadedFrame(TGIFSubImage&) override {}

    std::unique_ptr<TGIFImageList> Frames;
    std::unique_ptr<TGIFHeader> FileHeader;
    std::function<void(TObject* Sender, WarningSeverity Severity, const std::string& Message)> OnGIFWarning;

private:
    PixelByteCount FPixelBytes;
};

using Loaded = LoadedInto<TestDocument>;

inline Loaded Load(const std::vector<std::uint8_t>& bytes, std::int64_t start = 0)
{
    return LoadInto<TestDocument>(bytes, start);
}

}  // namespace giftest
