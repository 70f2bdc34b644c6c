#pragma once
// How the engine reads a file: its bytes opened once and shared, and readers over them that
// each keep a position of their own and answer the image library's read, seek and tell calls
// with the contracts of fread, fseek and ftell.
//
// The library reads in many small pieces with seeks between them, and some of its formats
// scan the whole file again on every page a document lends (a GIF's blocks, one sub-block of
// at most 255 bytes at a time). From a stdio stream every seek drops the stream's buffer, so
// each of those pieces costs a system call; here the bytes come from a read-only mapping of
// the file, and a read is a copy. Files too large to map, and files that cannot be mapped,
// are read with one positioned read per call instead, which still costs no seek.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace imagelib {

class FileBytes {
public:
    // Larger files are not mapped: the worker's address space holds a page within the memory
    // budget, its display copy and some hundreds of megabytes for everything else, of which a
    // mapping may take no more than a part.
    static constexpr std::uint64_t LargestMapping = std::uint64_t{128} << 20;

    // The bytes of the file named, mapped when it is no larger than largestMapping; null
    // when it cannot be opened for reading or is not a regular file (see OpenRegularFile).
    static std::shared_ptr<FileBytes> Open(const std::string& fileName, std::uint64_t largestMapping = LargestMapping);

    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // The file's size when it was opened.
    std::uint64_t Size() const { return FSize; }
    bool Mapped() const { return FMapped != nullptr; }

    // Copies the file's bytes from offset on into target, at most length of them; answers how
    // many it copied: fewer than length only at the end of the file.
    std::size_t CopyAt(std::uint64_t offset, void* target, std::size_t length);

    // Whether the file was found shorter than it was when opened. Whatever was read of the
    // part that had gone came as zeros, or not at all.
    bool Shrank() const { return FShrank.load(std::memory_order_relaxed); }

private:
    FileBytes(int fd, std::uint64_t size, std::uint64_t largestMapping);
    friend struct MappedCopy;

    int FFd = -1;
    std::uint64_t FSize = 0;
    const std::uint8_t* FMapped = nullptr;
    std::size_t FMappedLength = 0;  // the mapping's length, whole memory pages
    std::atomic<bool> FShrank{false};
};

class FileReader {
public:
    explicit FileReader(std::shared_ptr<FileBytes> bytes) : FBytes(std::move(bytes)) {}

    // fread: count items of size bytes each into buffer from the position, which moves on by
    // the bytes read; answers the whole items read. A read of more than the memory budget can
    // only come from broken size arithmetic in a decoder: it is refused (answers 0, the
    // position stays) and remembered until TakeRefused.
    unsigned Read(void* buffer, unsigned size, unsigned count);
    // fseek: origin SEEK_SET, SEEK_CUR or SEEK_END. A position before the start (or beyond
    // what a long holds) is refused with -1 and the position stays; one beyond the end is
    // taken, and reads there answer nothing.
    int Seek(long offset, int origin);
    long Tell() const { return static_cast<long>(FPosition); }

    // Whether a read was refused since the last call.
    bool TakeRefused() { return std::exchange(FRefused, false); }
    const FileBytes& Bytes() const { return *FBytes; }
    // A reader of the same bytes, at their start.
    FileReader AnotherReader() const { return FileReader(FBytes); }

private:
    std::shared_ptr<FileBytes> FBytes;
    std::uint64_t FPosition = 0;
    bool FRefused = false;
};

}  // namespace imagelib
