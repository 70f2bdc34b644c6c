#include "FileReader.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/system/sysutils.h"

namespace imagelib {

// A file cut short behind its mapping makes a copy from the vanished part fault with SIGBUS,
// which would end the process. Every access to a mapping happens in Run, so the handler
// knows the copy in progress on the faulting thread: it puts a page of zeros where the
// vanished page was, marks the file as shrunk and lets the copy go on. Callers then refuse
// what the library made of the zeros, as they refuse any damaged read. A fault anywhere else
// goes to whatever handled SIGBUS before.
struct MappedCopy {
    static void Run(FileBytes& bytes, void* target, const std::uint8_t* from, std::size_t length);
    static void OnBusError(int signal, siginfo_t* info, void* context);
};

namespace {

// Read by the handler, which may run in the middle of the copy: the stores around the copy
// must not be dropped or moved, though the copy itself never reads them.
thread_local std::atomic<FileBytes*> tCopyingFrom{nullptr};
struct sigaction gPreviousBusHandler {};
std::uintptr_t gPageSize = 4096;

bool BusErrorsHandled()
{
    static const bool installed = [] {
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pageSize <= 0) return false;
        gPageSize = static_cast<std::uintptr_t>(pageSize);
        struct sigaction action {};
        action.sa_sigaction = MappedCopy::OnBusError;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &gPreviousBusHandler) == 0;
    }();
    return installed;
}

void PassOn(int signal, siginfo_t* info, void* context)
{
    const struct sigaction& previous = gPreviousBusHandler;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action, as if this handler had never been installed: a fault repeats when
    // the handler returns, a signal someone sent is sent again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    if (info->si_code <= 0) ::raise(signal);
}

}  // namespace

void MappedCopy::Run(FileBytes& bytes, void* target, const std::uint8_t* from, std::size_t length)
{
    tCopyingFrom.store(&bytes, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(target, from, length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tCopyingFrom.store(nullptr, std::memory_order_relaxed);
}

void MappedCopy::OnBusError(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    FileBytes* bytes = tCopyingFrom.load(std::memory_order_relaxed);
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (bytes && info->si_code > 0) {
        const auto start = reinterpret_cast<std::uintptr_t>(bytes->FMapped);
        if (address >= start && address - start < bytes->FMappedLength) {
            void* page = reinterpret_cast<void*>(address & ~(gPageSize - 1));
            if (::mmap(page, gPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
                bytes->FShrank.store(true, std::memory_order_relaxed);
                errno = savedErrno;
                return;
            }
        }
    }
    PassOn(signal, info, context);
    errno = savedErrno;
}

std::shared_ptr<FileBytes> FileBytes::Open(const std::string& fileName, std::uint64_t largestMapping)
{
    // A folder, a FIFO, a socket or a device holds no picture, and opening or reading one
    // could wait for ever: refused before anything is read.
    const int fd = OpenRegularFile(fileName, O_RDONLY);
    if (fd < 0) return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return nullptr;
    }
    const std::uint64_t size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    return std::shared_ptr<FileBytes>(new FileBytes(fd, size, largestMapping));
}

FileBytes::FileBytes(int fd, std::uint64_t size, std::uint64_t largestMapping) : FFd(fd), FSize(size)
{
    if (FSize == 0 || FSize > largestMapping || !BusErrorsHandled()) return;
    void* address = ::mmap(nullptr, static_cast<std::size_t>(FSize), PROT_READ, MAP_PRIVATE, FFd, 0);
    if (address == MAP_FAILED) return;  // positioned reads instead
    FMapped = static_cast<const std::uint8_t*>(address);
    FMappedLength = static_cast<std::size_t>((FSize + gPageSize - 1) & ~std::uint64_t{gPageSize - 1});
    ::close(FFd);
    FFd = -1;
}

FileBytes::~FileBytes()
{
    if (FMapped) ::munmap(const_cast<std::uint8_t*>(FMapped), FMappedLength);
    if (FFd >= 0) ::close(FFd);
}

std::size_t FileBytes::CopyAt(std::uint64_t offset, void* target, std::size_t length)
{
    if (offset >= FSize) return 0;
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, FSize - offset));
    if (FMapped) {
        MappedCopy::Run(*this, target, FMapped + offset, length);
        return length;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(FFd, static_cast<std::uint8_t*>(target) + done, length - done,
                                    static_cast<off_t>(offset + done));
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    if (done < length) FShrank.store(true, std::memory_order_relaxed);
    return done;
}

unsigned FileReader::Read(void* buffer, unsigned size, unsigned count)
{
    const std::uint64_t wanted = std::uint64_t{size} * count;  // cannot overflow: two 32-bit factors
    if (wanted == 0) return 0;
    if (wanted > MemoryBudget) {
        FRefused = true;
        return 0;
    }
    const std::size_t copied = FBytes->CopyAt(FPosition, buffer, static_cast<std::size_t>(wanted));
    FPosition += copied;
    return static_cast<unsigned>(copied / size);
}

int FileReader::Seek(long offset, int origin)
{
    std::uint64_t base = 0;
    switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = FPosition; break;
    case SEEK_END: base = FBytes->Size(); break;
    default: return -1;
    }
    // base and the result both lie in 0..LONG_MAX.
    if (base > static_cast<std::uint64_t>(LONG_MAX)) return -1;
    const long from = static_cast<long>(base);
    if (offset < 0 ? offset < -from : offset > LONG_MAX - from) return -1;
    FPosition = static_cast<std::uint64_t>(from + offset);
    return 0;
}

}  // namespace imagelib
