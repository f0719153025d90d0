#pragma once
// The accent colours of the editor, by index: five fixed colours and "DAW color", which takes the
// track's colour (its own row is the fallback when the track has none).

#include <array>

namespace sorvoautomixer::plugin {

struct AccentColour {
    const char* name;
    int r, g, b;
};

inline constexpr int kDawColourAccent = 5;

inline constexpr std::array<AccentColour, 6> kAccents{{
    {"Green", 21, 232, 121},
    {"Red", 233, 21, 90},
    {"Orange", 255, 122, 0},
    {"Blue", 0, 184, 255},
    {"Purple", 134, 0, 255},
    {"DAW color", 21, 232, 121},
}};

}  // namespace sorvoautomixer::plugin
