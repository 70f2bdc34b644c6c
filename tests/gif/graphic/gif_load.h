#pragma once
// Loads bytes into a TGIFImage the way tests look at it: the image, the error that ended the
// load (if any) and every warning with its sender's class.

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gif/graphic/gif_image.h"

namespace giftest {

struct Warning {
    std::string Sender;
    std::string Message;
    friend bool operator==(const Warning&, const Warning&) = default;
    friend void PrintTo(const Warning& w, std::ostream* os) { *os << w.Sender << ": " << w.Message; }
};

struct Loaded {
    std::unique_ptr<TGIFImage> Image = std::make_unique<TGIFImage>();
    std::vector<Warning> Warnings;
    std::string Error;       // the message, empty when the load succeeded
    std::string ErrorClass;  // the exception's class
    std::int64_t Position = 0;
};

inline Loaded Load(const std::vector<std::uint8_t>& bytes, std::int64_t start = 0)
{
    Loaded out;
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
inline std::vector<TGIFSubImage*> ImageFrames(TGIFImage& image)
{
    std::vector<TGIFSubImage*> frames;
    for (int i = 0; i < image.Frames->Count(); ++i) {
        TGIFSubImage* frame = image.Frames->Frame(i);
        if (frame->Width() != 0 || frame->Height() != 0 || frame->Pixels()) frames.push_back(frame);
    }
    return frames;
}

}  // namespace giftest
