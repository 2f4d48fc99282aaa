// Which sanitizer a test program is built with, the same under GCC (which
// defines __SANITIZE_*__) and clang (which answers __has_feature):
// ZELT_TEST_ASAN for AddressSanitizer, ZELT_TEST_TSAN for ThreadSanitizer.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZELT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELT_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ZELT_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELT_TEST_TSAN 1
#endif
#endif
