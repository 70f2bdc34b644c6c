#pragma once
// Files that are not regular files, under picture names, in a test's folder: opening or
// reading any of them the ordinary way waits for ever (a FIFO without a writer, an endless
// device) or reads nonsense. And a watchdog that ends the test program, naming what it waited
// for, instead of letting a test hang until the runner's timeout.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct StrangeFile {
    std::string Kind;  // for messages and test names
    std::string Path;
};

// Made in folder; the socket stays bound while the object lives.
class StrangeFiles {
public:
    explicit StrangeFiles(const std::filesystem::path& folder)
    {
        const std::string fifo = (folder / "fifo.gif").string();
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO");
        FFiles.push_back({"FIFO", fifo});

        const std::string socket = (folder / "socket.bmp").string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socket.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
        std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
        FSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FSocket, 1) != 0)
            throw std::runtime_error("cannot bind a socket");
        FFiles.push_back({"Socket", socket});

        for (const char* device : {"zero", "urandom"}) {
            const std::filesystem::path link = folder / (std::string("link-to-") + device + ".bmp");
            std::filesystem::create_symlink(std::string("/dev/") + device, link);
            FFiles.push_back({std::string("LinkToDev") + device, link.string()});
        }

        const std::filesystem::path directory = folder / "x.gif";
        std::filesystem::create_directory(directory);
        FFiles.push_back({"Directory", directory.string()});
    }
    ~StrangeFiles()
    {
        if (FSocket >= 0) ::close(FSocket);
    }
    StrangeFiles(const StrangeFiles&) = delete;
    StrangeFiles& operator=(const StrangeFiles&) = delete;

    const std::vector<StrangeFile>& All() const { return FFiles; }

private:
    int FSocket = -1;
    std::vector<StrangeFile> FFiles;
};

// Ends the program with a message when it is still alive after the limit, which is meant to
// be far beyond any answer, however busy the machine: it tells a hang from an answer, not a
// slow answer from a quick one.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit) : FWhat(std::move(what))
    {
        FThread = std::thread([this, limit] {
            std::unique_lock lock(FMutex);
            if (!FDone.wait_for(lock, limit, [this] { return FFinished; })) {
                std::fprintf(stderr, "still waiting after %lld s: %s\n", static_cast<long long>(limit.count()),
                             FWhat.c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(FMutex);
            FFinished = true;
        }
        FDone.notify_all();
        FThread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string FWhat;
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FFinished = false;
    std::thread FThread;
};

// Generous: only a guard against a wait that never ends.
inline constexpr std::chrono::seconds HangGuard{30};

}  // namespace testsupport
