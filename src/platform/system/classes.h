#pragma once
// Base object, events, streams and lists.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sysutils.h"

// Root of the class tree. ClassName answers the class's own name, as warnings and
// conversion errors show it.
class TObject {
public:
    virtual ~TObject() = default;
    virtual const char* ClassName() const noexcept { return "TObject"; }
};

#define PAGOLIN_CLASS_NAME(Name) \
    const char* ClassName() const noexcept override { return #Name; }

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Origins of TStream::Seek.
enum : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

// One destination of a scattered read.
struct TReadTarget {
    void* Buffer;
    std::int64_t Count;
};

class TStream : public TObject {
public:
    PAGOLIN_CLASS_NAME(TStream)
    // Read and Write answer the number of bytes moved, which may be fewer than asked.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Answers the new position. A position past the end is allowed; reads there answer 0.
    virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
    // Reads the next bytes into each target in turn, as one Read would into a single buffer:
    // answers the bytes read in all, fewer than asked only where the data ends or fails.
    virtual std::int64_t ReadScattered(std::span<const TReadTarget> targets);

    std::int64_t Position() { return Seek(0, soFromCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, soFromBeginning); }
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t size);

    // Whole-buffer forms: raise EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Copies count bytes from source's current position (count 0: the whole source from its start).
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
public:
    PAGOLIN_CLASS_NAME(TMemoryStream)
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : FData(std::move(bytes)) {}

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, int origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t size) override;

    void Clear();
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& stream);
    void SaveToFile(const std::string& fileName);
    std::uint8_t* Memory() { return FData.data(); }
    const std::vector<std::uint8_t>& Bytes() const { return FData; }

private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

// File stream modes: one access mode, optionally or-ed with a share mode (kept for the
// callers' sake; Linux has no share modes).
enum : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareDenyWrite = 0x0020,
    fmCreate = 0xFF00,
};

class TFileStream : public TStream {
public:
    PAGOLIN_CLASS_NAME(TFileStream)
    // Raises EFOpenError "Cannot open file \"%s\". %s" or, for fmCreate,
    // EFCreateError "Cannot create file \"%s\". %s". The open modes take regular files only
    // (see OpenRegularFile), without waiting: anything else fails at once.
    TFileStream(const std::string& fileName, unsigned mode);
    // Takes over a descriptor opened elsewhere (a pipe, say), whatever it refers to.
    TFileStream(int handle, std::string name) : FFileName(std::move(name)), FHandle(handle) {}
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Many targets per system call.
    std::int64_t ReadScattered(std::span<const TReadTarget> targets) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, int origin) override;
    void SetSize(std::int64_t size) override;
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    int FHandle = -1;
};

// An ordered list of strings.
class TStringList : public TObject {
public:
    PAGOLIN_CLASS_NAME(TStringList)
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int index) const { return FItems.at(static_cast<std::size_t>(index)); }
    std::string& operator[](int index) { return FItems.at(static_cast<std::size_t>(index)); }
    int Add(std::string item)
    {
        FItems.push_back(std::move(item));
        return Count() - 1;
    }
    void Delete(int index) { FItems.erase(FItems.begin() + index); }
    void Clear() { FItems.clear(); }
    const std::vector<std::string>& Items() const { return FItems; }
    // Lines joined with "\r\n" after each, as the platform's Text property shows them.
    std::string Text() const;

private:
    std::vector<std::string> FItems;
};

// A list behind one recursive lock. LockList answers the list with the lock held;
// UnlockList releases it.
template <class T>
class TThreadList {
public:
    std::vector<T>& LockList()
    {
        FLock.lock();
        return FList;
    }
    void UnlockList() { FLock.unlock(); }
    void Add(const T& item)
    {
        std::lock_guard guard(FLock);
        FList.push_back(item);
    }
    void Remove(const T& item)
    {
        std::lock_guard guard(FLock);
        for (auto it = FList.begin(); it != FList.end(); ++it)
            if (*it == item) {
                FList.erase(it);
                return;
            }
    }
    // Holds the list's lock for a scope.
    class Locked {
    public:
        explicit Locked(TThreadList& list) : FOwner(list), FItems(list.LockList()) {}
        ~Locked() { FOwner.UnlockList(); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        std::vector<T>& Items() { return FItems; }

    private:
        TThreadList& FOwner;
        std::vector<T>& FItems;
    };
    std::size_t Count()
    {
        std::lock_guard guard(FLock);
        return FList.size();
    }

private:
    std::recursive_mutex FLock;
    std::vector<T> FList;
};
