/*
 * Builds the image library's I/O tables: one whose handle is a FileReader, reading through its
 * bounds checks and writing nothing, and one whose handle is a std::FILE*, passing each call
 * straight to stdio. Each table is built once and shared by every caller; ReadSoundly is asked
 * after the library has read through a reader, to learn whether what it made may be kept.
 */
#include "CheckedIO.h"

#include <cstdio>
#include <utility>

namespace imagelib {

namespace {

FileReader& Reader(fi_handle handle) { return *static_cast<FileReader*>(handle); }

unsigned CheckedRead(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return Reader(handle).Read(buffer, size, count);
}
unsigned NoWrite(void*, unsigned, unsigned, fi_handle) { return 0; }
int CheckedSeek(fi_handle handle, long offset, int origin) { return Reader(handle).Seek(offset, origin); }
long CheckedTell(fi_handle handle) { return Reader(handle).Tell(); }

}  // namespace

FreeImageIO* CheckedIO()
{
    // With NoWrite in the write slot, any write over a reader reports 0 items written, so the file
    // is never touched.
    static FreeImageIO io{CheckedRead, NoWrite, CheckedSeek, CheckedTell};
    return &io;
}

std::unique_ptr<FileReader> OpenForReading(const std::string& fileName)
{
    std::shared_ptr<FileBytes> bytes = FileBytes::Open(fileName);
    return bytes ? std::make_unique<FileReader>(std::move(bytes)) : nullptr;
}

bool ReadSoundly(FileReader& reader)
{
    // Taken before the return so the refusal flag is cleared on every call; Shrank is never reset,
    // so a file once found shrunk fails every later check.
    const bool refused = reader.TakeRefused();
    return !refused && !reader.Bytes().Shrank();
}

namespace {

std::FILE* Stream(fi_handle handle) { return static_cast<std::FILE*>(handle); }
unsigned WriteTo(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return static_cast<unsigned>(std::fwrite(buffer, size, count, Stream(handle)));
}
unsigned ReadFrom(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return static_cast<unsigned>(std::fread(buffer, size, count, Stream(handle)));
}
int SeekIn(fi_handle handle, long offset, int origin) { return std::fseek(Stream(handle), offset, origin); }
long TellIn(fi_handle handle) { return std::ftell(Stream(handle)); }

}  // namespace

FreeImageIO* StreamIO()
{
    static FreeImageIO io{ReadFrom, WriteTo, SeekIn, TellIn};
    return &io;
}

}  // namespace imagelib
