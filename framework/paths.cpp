#include "framework/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace iplug {

void AppSupportPath(WDL_String& path, bool isSystem) {
    if (isSystem) {
        path.Set("/usr/local/share");
        return;
    }
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {  // relative values are invalid by the XDG rules
        path.Set(xdg);
        return;
    }
    // Only an absolute home counts: a relative one would put files wherever the host happens to run.
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        // No usable HOME (some hosts start plug-in scanners with a bare environment): the account's home folder.
        home = nullptr;
        static thread_local char buffer[4096];
        struct passwd entry {};
        struct passwd* result = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir &&
            result->pw_dir[0] == '/')
            home = result->pw_dir;
    }
    if (home) {
        path.Set(home);
        path.Append("/.local/share");
        return;
    }
    path.Set("");
}

}  // namespace iplug
