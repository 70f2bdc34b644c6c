/*
 * Builds streams on three virtual primitives, Read, Write and Seek. TStream layers size queries,
 * whole-buffer reads and writes, scattered reads and copying on them, and TMemoryStream and
 * TFileStream supply them. TMemoryStream keeps its bytes in a vector, and its position may lie
 * anywhere; writes grow the vector within the memory budget. TFileStream wraps a POSIX descriptor
 * and retries interrupted calls, and its ReadScattered batches targets into readv calls.
 */
#include "classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

// Costs two extra seeks and puts the position back where it was.
std::int64_t TStream::Size()
{
    std::int64_t position = Seek(0, soFromCurrent);
    std::int64_t size = Seek(0, soFromEnd);
    Seek(position, soFromBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) { throw EStreamError("Stream size cannot be changed"); }

// Stops at the first short read, so later targets stay untouched. A target with Count 0 or below
// is skipped, and a negative answer from Read adds nothing.
std::int64_t TStream::ReadScattered(std::span<const TReadTarget> targets)
{
    std::int64_t total = 0;
    for (const TReadTarget& target : targets) {
        if (target.Count <= 0) continue;
        const std::int64_t n = Read(target.Buffer, target.Count);
        if (n > 0) total += n;
        if (n != target.Count) break;
    }
    return total;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    // A count of 0 never calls Read, so an empty request succeeds even at end of stream.
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
    // With count 0 the source is rewound and copied in full, wherever its position was.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // Uses a buffer of at most 64 KiB, so 100000 bytes go as 65536 then 34464. A short read or
    // write throws from ReadBuffer or WriteBuffer, so the method returns only after copying all of
    // count.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
    std::int64_t left = count;
    while (left > 0) {
        std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
    std::int64_t size = Size();
    // A position below 0, or at or past the end, reads nothing.
    if (count <= 0 || FPosition < 0 || FPosition >= size) return 0;
    std::int64_t n = std::min(count, size - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0 || FPosition < 0) return 0;
    std::int64_t end = FPosition + count;
    // Growing goes through SetSize, so the memory budget applies and may throw. A gap left by
    // seeking past the end is zero-filled: with size 4 and position 10, writing 2 bytes gives size
    // 12 with bytes 4 to 9 zero.
    if (end > Size()) SetSize(end);
    std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, int origin)
{
    switch (origin) {
    // The position is not clamped and may go negative or past the end; an unknown origin leaves it
    // unchanged.
    case soFromBeginning: FPosition = offset; break;
    case soFromCurrent: FPosition += offset; break;
    case soFromEnd: FPosition = Size() + offset; break;
    default: break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t size)
{
    if (size < 0) size = 0;
    CheckMemoryBudget(static_cast<std::uint64_t>(size));
    FData.resize(static_cast<std::size_t>(size));
    // A shrink below the position moves the position to the new end.
    if (FPosition > size) FPosition = size;
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream)
{
    // Reads the source from its start whatever its position, and leaves this stream at position 0.
    stream.SetPosition(0);
    std::int64_t size = stream.Size();
    SetSize(size);
    stream.ReadBuffer(FData.data(), size);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

// Writes the whole contents whatever the current position, and leaves the position unchanged.
void TMemoryStream::SaveToStream(TStream& stream) { stream.WriteBuffer(FData.data(), Size()); }

void TMemoryStream::SaveToFile(const std::string& fileName)
{
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : FFileName(fileName)
{
    // fmCreate is compared as a whole value, not tested as a flag. It creates or truncates the
    // file for reading and writing, with permissions 0666 less the umask.
    if (mode == fmCreate) {
        FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0)
            throw EFCreateError(Format("Cannot create file \"%s\". %s", fileName.c_str(), SysErrorMessage(errno).c_str()));
        return;
    }
    int access = O_RDONLY;
    // Only the low two bits choose access, so share flags have no effect, and the value 3 falls
    // back to read-only.
    switch (mode & 3) {
    case fmOpenWrite: access = O_WRONLY; break;
    case fmOpenReadWrite: access = O_RDWR; break;
    default: break;
    }
    // Only regular files: reading a FIFO or a device would block or never end.
    FHandle = OpenRegularFile(fileName, access);
    if (FHandle < 0) {
        // errno is saved at once because building the message calls into the library again. EINVAL
        // is what OpenRegularFile sets for anything neither regular nor a directory.
        const int error = errno;
        const std::string reason = error == EINVAL ? "Not a regular file" : SysErrorMessage(error);
        throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName.c_str(), reason.c_str()));
    }
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
    std::int64_t total = 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // Loops until count bytes have arrived or until end of file or an error, restarting on EINTR.
    // An error is not raised: the answer is simply the bytes read before it.
    while (total < count) {
        ssize_t n = ::read(FHandle, bytes + total, static_cast<std::size_t>(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

std::int64_t TFileStream::ReadScattered(std::span<const TReadTarget> targets)
{
    // Up to kBatch targets go to the kernel at once; a short read resumes in the target it
    // stopped in.
    constexpr std::size_t kBatch = IOV_MAX < 256 ? IOV_MAX : 256;
    std::array<iovec, kBatch> vectors;
    std::int64_t total = 0;
    std::size_t next = 0;     // first target not wholly read
    std::int64_t offset = 0;  // bytes of it already read
    while (next < targets.size()) {
        std::size_t used = 0;
        std::int64_t asked = 0;
        // Starts the batch inside the current target when offset is set. The total asked stays
        // within SSIZE_MAX, the most one readv can report.
        for (std::size_t i = next; i < targets.size() && used < kBatch; ++i) {
            const std::int64_t skip = i == next ? offset : 0;
            const std::int64_t count = targets[i].Count - skip;
            if (count <= 0) continue;
            if (asked > SSIZE_MAX - count) break;
            vectors[used++] = iovec{static_cast<std::uint8_t*>(targets[i].Buffer) + skip, static_cast<std::size_t>(count)};
            asked += count;
        }
        // Nothing is left to ask, for example when every remaining target has Count 0 or below.
        if (used == 0) break;
        const ssize_t n = ::readv(FHandle, vectors.data(), static_cast<int>(used));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
        // Step past what arrived.
        std::int64_t left = n;
        // Walks past the filled targets. With targets of 10 and 5 bytes and 12 arriving, next
        // moves to the second target with offset 2, and the following batch asks for its last 3
        // bytes.
        while (next < targets.size()) {
            const std::int64_t rest = std::max<std::int64_t>(targets[next].Count, 0) - offset;
            if (left < rest) {
                offset += left;
                break;
            }
            left -= rest;
            ++next;
            offset = 0;
        }
    }
    return total;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
    std::int64_t total = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    while (total < count) {
        ssize_t n = ::write(FHandle, bytes + total, static_cast<std::size_t>(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

std::int64_t TFileStream::Seek(std::int64_t offset, int origin)
{
    // Any origin other than the two named ones seeks from the beginning; a failing lseek answers
    // -1.
    int whence = origin == soFromCurrent ? SEEK_CUR : origin == soFromEnd ? SEEK_END : SEEK_SET;
    off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    return result < 0 ? -1 : static_cast<std::int64_t>(result);
}

void TFileStream::SetSize(std::int64_t size)
{
    // ftruncate can extend the file as well as shrink it.
    if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0) throw EStreamError("Stream size cannot be changed");
}

std::string TStringList::Text() const
{
    std::string text;
    // Every line gets the terminator, the last included; an empty list gives "".
    for (const auto& item : FItems) text += item + "\r\n";
    return text;
}
