#include "framework/paths.h"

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
  const char* home = std::getenv("HOME");
  if (home && home[0]) {
    path.Set(home);
    path.Append("/.local/share");
    return;
  }
  path.Set("");
}

}  // namespace iplug
