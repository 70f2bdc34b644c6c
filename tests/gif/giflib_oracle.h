#pragma once
// giflib as a reference decoder: a GIF read from memory with DGifSlurp.

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace giforacle {

// Every GIF of the test data (the corpus and the conformance suite), in name order.
inline std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> files;
    for (const char* dir : {"tests/data/gif", "tests/data/gif/pygif-suite"}) {
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().extension() == ".gif") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct MemorySource {
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t Pos = 0;
};

inline int ReadMemory(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* source = static_cast<MemorySource*>(gif->UserData);
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), source->Size - source->Pos);
    std::memcpy(buffer, source->Data + source->Pos, n);
    source->Pos += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// The slurped file, or null when giflib reports an error. source must outlive the handle.
inline GifHandle Slurp(MemorySource& source)
{
    int error = 0;
    GifHandle gif(DGifOpen(&source, ReadMemory, &error));
    if (!gif) return nullptr;
    if (DGifSlurp(gif.get()) != GIF_OK) return nullptr;
    return gif;
}

// The loop count of the first looping application extension in file order, if any.
inline std::optional<int> LoopCount(GifFileType* gif)
{
    auto scan = [](const ExtensionBlock* blocks, int count) -> std::optional<int> {
        for (int i = 0; i < count; ++i) {
            const ExtensionBlock& b = blocks[i];
            if (b.Function != APPLICATION_EXT_FUNC_CODE || b.ByteCount != 11) continue;
            if (std::memcmp(b.Bytes, "NETSCAPE2.0", 11) != 0 && std::memcmp(b.Bytes, "ANIMEXTS1.0", 11) != 0) continue;
            std::optional<int> loops = 0;
            for (int k = i + 1; k < count && blocks[k].Function == CONTINUE_EXT_FUNC_CODE; ++k)
                if (blocks[k].ByteCount >= 3 && (blocks[k].Bytes[0] & 7) == 1) loops = blocks[k].Bytes[1] | blocks[k].Bytes[2] << 8;
            return loops;
        }
        return std::nullopt;
    };
    for (int i = 0; i < gif->ImageCount; ++i)
        if (auto loops = scan(gif->SavedImages[i].ExtensionBlocks, gif->SavedImages[i].ExtensionBlockCount)) return loops;
    return scan(gif->ExtensionBlocks, gif->ExtensionBlockCount);
}

}  // namespace giforacle
