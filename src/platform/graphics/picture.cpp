/*
 * Gives graphics their shared file, assignment and event plumbing, keeps the process-wide table
 * that maps file extensions and clipboard formats to graphic classes, and lets TPicture own one
 * graphic at a time. TPicture wires the graphic's OnChange and OnProgress to its own handlers, so
 * changes inside the graphic surface as the picture's events. LoadFromFile looks the extension up
 * in the table, builds the class it finds, and swaps the result in only after it has loaded. The
 * table is one lazily built object behind a recursive mutex, and ResetRegistry returns it to the
 * platform entries.
 */
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "graphics.h"

// ---- TGraphic ---------------------------------------------------------------------------------

void TGraphic::LoadFromFile(const std::string& fileName)
{
    // The stream closes when it leaves scope, also when LoadFromStream raises; other readers may
    // share the file while it is open, writers may not.
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
}

void TGraphic::Assign(TObject* source)
{
    if (source) {
        // Assignment is double-dispatched: the source decides whether it can copy itself into this
        // graphic. The base AssignTo raises, so a pair of classes with no override of it ends in
        // EConvertError.
        if (auto* graphic = dynamic_cast<TGraphic*>(source)) {
            graphic->AssignTo(this);
            return;
        }
    }
    throw EConvertError(Format("Cannot assign a %s to a %s", source ? source->ClassName() : "nil", ClassName()));
}

void TGraphic::AssignTo(TObject* dest)
{
    throw EConvertError(Format("Cannot assign a %s to a %s", ClassName(), dest ? dest->ClassName() : "nil"));
}

void TGraphic::Changed(TObject*)
{
    // The flag is set before the handler runs, so a handler already sees the graphic as modified.
    FModified = true;
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                        const TRect& R, const std::string& Msg)
{
    if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

// ---- Registry ---------------------------------------------------------------------------------

namespace {

struct Registry {
    std::recursive_mutex Lock;
    // LoadFromFile searches this list from its end, so of two entries with one extension the later
    // one wins.
    std::vector<TPicture::FileFormat> Formats;
    std::vector<std::pair<unsigned, TGraphicClass>> ClipboardFormats;
    std::function<void()> ResetHook;
    // The platform's own entries: icons and bitmaps, then those its other modules add at
    // start-up. ResetRegistry restores them.
    std::vector<TPicture::FileFormat> PlatformFormats;
    bool Initialised = false;
};

void AddPlatformFormats(Registry& r)
{
    r.Formats.insert(r.Formats.end(), r.PlatformFormats.begin(), r.PlatformFormats.end());
}

Registry& TheRegistry()
{
    // A function-local static is built once even when first calls race; the platform entries are
    // then filled in under the lock, on the first call only.
    static Registry registry;
    std::lock_guard guard(registry.Lock);
    if (!registry.Initialised) {
        registry.Initialised = true;
        registry.PlatformFormats = {{"ico", "Icons", GraphicClassOf<TIcon>("TIcon")},
                                    {"bmp", "Bitmaps", GraphicClassOf<TBitmap>("TBitmap")}};
        AddPlatformFormats(registry);
    }
    return registry;
}

}  // namespace

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const TGraphicClass& graphicClass)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    // Duplicates are kept, and the newest entry for an extension shadows older ones. ResetRegistry
    // drops these entries.
    r.Formats.push_back({LowerCase(extension), description, graphicClass});
}

void TPicture::RegisterPlatformFileFormat(const std::string& extension, const std::string& description,
                                          const TGraphicClass& graphicClass)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    FileFormat format{LowerCase(extension), description, graphicClass};
    // An entry with the same extension and class is added at most once, so repeated start-up
    // registration does not pile up copies; the same extension with another class is a new entry.
    const bool known = std::any_of(r.PlatformFormats.begin(), r.PlatformFormats.end(), [&](const FileFormat& f) {
        return f.Extension == format.Extension && f.GraphicClass == format.GraphicClass;
    });
    if (known) return;
    // It is kept in both lists: usable now, and restored by ResetRegistry.
    r.PlatformFormats.push_back(format);
    r.Formats.push_back(std::move(format));
}

void TPicture::UnregisterGraphicClass(const TGraphicClass& graphicClass)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    // PlatformFormats is left alone, so a platform class removed here comes back on ResetRegistry.
    std::erase_if(r.Formats, [&](const FileFormat& f) { return f.GraphicClass == graphicClass; });
    std::erase_if(r.ClipboardFormats, [&](const auto& f) { return f.second == graphicClass; });
}

std::vector<TPicture::FileFormat> TPicture::FileFormats()
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    return r.Formats;
}

void TPicture::ResetRegistry()
{
    Registry& r = TheRegistry();
    std::function<void()> hook;
    {
        std::lock_guard guard(r.Lock);
        r.Formats.clear();
        r.ClipboardFormats.clear();
        AddPlatformFormats(r);
        // The hook is copied under the lock and run after the lock is released, so other threads
        // are not held up while it runs, and a hook set meanwhile does not replace the one being
        // called.
        hook = r.ResetHook;
    }
    if (hook) hook();
}

void TPicture::SetRegistryResetHook(std::function<void()> hook)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    r.ResetHook = std::move(hook);
}

void TPicture::RegisterClipboardFormat(unsigned format, const TGraphicClass& graphicClass)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    r.ClipboardFormats.emplace_back(format, graphicClass);
}

bool TPicture::SupportsClipboardFormat(unsigned format)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    return std::any_of(r.ClipboardFormats.begin(), r.ClipboardFormats.end(),
                       [&](const auto& f) { return f.first == format; });
}

// ---- TPicture ---------------------------------------------------------------------------------

TPicture::TPicture() = default;

TPicture::~TPicture()
{
    // The graphic may report a change while it is torn down; nobody is listening any more.
    if (FGraphic) {
        FGraphic->OnChange = nullptr;
        FGraphic->OnProgress = nullptr;
    }
}

void TPicture::AttachGraphic()
{
    if (!FGraphic) return;
    // Both handlers capture this, which is why the destructor clears them before the graphic goes.
    FGraphic->OnChange = [this](TObject* sender) { Changed(sender); };
    FGraphic->OnProgress = [this](TObject* sender, TProgressStage stage, std::uint8_t percent, bool redraw,
                                  const TRect& r, const std::string& msg) {
        Progress(sender, stage, percent, redraw, r, msg);
    };
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic)
{
    if (graphic && graphic.get() == FGraphic.get()) return;
    // The old graphic lives until the new one is attached, and is destroyed before Changed fires.
    // A null graphic empties the picture and still reports a change.
    std::unique_ptr<TGraphic> old = std::move(FGraphic);
    FGraphic = std::move(graphic);
    AttachGraphic();
    old.reset();
    Changed(this);
}

TBitmap* TPicture::Bitmap()
{
    // Any other graphic, or none, is replaced by an empty bitmap, and that replacement fires
    // OnChange.
    if (!dynamic_cast<TBitmap*>(FGraphic.get())) SetGraphic(std::make_unique<TBitmap>());
    return static_cast<TBitmap*>(FGraphic.get());
}

int TPicture::Width() const { return FGraphic ? FGraphic->Width() : 0; }
int TPicture::Height() const { return FGraphic ? FGraphic->Height() : 0; }

void TPicture::LoadFromFile(const std::string& fileName)
{
    std::string extension = ExtractFileExt(fileName);
    // ExtractFileExt keeps the dot. A name with no extension gives an empty key, which matches
    // only an entry registered with an empty extension.
    if (!extension.empty()) extension.erase(0, 1);
    const std::string key = LowerCase(extension);
    TGraphicClass graphicClass;
    {
        std::vector<FileFormat> formats = FileFormats();
        auto found = std::find_if(formats.rbegin(), formats.rend(), [&](const FileFormat& f) { return f.Extension == key; });
        if (found == formats.rend())
            throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", extension.c_str()));
        graphicClass = found->GraphicClass;
    }
    std::unique_ptr<TGraphic> graphic = graphicClass.Create();
    // Only progress is wired during the load. OnChange is attached after the swap, so changes made
    // while reading raise no picture events, and a single Changed follows.
    graphic->OnProgress = [this](TObject* sender, TProgressStage stage, std::uint8_t percent, bool redraw,
                                 const TRect& r, const std::string& msg) {
        Progress(sender, stage, percent, redraw, r, msg);
    };
    graphic->LoadFromFile(fileName);  // on an error the new graphic goes and the old one stays
    std::unique_ptr<TGraphic> old = std::move(FGraphic);
    FGraphic = std::move(graphic);
    AttachGraphic();
    old.reset();
    Changed(this);
}

void TPicture::SaveToFile(const std::string& fileName)
{
    // With no graphic, nothing is written and no file is created.
    if (FGraphic) FGraphic->SaveToFile(fileName);
}

void TPicture::Changed(TObject*)
{
    // The picture, not the inner graphic, is reported as sender.
    if (OnChange) OnChange(this);
}

void TPicture::Progress(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                        const TRect& R, const std::string& Msg)
{
    if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

// ---- Clipboard formats and the display ----------------------------------------------------------

unsigned RegisterClipboardFormat(const std::string& name)
{
    static std::mutex lock;
    static std::map<std::string, unsigned> formats;
    std::lock_guard guard(lock);
    // Names compare without regard to letter case; numbers start where the system's own end.
    auto [it, added] = formats.try_emplace(LowerCase(name), 0xC000u + static_cast<unsigned>(formats.size()));
    (void)added;
    return it->second;
}

namespace {
std::atomic<int> screenDepth{32};
}

int ScreenColorDepth() { return screenDepth.load(); }
void SetScreenColorDepth(int bitsPerPixel) { screenDepth.store(bitsPerPixel); }
