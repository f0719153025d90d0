/*
 * Reads a number from typed text and sends it to a parameter. The parser works on the characters
 * alone, so the locale's decimal sign plays no part; the sender takes the range from the
 * parameter, wraps the value in one host gesture and then refreshes the controls bound to it.
 */
#include "editor/typed_value.h"

#include "framework/icontrol.h"
#include "framework/igraphics.h"
#include "framework/iparam.h"
#include "framework/iplug_vst3.h"

namespace sorvolith::controls {

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace

std::optional<double> parseTypedValue(std::string_view text, double min, double max) {
    size_t i = 0;
    const size_t n = text.size();
    auto skipBlanks = [&] {
        while (i < n && isBlank(text[i])) ++i;
    };

    skipBlanks();
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    } else if (text.substr(i, 3) == "\xE2\x88\x92") {  // U+2212, the minus sign the formatters write
        negative = true;
        i += 3;
    }
    if (i >= n) return std::nullopt;
    // Blanks may also stand between sign and digits: "- 6" reads as -6.
    skipBlanks();

    double value = 0.0;
    bool haveDigits = false;
    while (i < n && isDigit(text[i])) {
        // Summed as a double, so a very long run of digits grows towards infinity instead of
        // wrapping, and the clamp below brings it back into range.
        value = value * 10.0 + (text[i] - '0');
        haveDigits = true;
        ++i;
    }
    // A separator counts only with a digit after it: "5." reads as 5, ".5" as 0.5 and "1,234" as
    // 1.234.
    if (i + 1 < n && (text[i] == '.' || text[i] == ',') && isDigit(text[i + 1])) {
        ++i;
        double weight = 0.1;
        while (i < n && isDigit(text[i])) {
            value += weight * (text[i] - '0');
            weight *= 0.1;
            haveDigits = true;
            ++i;
        }
    }
    if (!haveDigits) return std::nullopt;

    if (negative) value = -value;
    // Out-of-range input is limited, not refused: -100 in a range of -60 to 12 gives -60.
    if (value < min) value = min;
    if (value > max) value = max;
    return value;
}

namespace typed_value {

bool sendTypedValue(iplug::igraphics::IControl& control, int paramIdx, const char* text) {
    if (paramIdx < 0 || text == nullptr) return false;
    iplug::IPlugVST3* delegate = control.GetDelegate();
    if (delegate == nullptr) return false;
    iplug::IParam* param = delegate->GetParam(paramIdx);
    if (param == nullptr) return false;
    // Parsed before the gesture begins, so text without a number leaves the host untouched.
    const std::optional<double> value = parseTypedValue(text, param->GetMin(), param->GetMax());
    if (!value) return false;

    // ToNormalized snaps a stepped parameter to its step (halves away from zero), clamps and maps.
    delegate->BeginInformHostOfParamChangeFromUI(paramIdx);
    delegate->SendParameterValueFromUI(paramIdx, param->ToNormalized(*value));
    delegate->EndInformHostOfParamChangeFromUI(paramIdx);

    // Read back from the parameter, not taken from the typed number, so the controls show the
    // value after any stepping.
    const double shown = param->ToNormalized(param->Value());
    if (iplug::igraphics::IGraphics* ui = control.GetUI()) {
        ui->ForControlWithParam(paramIdx, [shown](iplug::igraphics::IControl& c) {
            c.SetValue(shown, 0);
            // False redraws without sending the value a second time.
            c.SetDirty(false, iplug::igraphics::kNoValIdx);
        });
    }
    return true;
}

}  // namespace typed_value
}  // namespace sorvolith::controls
