/*
 * Keeps a parameter's plain value in one atomic double and derives its normalized value, bool, int
 * and display text on request. SetNormalized and SetToDefault both end in Set, which passes the
 * number through Constrain before the store. Only the value is atomic: the Init calls set up the
 * name, range, flags and texts as ordinary fields, so they have to finish before another thread
 * uses the parameter.
 */
#pragma once
// One automatable parameter: plain value (atomic, shared by the audio and user-interface threads),
// range, linear shape, optional stepping, display texts and an optional display function.

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/wdl_string.h"

namespace iplug {

enum EParamUnit {
    kUnitPercentage,
    kUnitSeconds,
    kUnitMilliseconds,
    kUnitSamples,
    kUnitDB,
    kUnitLinearGain,
    kUnitPan,
    kUnitPhase,
    kUnitDegrees,
    kUnitMeters,
    kUnitRate,
    kUnitRatio,
    kUnitFrequency,
    kUnitOctaves,
    kUnitCents,
    kUnitAbsCents,
    kUnitSemitones,
    kUnitMIDINote,
    kUnitMIDICtrlNum,
    kUnitBPM,
    kUnitBeats,
    kUnitCustom
};
// Pins the numbering: adding or removing a unit above kUnitCustom stops the build here.
static_assert(kUnitCustom == 21);

class IParam {
public:
    enum EParamType { kTypeNone, kTypeBool, kTypeInt, kTypeEnum, kTypeDouble };
    // Each flag is one bit, so they combine with |: a stepped parameter that cannot be automated
    // carries 1 | 2 = 3.
    enum EFlags {
        kFlagsNone = 0,
        kFlagCannotAutomate = 1,
        kFlagStepped = 2,
        kFlagNegateDisplay = 4,
        kFlagSignDisplay = 8,
        kFlagMeta = 16
    };
    struct ShapeLinear {};
    using DisplayFunc = std::function<void(double value, WDL_String& text)>;

    IParam() = default;
    // The atomic member cannot be copied, so an owner that needs a growing list holds parameters
    // by pointer, as IPlugVST3 does with unique_ptr.
    IParam(const IParam&) = delete;
    IParam& operator=(const IParam&) = delete;

    void InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                    const char* label = "", int flags = 0, const char* group = "", ShapeLinear shape = ShapeLinear{},
                    EParamUnit unit = kUnitCustom, DisplayFunc displayFunc = nullptr);
    void InitBool(const char* name, bool defaultValue, const char* label = "", int flags = 0, const char* group = "",
                  const char* offText = "off", const char* onText = "on");
    void InitEnum(const char* name, int defaultValue, std::initializer_list<const char*> texts, const char* label = "",
                  int flags = 0, const char* group = "");

    // Plain value: stepped parameters snap to whole steps; every value is clamped to the range.
    double Value() const { return value_.load(std::memory_order_relaxed); }
    bool Bool() const { return Value() >= 0.5; }
    // The cast drops the fraction toward zero, so 2.9 reads as 2; values already snapped to whole
    // numbers come through unchanged.
    int Int() const { return static_cast<int>(Value()); }
    // Relaxed order is enough because no other data is published through this value; a reader sees
    // the old number or the new one, never a mix.
    void Set(double value) { value_.store(Constrain(value), std::memory_order_relaxed); }
    void SetNormalized(double normalized) { Set(FromNormalized(normalized)); }
    void SetToDefault() { Set(default_); }
    double GetNormalized() const { return ToNormalized(Value()); }

    double Constrain(double value) const;
    double ToNormalized(double plain) const;
    double FromNormalized(double normalized) const;

    void GetDisplay(WDL_String& text) const { GetDisplay(Value(), text); }
    void GetDisplay(double plain, WDL_String& text) const;
    // Parses a display text (or a plain number) into a plain value; false when nothing matched.
    bool StringToValue(const char* text, double& plain) const;

    const char* GetName() const { return name_.c_str(); }
    const char* GetLabel() const { return label_.c_str(); }
    const char* GetGroup() const { return group_.c_str(); }
    EParamType Type() const { return type_; }
    EParamUnit Unit() const { return unit_; }
    int GetFlags() const { return flags_; }
    bool GetStepped() const { return (flags_ & kFlagStepped) != 0; }
    bool GetCanAutomate() const { return (flags_ & kFlagCannotAutomate) == 0; }
    double GetMin() const { return min_; }
    double GetMax() const { return max_; }
    double GetRange() const { return max_ - min_; }
    double GetStep() const { return step_; }
    double GetDefault(bool normalized = false) const { return normalized ? ToNormalized(default_) : default_; }
    int NDisplayTexts() const { return static_cast<int>(texts_.size()); }
    const char* GetDisplayText(int index) const;
    bool HasDisplayFunc() const { return static_cast<bool>(displayFunc_); }

private:
    std::atomic<double> value_{0.0};
    EParamType type_ = kTypeNone;
    EParamUnit unit_ = kUnitCustom;
    std::string name_, label_, group_;
    std::vector<std::string> texts_;
    DisplayFunc displayFunc_;
    // Until an Init call runs, the range is 0 to 1 and the default 0.
    double min_ = 0.0, max_ = 1.0, step_ = 1.0, default_ = 0.0;
    int flags_ = 0;
    int displayPrecision_ = 1;
};

}  // namespace iplug
