#pragma once
// Stands in for open(2) in one test program (include it from exactly one file of the program), so that a
// test can act at the very moment the code under test creates a file: for example plant a link or another
// writer's file at the name just drawn, the way a racing process would. The real open runs afterwards.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace openhook {

// Called with the path and flags of every open that creates a file (O_CREAT), before the real open.
inline std::function<void(const std::string& path, int flags)> beforeCreate;
// Called with the path and flags of every open, before the real open.
inline std::function<void(const std::string& path, int flags)> beforeOpen;
// Asked after beforeCreate: a non-zero errno makes that open fail with it (a folder nobody may write into,
// which permission bits cannot show to root).
inline std::function<int(const std::string& path, int flags)> failCreate;
// Asked before every open: a non-zero errno makes that open fail with it (a file its user may not read,
// which permission bits cannot show to root).
inline std::function<int(const std::string& path, int flags)> failOpen;

inline thread_local bool inHook = false;

}  // namespace openhook

extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    using Open = int (*)(const char*, int, ...);
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    if (openhook::beforeOpen && !openhook::inHook) {
        openhook::inHook = true;
        openhook::beforeOpen(path, flags);
        openhook::inHook = false;
    }
    if ((flags & O_CREAT) && openhook::beforeCreate && !openhook::inHook) {
        openhook::inHook = true;
        openhook::beforeCreate(path, flags);
        openhook::inHook = false;
    }
    if (openhook::failOpen) {
        if (const int error = openhook::failOpen(path, flags)) {
            errno = error;
            return -1;
        }
    }
    if ((flags & O_CREAT) && openhook::failCreate) {
        if (const int error = openhook::failCreate(path, flags)) {
            errno = error;
            return -1;
        }
    }
    return real(path, flags, mode);
}
