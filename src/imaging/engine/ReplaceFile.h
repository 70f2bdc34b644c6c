#pragma once
// Writing a file so that it is never left half-written: the new content goes to a fresh
// temporary file in the same folder, which is renamed over the file named only once every
// byte is on disk. A failure at any step leaves the file named exactly as it was, and no
// temporary file behind.

#include <cstdio>
#include <string>

class FileReplacement {
public:
    // Makes the temporary file beside fileName. A file replaced keeps its permissions; a
    // symbolic link stays a link and the file it points to is the one replaced. Nothing is
    // made when the folder is missing or not writable, or when fileName names something
    // other than a regular file: IsOpen answers false.
    explicit FileReplacement(const std::string& fileName);
    // Without a Commit that succeeded, removes the temporary file.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool IsOpen() const { return FStream != nullptr; }
    // The temporary file, open for writing and reading back, positioned at its start.
    std::FILE* Stream() const { return FStream; }
    // Drops everything written so far, to start over.
    bool Restart();
    // Puts what was written on disk and renames it over the file named; false when any of
    // that fails, and the file named is then as it was.
    bool Commit();

private:
    std::string FTarget;
    std::string FTemporary;
    std::FILE* FStream = nullptr;
};
