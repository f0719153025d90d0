#pragma once
// Texts of the value readouts: a parameter's value in dB turned into what the editor shows.
// Pure functions, callable on any thread (the editor calls them on the UI thread).

#include <string>

namespace sorvoautomixer::plugin {

// "0.0 dB" within 0.05 of zero, else a sign ("+" above zero, the minus sign U+2212 below) and one decimal.
std::string formatSignedDb(double v);
// "%.1f dB".
std::string formatRangeDb(double v);
// "off" below 0.05, else "%.1f dB".
std::string formatRideDb(double v);

}  // namespace sorvoautomixer::plugin
