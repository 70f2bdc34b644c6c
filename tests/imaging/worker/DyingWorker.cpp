// A worker for the tests of recovery: it answers requests as the real one does, but kills
// itself when asked to lock the page that PAGOLIN_DIE_ON_PAGE names (in its environment when
// the viewer started it), as a worker does that a page's decoding takes down. Takes the real
// worker's command line and ignores its limits.

#include <signal.h>
#include <sys/prctl.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "imaging/worker/channel.h"
#include "imaging/worker/dispatcher.h"
#include "imaging/worker/protocol.h"
#include "imaging/worker/worker_limits.h"

namespace {

std::optional<int> FatalPage()
{
    const char* text = std::getenv("PAGOLIN_DIE_ON_PAGE");
    if (!text || !*text) return std::nullopt;
    return std::atoi(text);
}

bool LocksPage(const std::vector<std::uint8_t>& request, int page)
{
    imageworker::Reader in(request);
    if (static_cast<imageworker::Op>(in.U16()) != imageworker::Op::LockPage) return false;
    in.U32();  // the document
    return in.I32() == page;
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
            if (fatalPage && LocksPage(request, *fatalPage)) ::raise(SIGKILL);
            response = dispatcher.Answer(request, pixels);
        } catch (const imageworker::ProtocolError&) {
            return 1;
        }
        if (!imageworker::SendFrame(imageworker::WorkerSocket, response, pixels.Get())) return 1;
    }
}
