// One microphone's automix channel. On the audio thread it measures the microphone (side chain, two room
// tones, voice gate, howl detector, leveller) and multiplies the audio by a gain that ramps sample by
// sample. Once per control hop it publishes its report into its group-table slot, reads its group's
// reports and decides the gain for the next hop.
//
// Everything here is fixed-size; prepare() runs off the audio thread, process() and reset() allocate
// nothing and take no lock.
#pragma once

#include <cstdint>

#include "engine/feedback_detector.h"
#include "engine/group_table.h"
#include "engine/group_view.h"
#include "engine/level_meter.h"
#include "engine/leveller.h"
#include "engine/room_tone.h"
#include "engine/side_chain.h"

namespace sorvoautomixer::automix {

// Timing and option constants handed to Mic::prepare. The plug-in passes these defaults.
struct MicTiming {
    double hopSeconds = 0.001;            // control period
    double claimSeconds = 0.15;           // loudest with fast voice this long takes the floor
    double holdSeconds = 0.25;            // group without fast voice this long: hold mode
    double gainSmoothingSeconds = 0.005;  // per-hop smoothing of the gain in dB
    double feedbackReleaseSeconds = 1.0;  // howl amount falls from 1 to 0 in this time
    bool detectorEnabled = true;
    float gateKneeDb = 6.0f;        // gate amount 0..1 over this many dB below the reference
    double gateCloseSeconds = 0.3;  // the gate amount rises with this time constant, falls at once
    SideChainSettings sideChain;
    double floorWindowSeconds = 2.0;  // room-tone window, 8 sub-windows
    double floorWarmupSeconds = 0.05;
};

struct Mic : public Leveller {
    using Detector = sorvolith::dsp::NarrowbandFeedbackDetector<2048>;

    // Set by the plug-in before every process() call.
    float rangeDb = 10.0f;
    float rideDb = 0.0f;
    float targetDb = -20.0f;
    float voiceFloorDb = -50.0f;
    bool autoNoiseFloor = false;
    std::uint64_t settingsVersion = 0;
    float weightDb = 0.0f;
    bool priority = false;
    bool active = true;  // false while bypassed
    std::int32_t group = 0;
    std::uint64_t projectId = 0;

    MicTiming timing;
    SideChain sideChain;
    RoomTone sideChainRoomTone;  // side-chain floor: the report's floorDb
    RoomTone inputRoomTone;      // full-band input: floor + 6 dB is the automatic gate reference
    double hopEnergy = 0.0;      // sum of per-sample mean squares in the current hop
    double inputPower = 0.0;     // smoothed mean square of the input, per hop
    double energyCoef = 0.0;
    MicReport report;
    GroupView lastView;
    std::int32_t slot = 0;
    std::int32_t hop = 48;
    std::int32_t samplesIntoHop = 0;
    double hopLength = 0.001;
    double gainCoef = 0.0;
    double feedbackAttackCoef = 0.0;
    float gateAmount = 0.0f;  // how far the voice gate pulls a non-holder down, 0..1
    float gateRiseCoef = 0.0f;
    double linearGain = 1.0;  // applied to the current sample
    double linearStep = 0.0;  // added to linearGain after every sample
    double claimTimer = 0.0;
    double silenceTimer = 0.0;
    float gainDb = 0.0f;    // smoothed gain in dB
    float feedback = 0.0f;  // howl amount 0..1
    Detector detector;
    bool detectorEnabled = true;
    LevelMeter levellerMeter;
    LevelMeter voiceMeter;
    bool voiceGate = false;
    std::uint64_t floorToken = 0;
    std::uint64_t heartbeat = 0;

    // Coefficients are set by prepare(); a Mic is processed only after it.
    Mic() = default;

    // Sets the channel up for a sample rate and slot; then reset(). Not for the audio thread.
    void prepare(double sampleRate, int slot, const MicTiming& timing);

    // Clears all running state: gain back to unity, no floor token, heartbeat from 1 again.
    void reset() noexcept;

    // One block; inputs and outputs may be the same buffers. Instantiated for double samples and
    // GroupTable::Reader (the instance's engine reader, already pointed at the table).
    template <typename Sample, typename Reader>
    void process(const Sample* const* inputs, Sample* const* outputs, int channels, int frames,
                 Reader& reader) noexcept;

    // Control step, once per hop: publish, view the group, decide the gain of the next hop.
    template <typename Reader>
    void control(Reader& reader, int channels) noexcept;

private:
    static constexpr int kPiece = 64;  // samples measured per pass (stack buffers)

    template <int kChannels, bool kMean, typename Sample>
    void measureAndApply(const Sample* const* inputs, Sample* const* outputs, int channels, int at, int n, float* rms,
                         float* mean) noexcept;

    void setRideDisabled(bool disabled) noexcept;
};

extern template void Mic::process<double, GroupTable::Reader>(const double* const*, double* const*, int, int,
                                                              GroupTable::Reader&) noexcept;
extern template void Mic::control<GroupTable::Reader>(GroupTable::Reader&, int) noexcept;

}  // namespace sorvoautomixer::automix
