/*
 * Frames messages over a connected Unix socket. Each frame is a 4-byte little-endian length
 * followed by the payload, and one file descriptor may travel with the first byte as SCM_RIGHTS
 * ancillary data. UniqueFd owns a descriptor and closes it when replaced. Sending loops over
 * sendmsg until every byte has gone. Receiving polls and then reads with a non-blocking recvmsg,
 * under one Deadline shared by the length and payload reads, so the timeout bounds the whole
 * frame. With callWaitHook set, waits are cut into slices and WhileWaiting runs between them.
 */
#include "channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/system/threads.h"
#include "protocol.h"

namespace imageworker {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // The self-move check keeps Reset from closing the descriptor it is about to take.
    if (this != &other) Reset(other.Release());
    return *this;
}

void UniqueFd::Reset(int fd)
{
    // A negative value means no descriptor is held.
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
}

namespace {

using Clock = std::chrono::steady_clock;

bool SendAll(int socket, const std::uint8_t* data, std::size_t size, int fdToPass)
{
    while (size > 0) {
        iovec part{const_cast<std::uint8_t*>(data), size};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (fdToPass >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &fdToPass, sizeof(int));
        }
        // With MSG_NOSIGNAL, a peer that has closed makes sendmsg fail with an error instead of
        // raising SIGPIPE.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
        // After a partial send, the rest goes without the descriptor, so the peer never receives
        // it twice.
        fdToPass = -1;  // travels with the first byte only
    }
    return true;
}

// Keeps the first descriptor of a control message for the caller and closes the others.
void TakeDescriptors(msghdr& message, UniqueFd* passedFd)
{
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // A header with cmsg_len equal to CMSG_LEN(8) carries two descriptors.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            // Only the first descriptor of a frame is kept, across both the length read and the
            // payload read. Every other descriptor is closed so it does not leak.
            if (passedFd && !passedFd->Valid())
                passedFd->Reset(fd);
            else
                ::close(fd);
        }
    }
}

class Deadline {
public:
    explicit Deadline(int timeoutMs)
        : FUnlimited(timeoutMs < 0), FEnd(Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs))
    {
    }
    // Milliseconds left for poll: -1 without a limit, 0 once passed.
    int Remaining() const
    {
        if (FUnlimited) return -1;
        // Rounding up means a deadline not yet passed never reads as 0, which would end the wait
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(FEnd - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(left);
    }

private:
    bool FUnlimited;
    Clock::time_point FEnd;
};

// Milliseconds poll may wait in one go: all that is left, or one slice of the wait hook's.
int PollSlice(const Deadline& deadline, bool callWaitHook)
{
    const int remaining = deadline.Remaining();
    if (!callWaitHook) return remaining;
    // With no limit, or more time left than one interval, the wait lasts one interval. Otherwise
    // it lasts only what remains.
    return remaining < 0 || remaining > WaitHookInterval ? WaitHookInterval : remaining;
}

ReceiveResult ReceiveAll(int socket, std::uint8_t* data, std::size_t size, UniqueFd* passedFd, const Deadline& deadline,
                         bool callWaitHook)
{
    while (size > 0) {
        pollfd waiting{socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, PollSlice(deadline, callWaitHook));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ReceiveResult::Broken;
        }
        if (ready == 0) {
            // A slice that passes quietly runs the hook and waits again until the deadline itself
            // has passed.
            if (!callWaitHook || deadline.Remaining() == 0) return ReceiveResult::TimedOut;
            WhileWaiting();
            continue;
        }
        iovec part{data, size};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // There is room for up to four descriptors in one message.
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_DONTWAIT makes a spurious readiness return EAGAIN, which loops back to poll instead
        // of blocking past the deadline. MSG_CMSG_CLOEXEC marks received descriptors
        // close-on-exec.
        const ssize_t got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return ReceiveResult::Broken;
        }
        // Descriptors are taken before the end-of-stream check so none are left open.
        TakeDescriptors(message, passedFd);
        if (got == 0) return ReceiveResult::Closed;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return ReceiveResult::Ok;
}

}  // namespace

bool SendFrame(int socket, const std::vector<std::uint8_t>& payload, int fdToPass)
{
    if (payload.size() > MaxFrameBytes) return false;
    std::vector<std::uint8_t> frame;
    frame.reserve(4 + payload.size());
    const auto size = static_cast<std::uint32_t>(payload.size());
    // The length is written low byte first: 300 becomes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<std::uint8_t>(size >> shift));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return SendAll(socket, frame.data(), frame.size(), fdToPass);
}

WaitResult AwaitReadable(int socket, int timeoutMs, bool callWaitHook)
{
    const Deadline deadline(timeoutMs);
    for (;;) {
        pollfd waiting{socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, PollSlice(deadline, callWaitHook));
        if (ready > 0) return WaitResult::Readable;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Broken;
        }
        if (!callWaitHook || deadline.Remaining() == 0) return WaitResult::TimedOut;
        WhileWaiting();
    }
}

ReceiveResult ReceiveFrame(int socket, std::vector<std::uint8_t>& payload, UniqueFd* passedFd, int timeoutMs,
                           bool callWaitHook)
{
    const Deadline deadline(timeoutMs);
    std::uint8_t length[4];
    ReceiveResult result = ReceiveAll(socket, length, sizeof length, passedFd, deadline, callWaitHook);
    if (result != ReceiveResult::Ok) return result;
    const std::uint32_t size = std::uint32_t{length[0]} | std::uint32_t{length[1]} << 8 |
                               std::uint32_t{length[2]} << 16 | std::uint32_t{length[3]} << 24;
    // An oversized length is refused before any memory is allocated for it.
    if (size > MaxFrameBytes) return ReceiveResult::Broken;
    payload.assign(size, 0);
    // A zero-length payload skips the read loop and returns Ok.
    return ReceiveAll(socket, payload.data(), size, passedFd, deadline, callWaitHook);
}

}  // namespace imageworker
