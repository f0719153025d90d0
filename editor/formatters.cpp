/*
 * Turns dB values into short readout texts, printing into fixed local buffers that are copied into
 * the returned string.
 */
#include "editor/formatters.h"

#include <cmath>
#include <cstdio>

namespace sorvoautomixer::plugin {

std::string formatSignedDb(double v) {
    char text[32];
    // Catches what would round to a signed zero: -0.04 gives "0.0 dB" without a minus sign.
    if (std::fabs(v) < 0.05) {
        std::snprintf(text, sizeof(text), "0.0%s", " dB");
    } else {
        std::snprintf(text, sizeof(text), "%s%.1f%s", v > 0.0 ? "+" : "\u2212", std::fabs(v), " dB");
    }
    return text;
}

std::string formatRangeDb(double v) {
    char text[24];
    std::snprintf(text, sizeof(text), "%.1f dB", v);
    return text;
}

std::string formatRideDb(double v) {
    if (v < 0.05) return "off";
    char text[24];
    std::snprintf(text, sizeof(text), "%.1f dB", v);
    return text;
}

}  // namespace sorvoautomixer::plugin
