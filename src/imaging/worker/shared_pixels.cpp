/*
 * Moves decoded pixels through sealed memory files. CreatePixelFile makes a file that cannot
 * shrink or take further seals. PixelFileWriter fills it, copying through a shared mapping it
 * keeps for pages up to LargePixelFile and using positioned writes beyond that. PixelMapping::Map
 * gives the reader a private view after checking the seals and the file's size.
 */
#include "shared_pixels.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace imageworker {

namespace {
// With no shrinking, a view mapped to the checked size cannot have pages cut from under it;
// F_SEAL_SEAL prevents any later seal, so the file stays growable and writable.
constexpr int RequiredSeals = F_SEAL_SHRINK | F_SEAL_SEAL;
}

UniqueFd CreatePixelFile()
{
    UniqueFd file(::memfd_create("pagolin-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.Valid() || ::fcntl(file.Get(), F_ADD_SEALS, RequiredSeals) != 0) return {};
    return file;
}

bool WritePixels(int file, const PixelRows& rows)
{
    // Written rather than mapped afresh: the kernel copies straight into the file's pages,
    // without a page fault per page; many rows to a call.
    constexpr std::size_t Batch = IOV_MAX < 512 ? IOV_MAX : 512;
    std::array<iovec, Batch> vectors;
    std::size_t next = 0;     // the first row not wholly written
    std::size_t written = 0;  // bytes of it already written
    while (next < rows.Count) {
        std::size_t used = 0;
        for (std::size_t row = next; row < rows.Count && used < Batch; ++row) {
            const std::size_t skip = row == next ? written : 0;
            vectors[used++] = iovec{const_cast<std::uint8_t*>(rows.Row(row)) + skip, rows.Stride - skip};
        }
        // Rows lie back to back, Stride bytes each, so this is the offset of the first byte not
        // yet written.
        const off_t at = static_cast<off_t>(next * rows.Stride + written);
        const ssize_t done = ::pwritev(file, vectors.data(), static_cast<int>(used), at);
        // Interrupted before anything was written, so the same batch is built again.
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        // A write may stop mid-row. With Stride 100, written 0 and done 250, next advances by 2
        // and written becomes 50, so the next batch starts 50 bytes into that row.
        const std::size_t total = written + static_cast<std::size_t>(done);
        next += total / rows.Stride;
        written = total % rows.Stride;
    }
    // An empty image counts as a failure.
    return rows.Size() > 0;
}

bool PixelFileWriter::Write(const PixelRows& rows)
{
    const std::size_t size = rows.Size();
    if (!Valid() || size == 0) return false;
    // A large page goes through pwritev, and any kept mapping is dropped first.
    if (size > LargePixelFile) {
        Unmap();
        return WritePixels(FFile.Get(), rows);
    }
    // The kept mapping is remade only when a page needs more than it covers, so a smaller page
    // reuses it.
    if (size > FMapped) {
        Unmap();
        struct stat info {};
        if (::fstat(FFile.Get(), &info) != 0) return false;
        // The file is only ever grown here, never shrunk, as its seal demands.
        if (static_cast<std::uint64_t>(info.st_size) < size && ::ftruncate(FFile.Get(), static_cast<off_t>(size)) != 0)
            return false;
        void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, FFile.Get(), 0);
        // When mapping fails, the writer falls back to writing, with nothing left mapped.
        if (address == MAP_FAILED) return WritePixels(FFile.Get(), rows);
        FAddress = address;
        FMapped = size;
    }
    auto* to = static_cast<std::uint8_t*>(FAddress);
    if (!rows.BottomUp) {
        std::memcpy(to, rows.Bits, size);
        return true;
    }
    // Bottom-up rows are copied one at a time, so the file holds them in the order Row gives.
    for (std::size_t row = 0; row < rows.Count; ++row, to += rows.Stride) std::memcpy(to, rows.Row(row), rows.Stride);
    return true;
}

void PixelFileWriter::Unmap()
{
    if (FAddress) ::munmap(FAddress, FMapped);
    FAddress = nullptr;
    FMapped = 0;
}

std::unique_ptr<PixelMapping> PixelMapping::Map(UniqueFd fd, std::size_t size)
{
    if (!fd.Valid() || size == 0) return nullptr;
    const int seals = ::fcntl(fd.Get(), F_GET_SEALS);
    if (seals < 0 || (seals & RequiredSeals) != RequiredSeals) return nullptr;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) < size)
        return nullptr;
    // With MAP_PRIVATE, the holder's writes go to its own copies of the pages and reach neither
    // the file nor any other view.
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd.Get(), 0);
    if (address == MAP_FAILED) return nullptr;
    return std::unique_ptr<PixelMapping>(new PixelMapping(address, size));
}

PixelMapping::~PixelMapping() { ::munmap(FAddress, FSize); }

}  // namespace imageworker
