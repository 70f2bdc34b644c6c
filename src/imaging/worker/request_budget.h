#pragma once
// The processor time a request may take in the worker, from the size of the work the engine
// announces before it starts (a page's declared width, height and depth, read from its header
// before any decoding, and its format): a base that every request has, for headers, small
// pages and everything that is no page, and a rate per megabyte of the decoded page measured
// for the format. A valid large page gets the time it needs; a hostile file, whatever it makes
// the decoder do, no more than its header asked for.

#include <cstdint>

#include "imaging/engine/PixelWork.h"
#include "worker_limits.h"

namespace imageworker {

// Processor milliseconds a megabyte of the work's decoded pixels may take (a byte a pixel at
// least), margin included; in a sanitized build four times as many.
std::uint32_t MillisecondsPerMegabyte(const imagelib::PixelWork& work);

// The seconds of processor time for the work: the limits' base, and the work's megabytes at
// its rate scaled by the limits' rate percentage, rounded up; at most MaxCpuSecondsPerRequest.
std::uint32_t CpuSecondsFor(const imagelib::PixelWork& work, const WorkerLimits& limits);

inline constexpr std::uint32_t MaxCpuSecondsPerRequest = 3600;

// The address space the work may take beyond what the worker holds when it starts: a base
// for the libraries' own buffers and the decoder's threads, and eight times the decoded page
// for a decode (four for a conversion or write of an image in memory, with eight bytes a
// pixel for its float copies besides), measured as request_budget.cpp says.
std::uint64_t MemoryBytesFor(const imagelib::PixelWork& work);

inline constexpr std::uint64_t BaseMemoryBytesPerRequest = std::uint64_t{512} << 20;

}  // namespace imageworker
