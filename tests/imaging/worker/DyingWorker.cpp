// A worker for the tests of recovery: it answers requests as the real one does, but kills
// itself when asked to lock the page that PAGOLIN_DIE_ON_PAGE names (in its environment when
// the viewer started it), as a worker does that a page's decoding takes down. It dies of
// SIGKILL, or as PAGOLIN_DIE_WITH says: "SIGSEGV" as a crash, "SIGXCPU" as the end of its
// processor budget, "memory" with the status of an allocation beyond its address space.
// Takes the real worker's command line and ignores its limits.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "imaging/worker/channel.h"
#include "imaging/worker/dispatcher.h"
#include "imaging/worker/messages.h"
#include "imaging/worker/protocol.h"
#include "imaging/worker/worker_limits.h"

namespace {

std::optional<int> FatalPage()
{
    const char* text = std::getenv("PAGOLIN_DIE_ON_PAGE");
    if (!text || !*text) return std::nullopt;
    return std::atoi(text);
}

[[noreturn]] void Die()
{
    const char* with = std::getenv("PAGOLIN_DIE_WITH");
    const std::string how = with ? with : "";
    if (how == "memory") ::_exit(imageworker::OutOfMemoryStatus);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::raise(how == "SIGXCPU" ? SIGXCPU : how == "SIGSEGV" ? SIGSEGV : SIGKILL);
    ::_exit(1);
}

bool LocksPage(const std::vector<std::uint8_t>& request, int page)
{
    if (imageworker::RequestOp(request) != imageworker::Op::LockPage) return false;
    imageworker::Reader in(request);
    return imageworker::Decode<imageworker::LockPageRequest>(in).Page == page;
}

}  // namespace

int main()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::optional<int> fatalPage = FatalPage();
    imageworker::Dispatcher dispatcher;
    std::vector<std::uint8_t> request;
    for (;;) {
        const imageworker::ReceiveResult received =
            imageworker::ReceiveFrame(imageworker::WorkerSocket, request, nullptr, -1);
        if (received != imageworker::ReceiveResult::Ok) return 0;
        imageworker::UniqueFd pixels;
        std::vector<std::uint8_t> response;
        try {
            if (fatalPage && LocksPage(request, *fatalPage)) Die();
            response = dispatcher.Answer(request, pixels);
        } catch (const imageworker::ProtocolError&) {
            return 1;
        }
        if (!imageworker::SendFrame(imageworker::WorkerSocket, response, pixels.Get())) return 1;
    }
}
