// Reading the extensions that precede a frame: the label and application registries, the class
// lookup that may look ahead in the stream, and each extension class's reading.

#include <algorithm>
#include <cstring>
#include <memory>

#include "gif/reader/gif_extension_registry.h"
#include "gif/reader/gif_stream_io.h"

// ---- Class references -----------------------------------------------------------------------

namespace {

// Factory that each class's info record holds, so a class looked up at run time can build its own
// extension object for the given frame.
template <class T>
std::unique_ptr<TGIFExtension> CreateFor(TGIFSubImage* frame)
{
    return std::make_unique<T>(frame);
}

// Refinement for classes that need no look-ahead: it returns its own class without reading, which
// ends the loop in FindExtensionClass.
TGIFExtensionClass KeepClass(TGIFExtensionClass self, TStream&) { return self; }

// An application extension looks at its Block Size and identifier to find its class.
TGIFExtensionClass RefineApplicationClass(TGIFExtensionClass self, TStream& stream)
{
    // The start is kept so that the outcomes that stop the lookup can put the stream back; the
    // 10-byte and 11-byte-read outcomes leave it advanced for the next refinement.
    std::int64_t start = stream.Position();
    std::uint8_t size;
    if (!ReadByte(stream, size)) return nullptr;
    if (size == 10) {
        std::array<std::uint8_t, 10> bytes;
        if (stream.Read(bytes.data(), 10) != 10) return nullptr;
        // A 10-byte block is read past and taken as an unknown application, without consulting the
        // identifier registry.
        return TGIFUnknownAppExtension::Class();
    }
    if (size == 11) {
        TAppExtensionList::Identifier identifier;
        if (stream.Read(identifier.data(), 11) != 11) {
            stream.Seek(start, soFromBeginning);
            return self;
        }
        // An identifier with no registry entry still refines, to the unknown application class, so
        // the lookup never stops at the generic class for an 11-byte block.
        TGIFExtensionClass found = AppExtensionRegistry().Find(identifier);
        return found ? found : TGIFUnknownAppExtension::Class();
    }
    stream.Seek(start, soFromBeginning);
    return self;
}

// Each record holds a name, a factory and a refinement; the three application classes refine
// further from the stream, the other three keep themselves.
const TGIFExtensionClassInfo GraphicControlInfo{"TGIFGraphicControlExtension", CreateFor<TGIFGraphicControlExtension>,
                                                KeepClass};
const TGIFExtensionClassInfo TextInfo{"TGIFTextExtension", CreateFor<TGIFTextExtension>, KeepClass};
const TGIFExtensionClassInfo CommentInfo{"TGIFCommentExtension", CreateFor<TGIFCommentExtension>, KeepClass};
const TGIFExtensionClassInfo ApplicationInfo{"TGIFApplicationExtension", CreateFor<TGIFApplicationExtension>,
                                             RefineApplicationClass};
const TGIFExtensionClassInfo UnknownAppInfo{"TGIFUnknownAppExtension", CreateFor<TGIFUnknownAppExtension>,
                                            RefineApplicationClass};
const TGIFExtensionClassInfo NSLoopInfo{"TGIFAppExtNSLoop", CreateFor<TGIFAppExtNSLoop>, RefineApplicationClass};

}  // namespace

// Each Class() answers the address of one static record, so classes compare by pointer, as the
// next == found test in FindExtensionClass does.
TGIFExtensionClass TGIFGraphicControlExtension::Class() { return &GraphicControlInfo; }
TGIFExtensionClass TGIFTextExtension::Class() { return &TextInfo; }
TGIFExtensionClass TGIFCommentExtension::Class() { return &CommentInfo; }
TGIFExtensionClass TGIFApplicationExtension::Class() { return &ApplicationInfo; }
TGIFExtensionClass TGIFUnknownAppExtension::Class() { return &UnknownAppInfo; }
TGIFExtensionClass TGIFAppExtNSLoop::Class() { return &NSLoopInfo; }

// ---- Registries -----------------------------------------------------------------------------

void TExtensionList::Add(TGIFExtensionClass extensionClass, std::uint8_t label)
{
    // Duplicates are kept; Find scans backwards, so the newest one shadows the older.
    FEntries.push_back(Entry{extensionClass, label});
}

TGIFExtensionClass TExtensionList::Find(std::uint8_t label) const
{
    for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it)
        if (it->Label == label) return it->ExtensionClass;
    return nullptr;
}

void TAppExtensionList::Add(TGIFExtensionClass extensionClass, const char (&identifier)[12])
{
    Identifier bytes;
    // Copies the 11 characters of the literal and drops its terminating null.
    std::memcpy(bytes.data(), identifier, bytes.size());
    Add(extensionClass, bytes);
}

void TAppExtensionList::Add(TGIFExtensionClass extensionClass, const Identifier& identifier)
{
    FEntries.push_back(Entry{extensionClass, identifier});
}

TGIFExtensionClass TAppExtensionList::Find(const Identifier& identifier) const
{
    for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it)
        if (it->AppIdentifier == identifier) return it->ExtensionClass;
    return nullptr;
}

namespace {
std::unique_ptr<TExtensionList>& ExtensionRegistryHolder()
{
    // Held behind a function-local static so FreeExtensionRegistries can reset it and the next
    // ExtensionRegistry call rebuilds it.
    static std::unique_ptr<TExtensionList> registry;
    return registry;
}

std::unique_ptr<TAppExtensionList>& AppExtensionRegistryHolder()
{
    static std::unique_ptr<TAppExtensionList> registry;
    return registry;
}
}  // namespace

TExtensionList& ExtensionRegistry()
{
    auto& registry = ExtensionRegistryHolder();
    if (!registry) {
        registry = std::make_unique<TExtensionList>();
        // The GIF89a labels: 0x01 Plain Text, 0xF9 Graphic Control, 0xFE Comment, 0xFF
        // Application.
        registry->Add(TGIFTextExtension::Class(), 0x01);
        registry->Add(TGIFGraphicControlExtension::Class(), 0xF9);
        registry->Add(TGIFCommentExtension::Class(), 0xFE);
        registry->Add(TGIFApplicationExtension::Class(), 0xFF);
    }
    return *registry;
}

TAppExtensionList& AppExtensionRegistry()
{
    auto& registry = AppExtensionRegistryHolder();
    if (!registry) {
        registry = std::make_unique<TAppExtensionList>();
        registry->Add(TGIFAppExtNSLoop::Class(), "NETSCAPE2.0");
        // Both identifiers map to the same looping class.
        registry->Add(TGIFAppExtNSLoop::Class(), "ANIMEXTS1.0");
    }
    return *registry;
}

void FreeExtensionRegistries()
{
    ExtensionRegistryHolder().reset();
    AppExtensionRegistryHolder().reset();
}

// ---- Class lookup ---------------------------------------------------------------------------

TGIFExtensionClass TGIFExtension::FindExtensionClass(TStream& stream)
{
    // Called with the stream just past the 0x21 introducer, so the first byte read is the label.
    std::int64_t start = stream.Position();
    std::uint8_t label;
    if (!ReadByte(stream, label)) return nullptr;
    TGIFExtensionClass found = ExtensionRegistry().Find(label);
    // Each refinement reads on from where the previous one left the stream; every step that
    // does not end the lookup consumes bytes, so the lookup ends with the stream at the latest.
    while (found) {
        TGIFExtensionClass next = found->RefineClass(found, stream);
        if (next == found) break;
        found = next;
    }
    // Back at the label whatever the refinements read, so the caller sees the stream as before the
    // lookup.
    stream.Seek(start, soFromBeginning);
    return found;
}

// ---- The extension list of a frame ----------------------------------------------------------

void TGIFExtensionList::LoadFromStream(TStream& stream, TObject* parent)
{
    auto* frame = static_cast<TGIFSubImage*>(parent);
    std::uint8_t b;
    if (!ReadByte(stream, b)) return;
    // 0x2C starts an image descriptor and 0x3B is the trailer; either ends the extensions, and the
    // byte is stepped back over so the caller reads it again.
    while (b != 0x2C && b != 0x3B) {
        if (b != 0x21) {
            Warn(1, "Invalid extension introducer");
            break;
        }
        TGIFExtensionClass extensionClass = TGIFExtension::FindExtensionClass(stream);
        // Null means the label has no registry entry or the stream ended before it.
        if (!extensionClass) throw GIFException("Unknown extension type");
        // The extension's own loading rereads introducer and label and checks both, so the stream
        // goes back to the introducer first.
        StepBack(stream);
        std::unique_ptr<TGIFExtension> extension = extensionClass->CreateForFrame(frame);
        extension->LoadFromStream(stream);
        Add(std::move(extension));
        // If the stream ends here, it returns without stepping back.
        if (!ReadByte(stream, b)) return;
    }
    StepBack(stream);
}

// ---- Each extension's reading ---------------------------------------------------------------

namespace {
// One string per data sub-block, up to the first zero byte in it.
void ReadSubBlockText(TStream& stream, TStringList& lines)
{
    lines.Clear();
    std::uint8_t size;
    std::array<char, 255> bytes;
    // A zero size is the Block Terminator; a size byte is at most 255, which the buffer holds.
    while (ReadByte(stream, size) && size != 0) {
        ReadExactly(stream, bytes.data(), size);
        const char* begin = bytes.data();
        // Text stops at the first zero: a block holding "ab", 0, "c" adds "ab".
        lines.Add(std::string(begin, std::find(begin, begin + size, '\0')));
    }
}
}  // namespace

void TGIFExtension::LoadFromStream(TStream& stream)
{
    std::array<std::uint8_t, 2> lead;
    // Both bytes are checked, so the stream must stand at the introducer, and the label must match
    // the subclass's own ExtensionLabel.
    ReadExactly(stream, lead.data(), 2);
    if (lead[0] != 0x21) throw GIFException("Invalid extension introducer");
    if (lead[1] != ExtensionLabel()) throw GIFException("Internal error: Extension Instance does not match Extension Label");
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& stream)
{
    TGIFExtension::LoadFromStream(stream);
    std::array<std::uint8_t, 6> block;
    // Six bytes: Block Size, packed fields, two-byte delay, transparent index and Block
    // Terminator.
    std::int64_t got = stream.Read(block.data(), 6);
    if (got < 6) {
        // A short read keeps the bytes that arrived; max guards a negative read count.
        std::copy_n(block.begin(), std::max<std::int64_t>(got, 0), ControlBlock.begin());
        Warn(1, "Premature end of data");
        return;
    }
    ControlBlock = block;
    // Marks the owning frame only when a full block was read and a frame is set.
    if (Transparent() && OwnerFrame) OwnerFrame->HasTransparency = true;
}

void TGIFTextExtension::LoadFromStream(TStream& stream)
{
    TGIFExtension::LoadFromStream(stream);
    // The fixed-size text header comes before the text sub-blocks.
    ReadExactly(stream, TextBlock.data(), static_cast<std::int64_t>(TextBlock.size()));
    ReadSubBlockText(stream, TextLines);
}

void TGIFCommentExtension::LoadFromStream(TStream& stream)
{
    TGIFExtension::LoadFromStream(stream);
    ReadSubBlockText(stream, CommentLines);
}

void TGIFApplicationExtension::LoadFromStream(TStream& stream)
{
    TGIFExtension::LoadFromStream(stream);
    // Size 11 reads the identifier exactly; larger sizes skip their extra bytes; sizes below 10
    // are refused.
    std::uint8_t size = ReadOneByte(stream);
    if (size == 10) {
        // The identifier takes the 10 bytes of the block and the byte after them, which is
        // read again as the start of the data.
        ReadExactly(stream, AppIdentifier.data(), 11);
        StepBack(stream);
    } else if (size < 11) {
        throw GIFException("Unsupported Application Extension block size");
    } else {
        ReadExactly(stream, AppIdentifier.data(), 11);
        SkipBytes(stream, size - 11);
    }
    LoadAppData(stream);
}

// Only a Block Size of 12 or more leaves the lookup at this class; such blocks are refused.
void TGIFApplicationExtension::LoadAppData(TStream&)
{
    throw GIFException("Unsupported Application Extension block size");
}

void TGIFUnknownAppExtension::LoadAppData(TStream& stream)
{
    // Each sub-block is kept as its own block, until the terminator or the end of the stream.
    DataBlocks.clear();
    std::uint8_t size;
    while (ReadByte(stream, size) && size != 0) {
        auto block = std::make_unique<TGIFBlock>(size);
        ReadExactly(stream, block->Bytes.data(), size);
        DataBlocks.push_back(std::move(block));
    }
}

void TGIFAppExtNSLoop::LoadAppData(TStream& stream)
{
    std::uint8_t size = ReadOneByte(stream);
    while (size != 0) {
        // The low three bits of the sub-block's first byte select its content; the rest of the
        // byte is ignored.
        std::uint8_t id = ReadOneByte(stream);
        int rest = size - 1;
        if ((id & 7) == 1) {
            if (rest < 2) throw GIFException("Invalid GIF data");
            std::array<std::uint8_t, 2> bytes;
            ReadExactly(stream, bytes.data(), 2);
            // Little-endian: bytes 05 00 give a loop count of 5.
            LoopCount = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
            rest -= 2;
        }
        if ((id & 7) == 2) {
            if (rest < 4) throw GIFException("Invalid GIF data");
            std::array<std::uint8_t, 4> bytes;
            ReadExactly(stream, bytes.data(), 4);
            // Little-endian, four bytes: 00 10 00 00 give 4096.
            BufferLength = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
                           static_cast<std::uint32_t>(bytes[3]) << 24;
            rest -= 4;
        }
        // Whatever the sub-block holds past the known fields is skipped, e.g. size 5 with id 1
        // skips 2 bytes after the loop count.
        SkipBytes(stream, rest);
        size = ReadOneByte(stream);
    }
}
