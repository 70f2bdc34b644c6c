#include "shared_pixels.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace imageworker {

namespace {
constexpr int RequiredSeals = F_SEAL_SHRINK | F_SEAL_SEAL;
}

UniqueFd CreatePixelFile()
{
    UniqueFd file(::memfd_create("pagolin-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.Valid() || ::fcntl(file.Get(), F_ADD_SEALS, RequiredSeals) != 0) return {};
    return file;
}

bool WritePixels(int file, const std::uint8_t* bits, std::size_t size)
{
    // Written rather than mapped afresh: the kernel copies straight into the file's pages,
    // without a page fault per page.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::pwrite(file, bits + done, size - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return size > 0;
}

bool PixelFileWriter::Write(const std::uint8_t* bits, std::size_t size)
{
    if (!Valid() || size == 0) return false;
    if (size > LargePixelFile) {
        Unmap();
        return WritePixels(FFile.Get(), bits, size);
    }
    if (size > FMapped) {
        Unmap();
        struct stat info {};
        if (::fstat(FFile.Get(), &info) != 0) return false;
        if (static_cast<std::uint64_t>(info.st_size) < size && ::ftruncate(FFile.Get(), static_cast<off_t>(size)) != 0)
            return false;
        void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, FFile.Get(), 0);
        if (address == MAP_FAILED) return WritePixels(FFile.Get(), bits, size);
        FAddress = address;
        FMapped = size;
    }
    std::memcpy(FAddress, bits, size);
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
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd.Get(), 0);
    if (address == MAP_FAILED) return nullptr;
    return std::unique_ptr<PixelMapping>(new PixelMapping(address, size));
}

PixelMapping::~PixelMapping() { ::munmap(FAddress, FSize); }

}  // namespace imageworker
