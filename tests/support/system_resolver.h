// Whether a test may ask the system's resolver in this build. The module's native
// lookups go through glibc's getaddrinfo_a, which answers on threads that glibc starts
// past the thread sanitizer's hooks: under TSan the first allocation on such a thread
// crashes the process. The TSan build leaves those lookups to the other builds; its
// lookup tests with a planted resolver still run.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define PINWATCH_SYSTEM_RESOLVER_USABLE 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PINWATCH_SYSTEM_RESOLVER_USABLE 0
#endif
#endif
#ifndef PINWATCH_SYSTEM_RESOLVER_USABLE
#define PINWATCH_SYSTEM_RESOLVER_USABLE 1
#endif

// At the top of a test that resolves a name through the system.
#define PINWATCH_SKIP_WITHOUT_SYSTEM_RESOLVER()                                           \
  do {                                                                                    \
    if (!PINWATCH_SYSTEM_RESOLVER_USABLE) {                                               \
      GTEST_SKIP() << "the thread sanitizer cannot follow the system resolver's threads"; \
    }                                                                                     \
  } while (false)
