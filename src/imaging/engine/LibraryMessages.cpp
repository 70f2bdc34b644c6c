#include "LibraryMessages.h"

#include <FreeImage.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace imagelib {

namespace {

// The messages of the call in progress on this thread go here; none are kept between calls.
thread_local Messages* tCollected = nullptr;

// A hostile file can make the library complain once a scan line; a few messages tell enough.
constexpr std::size_t kMaxMessages = 16;
constexpr std::size_t kMaxMessageBytes = 400;

// Called from inside the library's C code, which no exception may cross.
void Collect(const char* prefix, const char* text) noexcept
{
    if (!tCollected || tCollected->size() >= kMaxMessages) return;
    try {
        std::string message = prefix ? std::string(prefix) + ": " + text : std::string(text);
        if (message.size() > kMaxMessageBytes) message.resize(kMaxMessageBytes);
        tCollected->push_back(std::move(message));
    } catch (...) {
        // Out of memory: the call fails on its own, and that is reported.
    }
}

void CollectMessage(FREE_IMAGE_FORMAT, const char* text) noexcept
{
    // Some codecs pass their decoder's warnings on, marked so; the page still shows whole.
    if (text && std::strncmp(text, "Warning", 7) != 0) Collect(nullptr, text);
}

using TiffHandler = void (*)(const char*, const char*, va_list);
using TiffHandlerSetter = TiffHandler (*)(TiffHandler);

void CollectTiffError(const char* module, const char* format, va_list args) noexcept
{
    // The library asks the TIFF codec about every tag it knows by number, and the codec calls
    // each one it has no name for an error; that harms nothing and happens on sound files.
    if (!tCollected || !format || (module && std::strcmp(module, "TIFFFieldWithTag") == 0)) return;
    char text[kMaxMessageBytes];
    std::vsnprintf(text, sizeof text, format, args);
    Collect(module, text);
}

// The library reports through its message hook, except its TIFF codec, whose own default
// handlers print to stderr; its errors (a corrupt strip, a cut directory chain) are often
// all there is to tell a damaged page from a sound one, so they are collected with the
// library's messages, and its warnings dropped. The TIFF codec is a dependency of the
// library's, so its setters are looked up rather than linked, and simply skipped when absent.
void InstallMessageHooks()
{
    FreeImage_SetOutputMessage(CollectMessage);
    const std::pair<const char*, TiffHandler> hooks[] = {{"TIFFSetErrorHandler", CollectTiffError},
                                                         {"TIFFSetWarningHandler", nullptr}};
    for (const auto& [name, handler] : hooks) {
        if (void* symbol = dlsym(RTLD_DEFAULT, name)) {
            auto setter = reinterpret_cast<TiffHandlerSetter>(symbol);
            setter(handler);
        }
    }
}

}  // namespace

void Ready()
{
    static const bool installed = (InstallMessageHooks(), true);
    (void)installed;
}

MessageCapture::MessageCapture(Messages* messages) : FOuter(tCollected)
{
    Ready();
    if (messages) messages->clear();
    tCollected = messages;
}

MessageCapture::~MessageCapture() { tCollected = FOuter; }

}  // namespace imagelib
