// A test that needs something scripts/setup installs (a tool) or this build
// makes (a program): where it is missing the test is skipped on a
// developer's machine, but fails under CI=true, so that a CI run cannot pass
// with it skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace rtv::test {

// The Windows test programs run under wine after the Linux ones: the Unix
// tools, loop devices and root they lack cannot be had there, and the Linux
// run of the same test is the one that must not skip.
inline bool underCi() {
#ifdef _WIN32
    return false;
#else
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
#endif
}

} // namespace rtv::test

// Skips the test (fails it under CI=true) for the reason `why`, a string.
#define SKIP_FOR_MISSING(why)                                                                   \
    do {                                                                                        \
        const std::string missingWhy_ = (why);                                                  \
        if (::rtv::test::underCi())                                                             \
            GTEST_FAIL() << missingWhy_ << " (a missing tool or program is a failure under CI)"; \
        else                                                                                    \
            GTEST_SKIP() << missingWhy_;                                                        \
    } while (0)

// The same when `why` is not empty; nothing when it is.
#define RTV_SKIP_UNLESS_POSSIBLE(why)                  \
    do {                                               \
        const std::string possibleWhy_ = (why);        \
        if (!possibleWhy_.empty()) SKIP_FOR_MISSING(possibleWhy_); \
    } while (0)
