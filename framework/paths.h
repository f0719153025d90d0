#pragma once
// Per-user folders.

#include "framework/wdl_string.h"

namespace iplug {

// The user's application data folder: $XDG_DATA_HOME when absolute, else <home>/.local/share with home
// from $HOME or the password database, each only when absolute; empty when no absolute home is known. isSystem asks for
// the machine-wide folder (/usr/local/share).
void AppSupportPath(WDL_String& path, bool isSystem = false);

}  // namespace iplug
