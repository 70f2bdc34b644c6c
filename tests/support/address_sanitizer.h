#pragma once
// PAGOLIN_ASAN is 1 when this program is built with AddressSanitizer, whose allocator replaces
// malloc's and keeps shadow memory beside the program's: tests that measure memory ask it.

#if defined(__SANITIZE_ADDRESS__)
#define PAGOLIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAGOLIN_ASAN 1
#endif
#endif
