// The few POSIX calls the tests use, for the Windows build of the tests
// (force-included there; tests/support/win32/posix_compat.cpp).
#pragma once

#include <sys/wait.h>

#ifdef __cplusplus
extern "C" {
#endif
// Replaces the final XXXXXX of `templ` and creates that folder.
char* mkdtemp(char* templ);
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
// Windows has no user ids; the tests that need root (loop devices, mounts)
// see an ordinary user and skip.
unsigned geteuid(void);
#ifdef __cplusplus
}
#endif
