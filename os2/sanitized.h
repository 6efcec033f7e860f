// SANITIZED_BUILD is defined where the build runs under the address or the
// thread sanitizer (GCC says so by its own macros, clang by __has_feature):
// such builds use several times the stack and bring their own allocator.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_BUILD 1
#endif
#endif
