// The functions of ImageLibrary.h answered by the imaging worker. The viewer's handles are
// objects of this file that name the worker's images and documents by number and keep what
// simple queries need, so only work on pixels and files crosses to the worker.

#include "client.h"

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "imaging/ImageLibrary.h"
#include "platform/system/sysutils.h"
#include "messages.h"
#include "protocol.h"
#include "shared_pixels.h"
#include "worker_process.h"

namespace imagelib {

struct ImageObject {
    std::uint32_t Id = 0;
    std::uint64_t Generation = 0;  // of the worker that holds it
    ImageType Type = FIT_UNKNOWN;
    int BitsPerPixel = 0;
    int Width = 0;
    int Height = 0;
    DocumentObject* Lender = nullptr;
    int Page = -1;  // the page the lender lent, or -1
};

struct DocumentObject {
    std::uint32_t Id = 0;
    std::uint64_t Generation = 0;
    Format LibraryFormat = FIF_UNKNOWN;
    std::string FileName;
    bool ReadOnly = true;
    bool KeepCacheInMemory = false;
    int Flags = 0;
    int Pages = 0;
    // Workers that died over its own file. The first death may be the machine's (memory,
    // a busy processor): the document is opened again in the next worker. A second is its
    // file's: it is given up and not reopened, so it cannot take down worker after worker.
    int Deaths = 0;
    bool Lost = false;  // given up: not reopened
    // Pages whose worker ran out of its budget on them: they would again, so they are not
    // asked for while the document is open. Such a death is the page's, not the file's.
    std::set<int> SpentPages;
    // Whether the viewer shows the pages it locks, and on what background: it did for the
    // last page it locked, so the next lock brings the display pixels along.
    bool Shown = false;
    std::uint32_t ShownBackground = 0;
};

}  // namespace imagelib

namespace imageworker {

namespace {

using imagelib::DocumentObject;
using imagelib::ImageObject;

// What a failed call is blamed on: a document it concerned counts a death over its file, or
// spends the page it concerned when the worker ran out of its budget on it (a file read as
// one image is its page 0).
struct Cause {
    const DocumentObject* Document = nullptr;
    const std::string* FileName = nullptr;
    int Page = -1;
};

// Display pixels in the worker's pixel file, as the worker describes them.
struct DisplayReply {
    DisplayDescription Description;
    UniqueFd File;
};

// Display pixels the worker made with a page's lock, kept until the viewer asks for them.
struct PreparedDisplay {
    std::uint32_t ImageId = 0;
    std::uint64_t Generation = 0;
    std::uint32_t Background = 0;
    DisplayReply Reply;
};

struct FormatFacts {
    bool Reading = false;
    std::string Extensions;
    std::string Description;
};

class Connection {
public:
    static Connection& Instance()
    {
        // Never destroyed: handles may be released by other statics at exit. The worker
        // ends with the viewer through its parent-death signal and the closed socket.
        static Connection* connection = new Connection;
        return *connection;
    }

    std::mutex Mutex;
    std::string Program = DefaultWorkerProgram();
    WorkerLimits Limits;
    std::unique_ptr<WorkerProcess> Worker;
    std::uint64_t Generation = 1;
    std::set<DocumentObject*> Documents;
    std::map<imagelib::Format, FormatFacts> Formats;
    // The worker's two latest shared pixel files, the latest first, as the worker keeps them,
    // and how many views of each this process holds (display pixels, and the bitmaps made of
    // them); the worker may write the next pixels into one once none of its views is left.
    struct PixelFileViews {
        std::uint32_t File = 0;
        int Views = 0;
    };
    std::array<PixelFileViews, 2> PixelFiles;
    std::uint64_t PixelFilesGeneration = 0;
    // A page handed back whose request is not sent yet. Paging hands a page back and at once
    // locks the next of the same document, so the hand-back rides on that lock and saves a
    // round trip; any other request sends it on its own first, so the worker always sees the
    // calls in the order they were made.
    struct HandBack {
        DocumentObject* Document = nullptr;
        std::uint32_t ImageId = 0;
    };
    std::optional<HandBack> PendingHandBack;  // of the current worker only
    // At most one, since the next display the worker makes may go into the same file.
    std::optional<PreparedDisplay> Prepared;

    std::uint32_t ReusablePixelFile() const
    {
        if (PixelFilesGeneration != Generation) return 0;
        for (const PixelFileViews& file : PixelFiles)
            if (file.File != 0 && file.Views == 0) return file.File;
        return 0;
    }
    // A view of size bytes of the worker's file, the holder's own: a bitmap keeps it as its
    // pixel memory, and may write to it, which a view shared with the next page must not see.
    std::shared_ptr<const PixelMapping> Map(std::uint32_t file, UniqueFd fd, std::size_t size)
    {
        if (PixelFilesGeneration != Generation) {
            PixelFiles = {};
            PixelFilesGeneration = Generation;
        }
        // The file becomes the latest, as in the worker: a new one pushes the older out.
        if (PixelFiles[1].File == file) std::swap(PixelFiles[0], PixelFiles[1]);
        else if (PixelFiles[0].File != file) PixelFiles = {PixelFileViews{file, 0}, PixelFiles[0]};
        std::shared_ptr<const PixelMapping> mapping = PixelMapping::Map(std::move(fd), size);
        if (mapping) ++PixelFiles[0].Views;
        return mapping;
    }
    void Unmapped(std::uint32_t file, std::uint64_t generation)
    {
        if (generation != PixelFilesGeneration) return;
        for (PixelFileViews& known : PixelFiles)
            if (known.File == file && known.Views > 0) --known.Views;
    }

    // One request and its response; false when the worker failed, which is then replaced.
    bool Call(const std::vector<std::uint8_t>& request, const Cause& cause, std::vector<std::uint8_t>& response,
              UniqueFd& passedFd)
    {
        if (!Worker) Worker = WorkerProcess::Start(Program, Limits);
        if (!Worker) return false;
        if (Worker->Call(request, response, passedFd)) return true;
        Discard(cause, Worker->EndedOnItsBudget());
        return false;
    }

    void Discard(const Cause& cause, bool budgetSpent = false)
    {
        Worker.reset();
        ++Generation;
        PendingHandBack.reset();  // the worker's pages went with it
        Prepared.reset();
        for (DocumentObject* document : Documents) {
            const bool itsFile =
                document == cause.Document || (cause.FileName && document->FileName == *cause.FileName);
            if (!itsFile) continue;
            if (budgetSpent && cause.Page >= 0)
                document->SpentPages.insert(cause.Page);
            else if (++document->Deaths >= 2)
                document->Lost = true;
        }
    }

    bool Live(const ImageObject& image) const { return Worker && image.Generation == Generation && image.Id != 0; }

    // A document opened by an earlier worker is opened again in this one.
    bool Ready(DocumentObject& document);

    // Hands a page back to the document that lent it.
    void SendUnlock(DocumentObject& document, std::uint32_t imageId, bool changed);
    // Sends the pending hand-back, if any, as a request of its own.
    void SendPendingHandBack();
    // The pending hand-back's page when it is of the document, taken off; any other is sent.
    std::uint32_t TakePendingHandBack(const DocumentObject& document);

    // Sends the request and decodes the response with decode. Nothing when the worker failed
    // or broke the protocol (it is then replaced) or answered with a failure; an OutOfMemory
    // answer raises EOutOfMemory when raisesOutOfMemory. The file passed with a response
    // goes to passedFd when the caller asks for it.
    template <class Request, class Decode>
    auto Ask(const Request& request, const Cause& cause, Decode decode, UniqueFd* passedFd = nullptr,
             bool raisesOutOfMemory = false) -> std::optional<std::invoke_result_t<Decode, Reader&>>
    {
        std::vector<std::uint8_t> response;
        UniqueFd passed;
        if (!Call(Frame(request), cause, response, passed)) return std::nullopt;
        std::optional<std::string> outOfMemory;
        try {
            Reader in(response);
            switch (ResponseStatus(response)) {
            case Status::Ok: {
                auto answer = decode(in);
                if (passedFd) *passedFd = std::move(passed);
                return answer;
            }
            case Status::OutOfMemory: outOfMemory = DecodeOutOfMemoryResponse(in).Message; break;
            default: return std::nullopt;
            }
        } catch (const ProtocolError&) {
            Discard(cause);
            return std::nullopt;
        }
        if (raisesOutOfMemory) throw EOutOfMemory(*outOfMemory);
        return std::nullopt;
    }
};

bool Connection::Ready(DocumentObject& document)
{
    if (document.Lost) return false;
    if (Worker && document.Generation == Generation && document.Id != 0) return true;
    // A reopen must not empty what the first open created.
    const OpenDocumentRequest request{.Format = document.LibraryFormat,
                                      .FileName = document.FileName,
                                      .CreateNew = false,
                                      .ReadOnly = document.ReadOnly,
                                      .KeepCacheInMemory = document.KeepCacheInMemory,
                                      .Flags = document.Flags};
    const auto answer = Ask(request, Cause{&document, nullptr}, DecodeOpenDocumentResponse);
    const std::uint32_t id = answer ? answer->Document : 0;
    if (id == 0) {
        // The library no longer opens the file (gone, or changed): nothing to reopen. A worker
        // that died over the reopen has counted its death already.
        if (Worker) document.Lost = true;
        return false;
    }
    document.Id = id;
    document.Generation = Generation;
    return true;
}

void Connection::SendUnlock(DocumentObject& document, std::uint32_t imageId, bool changed)
{
    Ask(UnlockPageRequest{document.Id, imageId, changed}, Cause{&document, nullptr}, DecodeDoneResponse);
}

void Connection::SendPendingHandBack()
{
    if (!PendingHandBack) return;
    const HandBack pending = *std::exchange(PendingHandBack, std::nullopt);
    SendUnlock(*pending.Document, pending.ImageId, false);
}

std::uint32_t Connection::TakePendingHandBack(const DocumentObject& document)
{
    if (!PendingHandBack || PendingHandBack->Document != &document) {
        SendPendingHandBack();
        return 0;
    }
    return std::exchange(PendingHandBack, std::nullopt)->ImageId;
}

const FormatFacts& FactsOf(Connection& connection, imagelib::Format format)
{
    const auto known = connection.Formats.find(format);
    if (known != connection.Formats.end()) return known->second;
    const auto answer = connection.Ask(FormatInfoRequest{format}, Cause{}, DecodeFormatInfoResponse);
    // A failed call is asked again next time; the library's table never changes.
    static FormatFacts unknown;
    if (!answer) return unknown = FormatFacts{};
    return connection.Formats[format] = FormatFacts{answer->Reading, answer->Extensions, answer->Description};
}

imagelib::ImageHandle Adopt(Connection& connection, const ImageInfo& info, DocumentObject* lender, int page = -1)
{
    // An image the library made always has a size and a depth; anything else is a broken answer.
    if (info.Id == 0 || info.Width <= 0 || info.Height <= 0 || info.BitsPerPixel <= 0) return nullptr;
    auto image = std::make_unique<ImageObject>();
    image->Id = info.Id;
    image->Generation = connection.Generation;
    image->Type = static_cast<imagelib::ImageType>(info.Type);
    image->BitsPerPixel = info.BitsPerPixel;
    image->Width = info.Width;
    image->Height = info.Height;
    image->Lender = lender;
    image->Page = page;
    return image.release();  // owned by the caller's handle until Unload or UnlockPage
}

// The library's messages of one call, for a caller that asked for them.
void TakeMessages(std::vector<std::string>& read, imagelib::Messages* messages)
{
    if (messages) *messages = std::move(read);
}

// Display pixels as the worker described and passed them; none when it passed no file, or
// more than this process can map.
std::optional<DisplayReply> WithPixelFile(std::optional<DisplayDescription>& display, UniqueFd& passedFd)
{
    if (!display || display->Size > SIZE_MAX || !passedFd.Valid()) return std::nullopt;
    return DisplayReply{std::move(*display), std::move(passedFd)};
}

}  // namespace

void SetWorkerProgram(const std::string& path)
{
    Connection& connection = Connection::Instance();
    std::lock_guard lock(connection.Mutex);
    connection.Program = path;
}

void SetWorkerLimits(const WorkerLimits& limits)
{
    Connection& connection = Connection::Instance();
    std::lock_guard lock(connection.Mutex);
    connection.Limits = limits;
}

int WorkerProcessId()
{
    Connection& connection = Connection::Instance();
    std::lock_guard lock(connection.Mutex);
    return connection.Worker ? connection.Worker->Pid() : 0;
}

void StopWorker()
{
    Connection& connection = Connection::Instance();
    std::lock_guard lock(connection.Mutex);
    if (connection.Worker) connection.Discard(Cause{});
}

}  // namespace imageworker

namespace imagelib {

using imageworker::Cause;
using imageworker::Connection;
using imageworker::DisplayReply;
using imageworker::Op;
using imageworker::Reader;
using imageworker::UniqueFd;

namespace {

// The connection, locked, for a call to the worker. Unless the call takes the pending
// hand-back itself (keepHandBack), that is sent first.
Connection& Locked(std::unique_lock<std::mutex>& lock, bool keepHandBack = false)
{
    Connection& connection = Connection::Instance();
    lock = std::unique_lock(connection.Mutex);
    // A worker that died between calls is let go before this call looks at its handles, so
    // the call reopens what it needs and nothing is blamed on it.
    if (connection.Worker && !connection.Worker->Waiting()) connection.Discard(Cause{});
    if (!keepHandBack) connection.SendPendingHandBack();
    return connection;
}

}  // namespace

// The worker silences the library itself.
void Initialize() {}

// ---- Format table ---------------------------------------------------------------------------

Format FormatFromFileName(const std::string& fileName)
{
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    const auto answer =
        connection.Ask(imageworker::FormatFromFileNameRequest{fileName}, Cause{}, imageworker::DecodeFormatResponse);
    return answer ? answer->Format : FIF_UNKNOWN;
}

Format FileTypeFromContent(const std::string& fileName)
{
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    const auto answer = connection.Ask(imageworker::FileTypeFromContentRequest{fileName}, Cause{nullptr, &fileName},
                                       imageworker::DecodeFormatResponse);
    return answer ? answer->Format : FIF_UNKNOWN;
}

bool SupportsReading(Format format)
{
    std::unique_lock<std::mutex> lock;
    return imageworker::FactsOf(Locked(lock), format).Reading;
}

std::string ExtensionList(Format format)
{
    std::unique_lock<std::mutex> lock;
    return imageworker::FactsOf(Locked(lock), format).Extensions;
}

std::string Description(Format format)
{
    std::unique_lock<std::mutex> lock;
    return imageworker::FactsOf(Locked(lock), format).Description;
}

// ---- Documents -------------------------------------------------------------------------------

DocumentHandle OpenDocument(Format format, const std::string& fileName, bool createNew, bool readOnly,
                            bool keepCacheInMemory, int flags, Messages* messages)
{
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    const imageworker::OpenDocumentRequest request{format, fileName, createNew, readOnly, keepCacheInMemory, flags};
    auto answer = connection.Ask(request, Cause{nullptr, &fileName}, imageworker::DecodeOpenDocumentResponse);
    if (!answer) return nullptr;
    imageworker::TakeMessages(answer->Messages, messages);
    if (answer->Document == 0) return nullptr;
    auto document = std::make_unique<DocumentObject>();
    document->Id = answer->Document;
    document->Generation = connection.Generation;
    document->LibraryFormat = format;
    document->FileName = fileName;
    document->ReadOnly = readOnly;
    document->KeepCacheInMemory = keepCacheInMemory;
    document->Flags = flags;
    document->Pages = answer->Pages;
    connection.Documents.insert(document.get());
    return document.release();  // owned by the caller's handle until CloseDocument
}

void CloseDocument(DocumentHandle document, int flags)
{
    if (!document) return;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock, true);
    // Closing hands back every page the document still lends, a pending one too.
    connection.TakePendingHandBack(*document);
    std::unique_ptr<DocumentObject> owned(document);
    connection.Documents.erase(document);
    if (!connection.Worker || document->Generation != connection.Generation || document->Id == 0) return;
    connection.Ask(imageworker::CloseDocumentRequest{document->Id, flags}, Cause{document, nullptr},
                   imageworker::DecodeDoneResponse);
}

int PageCount(DocumentHandle document) { return document ? document->Pages : 0; }

ImageHandle LockPage(DocumentHandle document, int page, Messages* messages)
{
    if (!document) return nullptr;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock, true);
    const std::uint32_t handBack = connection.TakePendingHandBack(*document);
    if (document->SpentPages.count(page) != 0) {
        // The hand-back, if any, goes on its own; the page is not asked for.
        if (handBack != 0) connection.SendUnlock(*document, handBack, false);
        return nullptr;
    }
    if (!connection.Ready(*document)) return nullptr;
    // A document on show gets the display pixels of its next page with the lock, which saves
    // the viewer's PrepareDisplay its round trip.
    const bool display = document->Shown;
    const std::uint32_t background = document->ShownBackground;
    if (display) connection.Prepared.reset();  // the worker may write over their file
    const imageworker::LockPageRequest request{document->Id, page,      handBack,
                                               display,      background, display ? connection.ReusablePixelFile() : 0};
    UniqueFd passedFd;
    auto answer = connection.Ask(
        request, Cause{document, nullptr, page},
        [display](Reader& in) { return imageworker::DecodeLockPageResponse(in, display); }, &passedFd);
    if (!answer) return nullptr;
    imageworker::TakeMessages(answer->Messages, messages);
    const ImageHandle lent = imageworker::Adopt(connection, answer->Page, document, page);
    std::optional<DisplayReply> prepared = imageworker::WithPixelFile(answer->Display, passedFd);
    if (lent && prepared)
        connection.Prepared =
            imageworker::PreparedDisplay{lent->Id, lent->Generation, background, std::move(*prepared)};
    return lent;
}

void UnlockPage(DocumentHandle document, ImageHandle page, bool changed)
{
    // The library ignores a page the document did not lend; so do we.
    if (!document || !page || page->Lender != document) return;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    std::unique_ptr<ImageObject> owned(page);
    if (!connection.Live(*page) || document->Generation != page->Generation) return;
    if (connection.Prepared && connection.Prepared->ImageId == page->Id) {
        // Locked but not shown (extracted, say): the next locks of the document come without.
        connection.Prepared.reset();
        document->Shown = false;
    }
    if (!changed) {
        connection.PendingHandBack = Connection::HandBack{document, page->Id};
        return;
    }
    connection.SendUnlock(*document, page->Id, changed);
}

// ---- Images ----------------------------------------------------------------------------------

ImageHandle Allocate(ImageType type, int width, int height, int bitsPerPixel)
{
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return nullptr;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    const auto answer = connection.Ask(imageworker::AllocateRequest{type, width, height, bitsPerPixel}, Cause{},
                                       imageworker::DecodeImageResponse);
    return answer ? imageworker::Adopt(connection, answer->Image, nullptr) : nullptr;
}

ImageHandle Load(Format format, const std::string& fileName, int flags, Messages* messages)
{
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    auto answer = connection.Ask(imageworker::LoadRequest{format, fileName, flags}, Cause{nullptr, &fileName, 0},
                                 imageworker::DecodeLoadResponse);
    if (!answer) return nullptr;
    imageworker::TakeMessages(answer->Messages, messages);
    return imageworker::Adopt(connection, answer->Image, nullptr);
}

void Unload(ImageHandle image)
{
    if (!image) return;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    std::unique_ptr<ImageObject> owned(image);
    if (!connection.Live(*image)) return;
    connection.Ask(imageworker::UnloadRequest{image->Id}, Cause{}, imageworker::DecodeDoneResponse);
}

namespace {

// Save and Export: the image written to a file by the worker.
template <Op Code>
bool WriteImage(Format format, ImageHandle image, const std::string& fileName, int flags)
{
    if (!image) return false;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    if (!connection.Live(*image)) return false;
    const imageworker::WriteImageRequest<Code> request{format, image->Id, fileName, flags};
    const auto answer = connection.Ask(request, Cause{image->Lender, nullptr}, imageworker::DecodeYesNoResponse);
    return answer && answer->Yes;
}

}  // namespace

bool Save(Format format, ImageHandle image, const std::string& fileName, int flags)
{
    return WriteImage<Op::Save>(format, image, fileName, flags);
}

bool Export(Format format, ImageHandle image, const std::string& fileName, int flags)
{
    return WriteImage<Op::Export>(format, image, fileName, flags);
}

bool WritesAsIs(Format format, ImageHandle image)
{
    if (!image || format == FIF_UNKNOWN) return false;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    if (!connection.Live(*image)) return false;
    const auto answer = connection.Ask(imageworker::WritesAsIsRequest{format, image->Id}, Cause{image->Lender, nullptr},
                                       imageworker::DecodeYesNoResponse);
    return answer && answer->Yes;
}

ImageType TypeOf(ImageHandle image) { return image ? image->Type : FIT_UNKNOWN; }
int BitsPerPixel(ImageHandle image) { return image ? image->BitsPerPixel : 0; }
int Width(ImageHandle image) { return image ? image->Width : 0; }
int Height(ImageHandle image) { return image ? image->Height : 0; }

// ---- Display ---------------------------------------------------------------------------------

namespace {

// The viewer's hold on the worker's pixel file while a DisplayPixels reads it: the worker
// writes the next pixels into that file only once no hold is left.
class SharedPixelsHold {
public:
    SharedPixelsHold(std::shared_ptr<const imageworker::PixelMapping> mapping, std::uint32_t file,
                     std::uint64_t generation)
        : FMapping(std::move(mapping)), FFile(file), FGeneration(generation)
    {
    }
    ~SharedPixelsHold()
    {
        Connection& connection = Connection::Instance();
        std::lock_guard lock(connection.Mutex);
        connection.Unmapped(FFile, FGeneration);
    }
    SharedPixelsHold(const SharedPixelsHold&) = delete;
    SharedPixelsHold& operator=(const SharedPixelsHold&) = delete;
    std::uint8_t* Data() const { return FMapping->Data(); }

private:
    std::shared_ptr<const imageworker::PixelMapping> FMapping;
    std::uint32_t FFile;
    std::uint64_t FGeneration;
};

}  // namespace

DisplayPixels PrepareDisplay(ImageHandle image, std::uint32_t background)
{
    std::shared_ptr<const SharedPixelsHold> hold;
    DisplayReply display;
    {
        std::unique_lock<std::mutex> lock;
        Connection& connection = Locked(lock);
        if (!image || !connection.Live(*image)) return DisplayPixels();
        // A page may outlive the document that lent it; only an open one is marked.
        if (image->Lender && connection.Documents.count(image->Lender) != 0) {
            image->Lender->Shown = true;
            image->Lender->ShownBackground = background;
        }
        std::optional<DisplayReply> reply;
        std::optional<imageworker::PreparedDisplay> prepared = std::exchange(connection.Prepared, std::nullopt);
        if (prepared && prepared->ImageId == image->Id && prepared->Generation == image->Generation &&
            prepared->Background == background) {
            reply = std::move(prepared->Reply);
        } else {
            const imageworker::PrepareDisplayRequest request{image->Id, background, connection.ReusablePixelFile()};
            UniqueFd passedFd;
            auto answer = connection.Ask(request, Cause{image->Lender, nullptr, image->Page},
                                         imageworker::DecodePrepareDisplayResponse, &passedFd, true);
            if (answer) reply = imageworker::WithPixelFile(answer->Display, passedFd);
        }
        if (!reply) return DisplayPixels();
        // The viewer's own budget is applied before anything is mapped: the bitmap to be made
        // of the pixels (raises EOutOfMemory beyond it).
        const imageworker::DisplayDescription& description = reply->Description;
        CheckMemoryBudget(description.Size);
        if (DIBitmapBytes(description.Header) == 0) return DisplayPixels();
        auto mapping =
            connection.Map(description.PixelFile, std::move(reply->File), static_cast<std::size_t>(description.Size));
        if (!mapping) return DisplayPixels();
        // Counted by Map; the hold gives the count back, so it is made with the lock let go.
        display = std::move(*reply);
        const std::uint64_t generation = connection.Generation;
        lock.unlock();
        hold = std::make_shared<const SharedPixelsHold>(std::move(mapping), display.Description.PixelFile, generation);
    }
    DisplayPixels out;
    out.FHeader = display.Description.Header;
    out.FColors = std::move(display.Description.Colors);
    out.FConverted = display.Description.Converted;
    out.FBits = hold->Data();
    out.FSharedBits = hold->Data();
    out.FSharedPixels = std::move(hold);
    return out;
}

}  // namespace imagelib
