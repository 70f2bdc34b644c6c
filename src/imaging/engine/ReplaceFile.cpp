#include "ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>

#include "platform/system/sysutils.h"

namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// The file the bytes are meant for: what a symbolic link points to, so that the user's link
// stays a link, as it did when files were written in place. A dangling link is replaced.
std::string RealTarget(const std::string& fileName)
{
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return fileName;
    std::unique_ptr<char, FreeDeleter> real(::realpath(fileName.c_str(), nullptr));
    return real ? std::string(real.get()) : fileName;
}

std::string RandomName()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string name = ".pagolin-";
    for (int i = 0; i < 12; ++i) name += kLetters[pick(source)];
    return name + ".tmp";
}

}  // namespace

FileReplacement::FileReplacement(const std::string& fileName)
{
    if (fileName.empty()) return;
    FTarget = RealTarget(fileName);
    struct stat existing {};
    const bool replacing = ::stat(FTarget.c_str(), &existing) == 0;
    if (replacing && !S_ISREG(existing.st_mode)) return;

    // O_EXCL: nothing already there under the name (a file, a planted link) is ever opened.
    const std::string folder = ExtractFilePath(FTarget);
    int descriptor = -1;
    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
        FTemporary = folder + RandomName();
        descriptor = ::open(FTemporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) {
        FTemporary.clear();
        return;
    }
    if ((replacing && ::fchmod(descriptor, existing.st_mode & 0777) != 0) ||
        !(FStream = ::fdopen(descriptor, "w+b"))) {
        ::close(descriptor);
        ::unlink(FTemporary.c_str());
        FTemporary.clear();
    }
}

FileReplacement::~FileReplacement()
{
    if (FStream) std::fclose(FStream);
    if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
}

bool FileReplacement::Restart()
{
    if (!FStream || std::fflush(FStream) != 0) return false;
    std::rewind(FStream);  // clears the error mark too
    return ::ftruncate(::fileno(FStream), 0) == 0;
}

bool FileReplacement::Commit()
{
    if (!FStream) return false;
    // A full disk or an I/O error may only show when the data reaches the disk.
    const bool flushed =
        std::fflush(FStream) == 0 && !std::ferror(FStream) && ::fsync(::fileno(FStream)) == 0;
    const bool closed = std::fclose(FStream) == 0;
    FStream = nullptr;
    if (!flushed || !closed || ::rename(FTemporary.c_str(), FTarget.c_str()) != 0) return false;
    FTemporary.clear();
    return true;
}
