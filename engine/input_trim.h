// Input trim: a gain in dB applied in place, approached per sample with a 10 ms one-pole after every
// change; once settled the block is multiplied by a constant, or left untouched at unity.
// Plain value type; allocates nothing.
#pragma once

#include <cmath>

namespace sorvoautomixer::dsp {

struct InputTrim {
    static constexpr double kSmoothingSeconds = 0.01;
    static constexpr double kDefaultCoef = 0.002081164700700744;  // 10 ms at 48 kHz

    double coef = 1.0;     // per-sample smoothing coefficient; set by the owner at every reset
    double current = 1.0;  // the gain applied now
    double target = 1.0;
    double lastDb = 0.0;  // the dB value target was computed from

    // The smoothing coefficient for a sample rate (the 48 kHz value when the rate is not positive).
    static double coefficientFor(double sampleRate) noexcept {
        return sampleRate > 0.0 ? 1.0 - std::exp(-1.0 / (kSmoothingSeconds * sampleRate)) : kDefaultCoef;
    }

    template <typename Sample>
    void process(Sample* const* channels, int channelCount, int frames, double dB) noexcept {
        if (!(dB == lastDb)) {
            lastDb = dB;
            target = std::pow(10.0, dB / 20.0);
        }
        if (target != current) {
            // A gain poisoned by a non-finite value restarts from the target instead of staying non-finite.
            if (!std::isfinite(current)) current = target;
            for (int i = 0; i < frames; ++i) {
                current += (target - current) * coef;
                if (std::fabs(target - current) < target * 1e-9) current = target;
                for (int c = 0; c < channelCount; ++c) channels[c][i] = static_cast<Sample>(channels[c][i] * current);
            }
        } else if (current != 1.0) {
            for (int c = 0; c < channelCount; ++c) {
                Sample* x = channels[c];
                for (int i = 0; i < frames; ++i) x[i] = static_cast<Sample>(x[i] * current);
            }
        }
    }
};

}  // namespace sorvoautomixer::dsp
