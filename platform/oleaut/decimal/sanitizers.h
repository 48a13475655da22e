// Which sanitizers this translation unit is built with (GCC and clang say it differently), and
// the attribute of the load-time resolvers of the decimal text conversions.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define NUMBREL_ADDRESS_SANITIZED 1
#endif
#if defined(__SANITIZE_THREAD__)
#define NUMBREL_THREAD_SANITIZED 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(NUMBREL_ADDRESS_SANITIZED)
#define NUMBREL_ADDRESS_SANITIZED 1
#endif
#if __has_feature(thread_sanitizer) && !defined(NUMBREL_THREAD_SANITIZED)
#define NUMBREL_THREAD_SANITIZED 1
#endif
#endif
#if !defined(NUMBREL_ADDRESS_SANITIZED)
#define NUMBREL_ADDRESS_SANITIZED 0
#endif
#if !defined(NUMBREL_THREAD_SANITIZED)
#define NUMBREL_THREAD_SANITIZED 0
#endif

// A resolver (ifunc) runs while the dynamic linker relocates the library, before AddressSanitizer
// has mapped its shadow memory: it and all it calls stay unchecked, and do no more than read the
// processor's features and pick a function from a table.
#define NUMBREL_RESOLVER __attribute__((no_sanitize("address", "undefined")))
