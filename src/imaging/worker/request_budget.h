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

}  // namespace imageworker
