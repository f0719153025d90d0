// Makes this process's file system look like one without renameat2's flags and without hard links (some
// FUSE and network file systems): renameat2 with flags fails with EINVAL and link with EPERM, as those file
// systems answer. Switched per call by the environment variable SORVO_SHIM, a comma-separated list of
// "renameat2", "link" and "rename" (rename then fails with EIO too); unset, everything passes through.
// Built as a shared library: linked into a test program, or preloaded (LD_PRELOAD) into a host.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

bool shimmed(const char* call) {
    const char* list = getenv("SORVO_SHIM");
    if (!list) return false;
    const size_t n = strlen(call);
    for (const char* p = list; (p = strstr(p, call)) != nullptr; p += n) {
        const bool starts = p == list || p[-1] == ',';
        const bool ends = p[n] == '\0' || p[n] == ',';
        if (starts && ends) return true;
    }
    return false;
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
    if (flags != 0 && shimmed("renameat2")) {
        errno = EINVAL;
        return -1;
    }
    using Fn = int (*)(int, const char*, int, const char*, unsigned int);
    static const Fn fn = real<Fn>("renameat2");
    return fn(olddirfd, oldpath, newdirfd, newpath, flags);
}

extern "C" int link(const char* oldpath, const char* newpath) {
    if (shimmed("link")) {
        errno = EPERM;
        return -1;
    }
    using Fn = int (*)(const char*, const char*);
    static const Fn fn = real<Fn>("link");
    return fn(oldpath, newpath);
}

extern "C" int rename(const char* oldpath, const char* newpath) {
    if (shimmed("rename")) {
        errno = EIO;
        return -1;
    }
    using Fn = int (*)(const char*, const char*);
    static const Fn fn = real<Fn>("rename");
    return fn(oldpath, newpath);
}
