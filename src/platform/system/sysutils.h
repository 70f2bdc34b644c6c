#pragma once
// Exceptions, the process-wide decimal separator, the memory budget and small string and
// file-name helpers.

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

// Base of every error the program raises itself. Carries a message text only.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string FMessage;
};

#define PAGOLIN_DECLARE_EXCEPTION(Name, Base)                                    \
    class Name : public Base {                                                  \
    public:                                                                     \
        using Base::Base;                                                       \
        const char* ClassName() const noexcept override { return #Name; }       \
    };

PAGOLIN_DECLARE_EXCEPTION(EAbort, Exception)
PAGOLIN_DECLARE_EXCEPTION(EConvertError, Exception)
PAGOLIN_DECLARE_EXCEPTION(EInvalidGraphic, Exception)
PAGOLIN_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception)
PAGOLIN_DECLARE_EXCEPTION(EOutOfResources, Exception)
PAGOLIN_DECLARE_EXCEPTION(EInvalidOperation, Exception)
PAGOLIN_DECLARE_EXCEPTION(EThread, Exception)
PAGOLIN_DECLARE_EXCEPTION(EStreamError, Exception)
PAGOLIN_DECLARE_EXCEPTION(EFOpenError, EStreamError)
PAGOLIN_DECLARE_EXCEPTION(EFCreateError, EStreamError)
PAGOLIN_DECLARE_EXCEPTION(EReadError, EStreamError)
PAGOLIN_DECLARE_EXCEPTION(EWriteError, EStreamError)

class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EOutOfMemory"; }
};

// Raises EAbort with the platform's text; progress handlers use it to cancel work.
[[noreturn]] void Abort();

// The most one file may make us allocate for its pixels, in bytes.
inline constexpr std::uint64_t MemoryBudget = std::uint64_t{1} << 30;

// Multiplies the factors in checked 64-bit arithmetic and answers the product; raises
// EOutOfMemory when the product overflows or exceeds MemoryBudget.
std::uint64_t BudgetedSize(std::initializer_list<std::uint64_t> factors);

// Raises EOutOfMemory when bytes exceeds MemoryBudget.
void CheckMemoryBudget(std::uint64_t bytes);

// The character that separates the integer and fraction parts of numbers shown to the user.
// Taken from the user's locale at start-up; code that writes numbers into files or codec
// options sets it explicitly and never relies on printf's locale.
extern char DecimalSeparator;
void InitDecimalSeparatorFromLocale();

// printf-style formatting into a std::string (integers and strings; no locale dependence
// for those conversions).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, std::va_list args);

std::string IntToStr(long long value);

// a × b / c rounded to the nearest integer, halves away from zero; −1 for a zero divisor or
// a result beyond 32 bits.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);
// Decimal integer with optional sign and surrounding blanks; raises EConvertError
// "'%s' is not a valid integer value" otherwise.
int StrToInt(const std::string& text);

// ASCII-only case mapping (the platform's UpperCase/LowerCase).
std::string UpperCase(std::string text);
std::string LowerCase(std::string text);
// Drops leading and trailing characters whose code is 32 or below.
std::string Trim(const std::string& text);

// File-name helpers. Names are UTF-8; '/' is the path delimiter.
inline constexpr char PathDelim = '/';
// The part from the last '.' on, dot included, or "" when the name after its last path
// delimiter has no dot.
std::string ExtractFileExt(const std::string& fileName);
std::string ExtractFileName(const std::string& fileName);
std::string ExtractFilePath(const std::string& fileName);  // with its trailing delimiter
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);
std::string IncludeTrailingPathDelimiter(const std::string& path);
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& path);

// The text of an operating-system error code (errno), as the platform's error messages show it.
std::string SysErrorMessage(int errorCode);

// Opens a file that is to be read as a picture (accessMode O_RDONLY, O_WRONLY or O_RDWR) when
// it is a regular file, a symbolic link to one included, and never waits on the way: a FIFO
// without a writer, a socket, a device or a folder is refused at once, before anything is read
// from it. Answers a close-on-exec descriptor in blocking mode, or -1 with errno set (EISDIR for
// a folder, EINVAL for anything else that is not a regular file).
int OpenRegularFile(const std::string& fileName, int accessMode);
