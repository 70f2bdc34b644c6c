#pragma once
// Frames over a connected stream socket, and the descriptors that travel with them.

#include <cstdint>
#include <utility>
#include <vector>

namespace imageworker {

// Owns one file descriptor; -1 is none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : FFd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release() { return std::exchange(FFd, -1); }
    void Reset(int fd = -1);

private:
    int FFd = -1;
};

// Sends one frame, with fdToPass attached when it is not -1. False when the peer is gone.
// Never raises SIGPIPE.
bool SendFrame(int socket, const std::vector<std::uint8_t>& payload, int fdToPass = -1);

enum class ReceiveResult { Ok, Closed, TimedOut, Broken };

enum class WaitResult { Readable, TimedOut, Broken };

// Waits at most timeoutMs (negative: no limit) for the socket to have something to read: a
// frame, or the peer's end. callWaitHook as for ReceiveFrame.
WaitResult AwaitReadable(int socket, int timeoutMs, bool callWaitHook = false);

// Receives one frame into payload, waiting at most timeoutMs in all (negative: no limit).
// A descriptor that came with the frame lands in passedFd (closed when passedFd is null);
// any further descriptors are closed. Broken: a length beyond MaxFrameBytes or a socket error.
// With callWaitHook the platform's wait hook runs while the frame is awaited (a caller on
// the GUI thread keeps the windows painted).
ReceiveResult ReceiveFrame(int socket, std::vector<std::uint8_t>& payload, UniqueFd* passedFd, int timeoutMs,
                           bool callWaitHook = false);

}  // namespace imageworker
