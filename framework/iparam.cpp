/*
 * Sets up a parameter's range, step and texts, and converts its value between plain, normalized
 * and displayed forms. The Init methods fill the fields, then pass the default through Constrain,
 * which also guards both normalized conversions, the display and typed numbers. Enums and bools
 * are stepped values from zero whose texts are indexed by value.
 */
#include "framework/iparam.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace iplug {

namespace {
// Counts the decimals needed to show a step by multiplying by ten until it is whole within 1e-9,
// stopping at six: 0.25 becomes 2.5, then 25, giving 2.
int precisionForStep(double step) {
    int digits = 0;
    double scaled = std::fabs(step);
    while (digits < 6 && scaled > 0.0 && std::fabs(scaled - std::round(scaled)) > 1e-9) {
        scaled *= 10.0;
        ++digits;
    }
    return digits;
}
}  // namespace

void IParam::InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                        const char* label, int flags, const char* group, ShapeLinear, EParamUnit unit,
                        DisplayFunc displayFunc) {
    type_ = kTypeDouble;
    name_ = name ? name : "";
    label_ = label ? label : "";
    group_ = group ? group : "";
    min_ = std::min(minValue, maxValue);
    max_ = std::max(minValue, maxValue);
    step_ = step > 0.0 ? step : 0.001;
    flags_ = flags;
    unit_ = unit;
    displayFunc_ = std::move(displayFunc);
    displayPrecision_ = precisionForStep(step_);
    texts_.clear();
    // Must follow the range, step and flags, since Constrain reads them.
    default_ = Constrain(defaultValue);
    SetToDefault();
}

void IParam::InitBool(const char* name, bool defaultValue, const char* label, int flags, const char* group,
                      const char* offText, const char* onText) {
    InitEnum(name, defaultValue ? 1 : 0, {offText, onText}, label, flags, group);
    // InitEnum has set kTypeEnum, so the type is overwritten afterwards.
    type_ = kTypeBool;
}

void IParam::InitEnum(const char* name, int defaultValue, std::initializer_list<const char*> texts, const char* label,
                      int flags, const char* group) {
    type_ = kTypeEnum;
    name_ = name ? name : "";
    label_ = label ? label : "";
    group_ = group ? group : "";
    texts_.clear();
    for (const char* text : texts) texts_.emplace_back(text ? text : "");
    min_ = 0.0;
    // An empty list gives the range 0..0 rather than a negative maximum.
    max_ = std::max(0.0, static_cast<double>(texts_.size()) - 1.0);
    step_ = 1.0;
    flags_ = flags | kFlagStepped;
    unit_ = kUnitCustom;
    displayFunc_ = nullptr;
    displayPrecision_ = 0;
    default_ = Constrain(defaultValue);
    SetToDefault();
}

double IParam::Constrain(double value) const {
    if (std::isnan(value)) return Value();  // a NaN never reaches the audio path
    // Snaps to multiples of the step counted from zero, not from min_. Clamping comes last, so a
    // bound off that grid can still be returned.
    if (GetStepped() && step_ > 0.0) value = std::round(value / step_) * step_;
    return std::clamp(value, min_, max_);
}

double IParam::ToNormalized(double plain) const {
    const double range = max_ - min_;
    // A zero-width range would divide by zero below.
    if (!(range > 0.0)) return 0.0;
    return std::clamp((Constrain(plain) - min_) / range, 0.0, 1.0);
}

double IParam::FromNormalized(double normalized) const {
    if (std::isnan(normalized)) return Value();
    // With four texts the range is 0..3, so 0.5 gives 1.5, which snaps to 2.
    return Constrain(min_ + std::clamp(normalized, 0.0, 1.0) * (max_ - min_));
}

const char* IParam::GetDisplayText(int index) const {
    if (index < 0 || index >= NDisplayTexts()) return "";
    return texts_[static_cast<size_t>(index)].c_str();
}

void IParam::GetDisplay(double plain, WDL_String& text) const {
    plain = Constrain(plain);
    if (displayFunc_) {
        displayFunc_(plain, text);
        return;
    }
    if (!texts_.empty()) {
        text.Set(GetDisplayText(static_cast<int>(std::lround(plain - min_))));
        return;
    }
    text.SetFormatted(64, "%.*f", displayPrecision_, plain);
}

bool IParam::StringToValue(const char* text, double& plain) const {
    if (!text) return false;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    // Texts are tried before numbers, ignoring case; among duplicates the first wins.
    for (int i = 0; i < NDisplayTexts(); ++i) {
        if (strcasecmp(text, texts_[static_cast<size_t>(i)].c_str()) == 0) {
            plain = min_ + i;
            return true;
        }
    }
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    // Trailing characters are accepted, so "12 dB" reads as 12, but "inf" and "nan" are refused.
    // On failure plain stays untouched.
    if (end == text || !std::isfinite(parsed)) return false;
    plain = Constrain(parsed);
    return true;
}

}  // namespace iplug
