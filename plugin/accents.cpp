// The accent colour the editor draws its highlights with: a fixed colour, or the track's colour with its
// brightness brought into a range that reads well on the dark panel.

#include "plugin/accents.h"

#include <algorithm>

#include "plugin/sorvo_auto_mixer.h"

using namespace sorvoautomixer;
using iplug::igraphics::IColor;

// Index 5 follows the track's colour; other indexes pick a fixed row. One factor multiplies all
// three channels, which keeps their proportions unless a channel reaches the cap of 255.
IColor SorvoAutoMixer::resolvedAccent(int alpha) const {
    const int index = accentIndex.load();
    if (index == plugin::kDawColourAccent) {
        const plugin::AccentColour& fallback = plugin::kAccents[plugin::kDawColourAccent];
        int r = 0, g = 0, b = 0;
        if (!trackColour(r, g, b)) return IColor(alpha, fallback.r, fallback.g, fallback.b);
        const float luminance =
            (0.2126f * static_cast<float>(r) + 0.7152f * static_cast<float>(g)) + 0.0722f * static_cast<float>(b);
        // Returns before the divisions below can meet a luminance at or near zero.
        if (luminance < 1.0f) return IColor(alpha, fallback.r, fallback.g, fallback.b);  // black or nearly
        // Brings luminance into 47 to 200: grey 20 is multiplied by 2.35 to about 47, grey 100 is
        // unchanged, and white drops to about 200.
        const float scale = luminance < 47.0f ? 47.0f / luminance : luminance > 200.0f ? 200.0f / luminance : 1.0f;
        auto channel = [scale](int c) {
            const float scaled = std::min(255.0f, static_cast<float>(c) * scale);
            return scaled > 0.0f ? static_cast<int>(scaled) : 0;
        };
        return IColor(alpha, channel(r), channel(g), channel(b));
    }
    const plugin::AccentColour& row = plugin::kAccents[index >= 0 && index < 5 ? static_cast<size_t>(index) : 0];
    return IColor(alpha, row.r, row.g, row.b);
}

void SorvoAutoMixer::setAccentIndex(int index) {
    if (index < 0 || index > 5) index = 0;
    // exchange returns the previous index, so choosing the current one again does not raise the
    // change flag.
    if (accentIndex.exchange(index) != index) accentChanged.store(true);
}

void SorvoAutoMixer::pollDawColour() {
    if (accentIndex.load() != plugin::kDawColourAccent) return;
    int r = 0, g = 0, b = 0;
    // -1 cannot equal a packed colour of channels 0 to 255, so gaining or losing the track's
    // colour counts as a change.
    const int colour = trackColour(r, g, b) ? ((r << 16) | (g << 8) | b) : -1;
    if (colour == lastDawColour) return;
    lastDawColour = colour;
    accentChanged.store(true);
}
