// pagolin-imaging --parent PID [--cpu-seconds N] [--address-space BYTES] [--page-rate-percent N]
// The viewer's imaging worker: runs the image library for the viewer, which starts it with
// its end of a socket pair as descriptor 3. Not meant to be run by hand; without that socket
// it exits at once with status 2.

#include <malloc.h>
#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "imaging/ImageLibrary.h"
#include "imaging/worker/dispatcher.h"
#include "imaging/worker/sandbox.h"

namespace {

template <class Number>
std::optional<Number> Parse(const char* text)
{
    Number value{};
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

bool IsSocket(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

int main(int argc, char** argv)
{
    imageworker::WorkerLimits limits;
    std::optional<int> parent;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == imageworker::ParentOption) {
            parent = Parse<int>(argv[i + 1]);
            if (!parent) return 2;
        } else if (option == imageworker::CpuSecondsOption) {
            const auto seconds = Parse<std::uint32_t>(argv[i + 1]);
            if (!seconds || *seconds == 0) return 2;
            limits.CpuSecondsPerRequest = *seconds;
        } else if (option == imageworker::PageRateOption) {
            const auto percent = Parse<std::uint32_t>(argv[i + 1]);
            if (!percent) return 2;
            limits.PageRatePercent = *percent;
        } else if (option == imageworker::AddressSpaceOption) {
            const auto bytes = Parse<std::uint64_t>(argv[i + 1]);
            if (!bytes) return 2;
            limits.AddressSpaceBytes = *bytes;
        } else {
            return 2;
        }
    }
    if (argc % 2 == 0 || !parent || !IsSocket(imageworker::WorkerSocket)) return 2;
    if (!imageworker::ConfineWorker(limits, imageworker::WorkerSocket, *parent)) return 3;
    // Decoding a page allocates and frees the same buffers again for the next page. Kept in
    // the heap instead of going back to the kernel, they cost no fresh page faults, which
    // are most of the price of a page on a machine short of memory bandwidth. A large page's
    // buffer is above any threshold the allocator allows for its own mappings, so it maps
    // none; the address-space limit bounds the heap as it bounds mappings.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    imagelib::Initialize();
    return imageworker::ServeRequests(imageworker::WorkerSocket, limits);
}
