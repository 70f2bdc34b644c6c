#pragma once
// Loads bytes into a holder of a GIF document the way tests look at it: the holder, the error
// that ended the load (if any) and every warning with its sender's class. The holder is the
// graphic (TGIFImage) in the graphic's tests and a host of the reader's tests' own there.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gif/reader/gif_document.h"

namespace giftest {

struct Warning {
    std::string Sender;
    std::string Message;
    friend bool operator==(const Warning&, const Warning&) = default;
    friend void PrintTo(const Warning& w, std::ostream* os) { *os << w.Sender << ": " << w.Message; }
};

template <class TImage>
struct LoadedInto {
    std::unique_ptr<TImage> Image = std::make_unique<TImage>();
    std::vector<Warning> Warnings;
    std::string Error;       // the message, empty when the load succeeded
    std::string ErrorClass;  // the exception's class
    std::int64_t Position = 0;
};

template <class TImage>
LoadedInto<TImage> LoadInto(const std::vector<std::uint8_t>& bytes, std::int64_t start = 0)
{
    LoadedInto<TImage> out;
    out.Image->OnGIFWarning = [&out](TObject* sender, WarningSeverity, const std::string& message) {
        out.Warnings.push_back({sender ? sender->ClassName() : "", message});
    };
    TMemoryStream stream(bytes);
    stream.SetPosition(start);
    try {
        out.Image->LoadFromStream(stream);
    } catch (const Exception& e) {
        out.Error = e.Message();
        out.ErrorClass = e.ClassName();
    }
    out.Position = stream.Position();
    // Later warnings (from freeing the document) are not part of the load.
    out.Image->OnGIFWarning = nullptr;
    return out;
}

// The frames that came from an Image Descriptor (a run of extensions before the trailer makes
// a frame of its own, without one).
template <class TImage>
std::vector<TGIFSubImage*> ImageFrames(TImage& image)
{
    std::vector<TGIFSubImage*> frames;
    for (int i = 0; i < image.Frames->Count(); ++i) {
        TGIFSubImage* frame = image.Frames->Frame(i);
        if (frame->Width() != 0 || frame->Height() != 0 || frame->Pixels()) frames.push_back(frame);
    }
    return frames;
}

}  // namespace giftest
