#pragma once
// The limits one imaging worker runs under, chosen by the viewer and passed to the worker
// on its command line.

#include <cstdint>

#include "platform/system/sysutils.h"

namespace imageworker {

struct WorkerLimits {
    // Processor time one request may take in the worker; the worker is ended beyond it.
    // Measured per request (open, page lock, display, load) over the test data: the slowest
    // are JPEG-2000 code streams at 1.6 s (GIF 0.16 s, PNG 0.02 s, TIFF and PNM 0.01 s), so
    // 8 s leaves a fivefold margin for larger pictures and slower machines. The malformed
    // fixtures are refused from their headers at once, all but a PGM whose missing rows the
    // library fills for tens of seconds: this limit ends it.
    std::uint32_t CpuSecondsPerRequest = 8;
    // Time the viewer waits for an answer while the worker uses no processor time before it
    // kills the worker (a worker blocked on a read uses none). Reads and writes of ordinary
    // files stall for seconds at most, even on a machine busy with disk work (the longest
    // page of an Extract all under load took 4.9 s in all).
    std::uint32_t WallMillisecondsPerRequest = 12000;
    // The worker's address space: a page within the memory budget, its display copy in
    // shared memory and room for the libraries' own code and data.
    std::uint64_t AddressSpaceBytes = 2 * MemoryBudget + (std::uint64_t{512} << 20);
};

// The worker's command line and the descriptor its socket arrives on.
inline constexpr const char* ParentOption = "--parent";
inline constexpr const char* CpuSecondsOption = "--cpu-seconds";
inline constexpr const char* AddressSpaceOption = "--address-space";
inline constexpr int WorkerSocket = 3;

}  // namespace imageworker
