// dlopen and friends over LoadLibrary, for the Windows build of the tests.
#pragma once

#define RTLD_NOW 2
#define RTLD_LOCAL 0
#define RTLD_NOLOAD 4

#ifdef __cplusplus
extern "C" {
#endif
void* dlopen(const char* path, int flags);
void* dlsym(void* handle, const char* name);
int dlclose(void* handle);
#ifdef __cplusplus
}
#endif
