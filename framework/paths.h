#pragma once
// Per-user folders.

#include "framework/wdl_string.h"

namespace iplug {

// The user's application data folder: $XDG_DATA_HOME, else $HOME/.local/share; empty when neither is
// known. isSystem asks for the machine-wide folder (/usr/local/share).
void AppSupportPath(WDL_String& path, bool isSystem = false);

}  // namespace iplug
