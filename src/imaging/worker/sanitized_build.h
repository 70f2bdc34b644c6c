#pragma once
// Whether this program is built with a sanitizer, which reserves terabytes of shadow address
// space up front and runs several times slower.

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PAGOLIN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PAGOLIN_SANITIZED 1
#endif
