// Speech-band side chain of a microphone: a 4th-order Butterworth band-pass (high-pass then low-pass,
// each two biquads) and four power envelopes kept per sample. Plain value type; allocates nothing.
#pragma once

#include <cmath>

namespace sorvoautomixer::automix {

struct SideChainSettings {
    double highPassHz = 150.0;
    double lowPassHz = 5000.0;
    double attackSeconds = 0.005;
    double releaseSeconds = 0.3;
    double fastSeconds = 0.002;
    double floorSeconds = 0.01;
    double voiceSeconds = 0.005;
};

struct SideChain {
    // One biquad in transposed direct form II.
    struct Section {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;

        inline double run(double x) noexcept {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    static constexpr int kSectionsPerPath = 4;

    // Sections 0..3 filter channel 0, sections 4..7 the second path (channel 1, or the sum of
    // channels 1..n-1). Per path: high-pass, high-pass, low-pass, low-pass.
    Section sections[2 * kSectionsPerPath];

    double kAttack = 1.0, kRelease = 1.0, kFast = 1.0, kFloor = 1.0, kVoice = 1.0;

    double fastPower = 0.0;
    double levelPower = 0.0;   // speech level: attack/release envelope of fastPower
    double floorPower = 0.0;   // input of the room-tone tracker
    double voicePower = 0.0;   // fast voice envelope

    // Designs the filters (corners limited to 0.49 x rate), sets the envelope coefficients and
    // clears all state.
    void prepare(double sampleRate, const SideChainSettings& settings);

    // Clears the eight filter states and the four envelopes; keeps the design.
    void reset() noexcept;

    // Sample t of a block of `channels` channels.
    template <typename Sample>
    inline void process(const Sample* const* inputs, int channels, int t) noexcept {
        double p = 0.0;
        if (channels > 0) {
            double y0 = static_cast<double>(inputs[0][t]);
            for (int i = 0; i < kSectionsPerPath; ++i) y0 = sections[i].run(y0);
            double s = y0 * y0;
            if (channels > 1) {
                double x1 = static_cast<double>(inputs[1][t]);
                for (int c = 2; c < channels; ++c) x1 += static_cast<double>(inputs[c][t]);
                for (int i = kSectionsPerPath; i < 2 * kSectionsPerPath; ++i) x1 = sections[i].run(x1);
                s += x1 * x1;
            }
            p = s / channels;
        }
        fastPower += (p - fastPower) * kFast;
        levelPower += (fastPower - levelPower) * (fastPower > levelPower ? kAttack : kRelease);
        floorPower += (p - floorPower) * kFloor;
        voicePower += (p - voicePower) * kVoice;
    }
};

}  // namespace sorvoautomixer::automix
