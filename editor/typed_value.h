#pragma once
// Values typed into the editor's text entries: reading a number out of what the user typed, and sending
// it to a parameter as one host gesture. UI thread only (sendTypedValue talks to the host).

#include <optional>
#include <string_view>

namespace iplug::igraphics {
class IControl;
}

namespace sorvolith::controls {

// The first number of text (after blanks and an optional sign: '+', '-' or U+2212; a ',' works as the
// decimal point; units or anything else may follow), clamped to min..max. None when no number is there.
std::optional<double> parseTypedValue(std::string_view text, double min, double max);

namespace typed_value {

// Parses text for the plug-in's parameter paramIdx and sends it to the host as begin, value, end; every
// control of that parameter then shows the value the parameter took. False (nothing sent) for a negative
// index, a null text, an unknown parameter or a text without a number.
bool sendTypedValue(iplug::igraphics::IControl& control, int paramIdx, const char* text);

}  // namespace typed_value
}  // namespace sorvolith::controls
