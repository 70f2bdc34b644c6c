/*
 * Collects string, number and file-name helpers, along with thin wrappers over stat and open.
 * OpenRegularFile opens a path without blocking and checks that it is a regular file before
 * restoring blocking mode. TFileStream turns the EINVAL it sets into "Not a regular file".
 * DecimalSeparator stays '.' until InitDecimalSeparatorFromLocale reads the user's locale.
 */
#include "sysutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

char DecimalSeparator = '.';

void Abort() { throw EAbort("Operation aborted"); }

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c)
{
    // A zero divisor and a result beyond ±INT32_MAX both answer -1, the same value as a genuine
    // result of -1.
    if (c == 0) return -1;
    std::int64_t n = std::int64_t{a} * b;
    std::int64_t d = c;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    // The product is taken in 64 bits, and halves round away from zero, so MulDiv(7, 3, 2) is 11
    // and MulDiv(-7, 3, 2) is -11.
    std::int64_t r = (n >= 0 ? n + d / 2 : n - d / 2) / d;
    if (r > INT32_MAX || r < -INT32_MAX) return -1;
    return static_cast<std::int32_t>(r);
}

std::uint64_t BudgetedSize(std::initializer_list<std::uint64_t> factors)
{
    std::uint64_t product = 1;
    for (std::uint64_t f : factors) {
        // Each multiplication is checked before it happens, so an overflow throws EOutOfMemory
        // instead of wrapping. A zero factor makes the product 0.
        if (f != 0 && product > std::numeric_limits<std::uint64_t>::max() / f)
            throw EOutOfMemory();
        product *= f;
    }
    CheckMemoryBudget(product);
    return product;
}

void CheckMemoryBudget(std::uint64_t bytes)
{
    if (bytes > MemoryBudget) throw EOutOfMemory();
}

void InitDecimalSeparatorFromLocale()
{
    // Read the user's numeric convention without changing the process locale.
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale's answer may be overwritten by the next call, so the name is copied before
    // switching.
    std::string savedName = saved ? saved : "C";
    if (std::setlocale(LC_NUMERIC, "")) {
        const std::lconv* conv = std::localeconv();
        // Only a one-character separator is taken; a longer one keeps the current value.
        if (conv && conv->decimal_point && conv->decimal_point[0] && !conv->decimal_point[1])
            DecimalSeparator = conv->decimal_point[0];
        std::setlocale(LC_NUMERIC, savedName.c_str());
    }
}

std::string FormatV(const char* format, std::va_list args)
{
    std::va_list copy;
    // vsnprintf consumes the list, so the sizing pass works on a copy and args stays usable for
    // the real pass.
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed <= 0) return {};
    std::string out(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

std::string Format(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}

std::string IntToStr(long long value) { return std::to_string(value); }

int StrToInt(const std::string& text)
{
    // Accepts only spaces, an optional sign and digits, so "  -12 " gives -12 while "+", "1 2" and
    // "0x10" fail.
    auto fail = [&]() -> int { throw EConvertError(Format("'%s' is not a valid integer value", text.c_str())); };
    std::size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= n || text[i] < '0' || text[i] > '9') return fail();
    long long value = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i++] - '0');
        // Stops once the magnitude passes INT_MAX + 1, which keeps long digit strings from
        // overflowing yet lets "-2147483648" reach the range check.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return fail();
    }
    while (i < n && text[i] == ' ') ++i;
    if (i != n) return fail();
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return fail();
    return static_cast<int>(value);
}

std::string UpperCase(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string LowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trim(const std::string& text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
    return text.substr(b, e - b);
}

namespace {
std::size_t NameStart(const std::string& fileName)
{
    std::size_t slash = fileName.find_last_of(PathDelim);
    return slash == std::string::npos ? 0 : slash + 1;
}
}  // namespace

std::string ExtractFileExt(const std::string& fileName)
{
    std::size_t start = NameStart(fileName);
    std::size_t dot = fileName.find_last_of('.');
    // A dot before the last delimiter belongs to a folder, so "dir.d/file" has no extension,
    // "a.tar.gz" gives ".gz" and ".profile" gives ".profile".
    if (dot == std::string::npos || dot < start) return {};
    return fileName.substr(dot);
}

std::string ExtractFileName(const std::string& fileName) { return fileName.substr(NameStart(fileName)); }

std::string ExtractFilePath(const std::string& fileName) { return fileName.substr(0, NameStart(fileName)); }

std::string ChangeFileExt(const std::string& fileName, const std::string& extension)
{
    std::size_t start = NameStart(fileName);
    std::size_t dot = fileName.find_last_of('.');
    // Without an extension the new one is appended, so "a/b" with ".txt" gives "a/b.txt".
    if (dot == std::string::npos || dot < start) return fileName + extension;
    return fileName.substr(0, dot) + extension;
}

std::string IncludeTrailingPathDelimiter(const std::string& path)
{
    // An empty path becomes the delimiter alone.
    if (!path.empty() && path.back() == PathDelim) return path;
    return path + PathDelim;
}

bool FileExists(const std::string& fileName)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts.
    return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string SysErrorMessage(int errorCode)
{
    char buffer[256];
    // GNU strerror_r may answer a static string instead of filling the buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    return text ? text : "";
}

int OpenRegularFile(const std::string& fileName, int accessMode)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer, and a device may wait for
    // whatever it serves; with it, the open answers at once and the type is known before
    // anything is read.
    const int fd = ::open(fileName.c_str(), accessMode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat status {};
    int error = 0;
    if (::fstat(fd, &status) != 0) error = errno;
    else if (S_ISDIR(status.st_mode)) error = EISDIR;
    else if (!S_ISREG(status.st_mode)) error = EINVAL;
    else {
        // Once the file is known to be regular, blocking mode is restored for its later reads and
        // writes.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error == 0) return fd;
    ::close(fd);
    // Set after close, so the caller sees the reason from the checks above.
    errno = error;
    return -1;
}
