/*
 * Whether AddressSanitizer instruments this translation unit.  g++ defines
 * __SANITIZE_ADDRESS__; clang has only __has_feature(address_sanitizer).
 * Test QARSEN_ASAN (always 0 or 1) rather than either.
 */
#ifndef QARSEN_MISC_ASAN_H
#define QARSEN_MISC_ASAN_H

#if defined(__SANITIZE_ADDRESS__)
#define QARSEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QARSEN_ASAN 1
#endif
#endif
#ifndef QARSEN_ASAN
#define QARSEN_ASAN 0
#endif

#endif
