#pragma once
// Stands in for access(2) in one test program (include it from exactly one file of the program), so that
// a test run as root sees the answer any other user gets: write permission by the owner's write bit, which
// root's own access ignores. Other users get the real answer unchanged.

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int access(const char* path, int mode) {
    using Access = int (*)(const char*, int);
    static const auto real = reinterpret_cast<Access>(dlsym(RTLD_NEXT, "access"));
    if ((mode & W_OK) && ::geteuid() == 0) {
        struct stat st {};
        if (::stat(path, &st) != 0) return -1;
        if (!(st.st_mode & S_IWUSR)) {
            errno = EACCES;
            return -1;
        }
    }
    return real(path, mode);
}
