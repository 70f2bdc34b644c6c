#pragma once
// The limits one imaging worker runs under, chosen by the viewer and passed to the worker
// on its command line.

#include <cstdint>

#include "platform/system/sysutils.h"

namespace imageworker {

struct WorkerLimits {
    // Processor time every request may take in the worker, the base of its budget; the
    // worker is ended beyond its budget (SIGXCPU). A request that decodes, converts or writes
    // a page gets as much again as the page's size asks for, at the rates of request_budget.cpp.
    // Measured per request (open, page lock, display, load) over the test data: the slowest
    // are JPEG-2000 code streams at 1.6 s (GIF 0.16 s, PNG 0.02 s, TIFF and PNM 0.01 s), so
    // 8 s leaves a fivefold margin for the headers and small pages of slower machines. A
    // hostile file that declares a small page and spins the library costs this much.
    std::uint32_t CpuSecondsPerRequest = 8;
    // The share of a page's rate it gets, in percent: 100 but in tests that want the base alone.
    std::uint32_t PageRatePercent = 100;
    // Time the viewer waits for an answer while the worker uses no processor time before it
    // kills the worker (a worker blocked on a read uses none). Reads and writes of ordinary
    // files stall for seconds at most, even on a machine busy with disk work (the longest
    // page of an Extract all under load took 4.9 s in all).
    std::uint32_t WallMillisecondsPerRequest = 12000;
    // The worker's address space: a page within the memory budget, its display copy in
    // shared memory and room for the libraries' own code and data. Work on a page whose size
    // its header declares gets less: what the worker holds and a budget from that size
    // (request_budget.h).
    std::uint64_t AddressSpaceBytes = 2 * MemoryBudget + (std::uint64_t{512} << 20);
};

// The worker's command line and the descriptor its socket arrives on.
inline constexpr const char* ParentOption = "--parent";
inline constexpr const char* CpuSecondsOption = "--cpu-seconds";
inline constexpr const char* PageRateOption = "--page-rate-percent";
inline constexpr const char* AddressSpaceOption = "--address-space";
inline constexpr int WorkerSocket = 3;
// The worker's exit status when an allocation failed beyond its address space where nothing
// could answer it; its processor budget ends it with SIGXCPU.
inline constexpr int OutOfMemoryStatus = 4;

}  // namespace imageworker
