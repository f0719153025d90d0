/*
 * Measures audio per channel and passes the results to another thread. ProcessBlock gathers sums
 * and peaks until a window is full, turns them into a smoothed level and a held peak, and pushes
 * one packet; TransmitData pops packets and forwards them to a delegate. The two sides meet in the
 * queue and its two counters, while the running channel values belong to the audio thread.
 */
#pragma once
// Meter values from the audio thread to the editor: per channel an averaged level (RMS or peak over a
// window, smoothed with attack and decay) and a held peak, one packet per window, through a lock-free
// single-producer, single-consumer queue. Values are linear amplitudes; below the minimum they read 0.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace iplug {

// The default 64 divides 2^32, so head % QUEUE_SIZE stays continuous when the 32-bit counters
// wrap; keep other sizes to powers of two for the same reason.
template <int MAXNC = 1, int QUEUE_SIZE = 64>
class IPeakAvgSender {
public:
    static constexpr int kUpdateMessage = 0;

    struct Data {
        int32_t ctrlTag = -1;
        int32_t nChans = MAXNC;
        int32_t chanOffset = 0;
        float vals[MAXNC] = {};
        float peaks[MAXNC] = {};
    };

    explicit IPeakAvgSender(double minThresholdDb = -90.0, bool rmsMode = true, float windowSizeMs = 5.0f,
                            float attackTimeMs = 1.0f, float decayTimeMs = 100.0f, float peakHoldTimeMs = 500.0f)
        : minLinear_(std::pow(10.0, minThresholdDb / 20.0)),
          rmsMode_(rmsMode),
          windowMs_(windowSizeMs),
          attackMs_(attackTimeMs),
          decayMs_(decayTimeMs),
          holdMs_(peakHoldTimeMs) {}

    // Set-up thread, while no block is processed: converts the times to samples and clears the running values.
    void Reset(double sampleRate) {
        const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
        // 5 ms at 48000 Hz gives 240 samples. The floor of 1 matters for the coefficients: a
        // window of 0 would make a timed one 0, and the envelope would never move.
        windowSamples_ = std::max(1, static_cast<int>(std::lround(windowMs_ * 0.001 * rate)));
        const double window = windowSamples_;
        // The envelope moves once per window, so the coefficients are per window: with 240 samples
        // at 48000 Hz, a 1 ms attack gives 1 - exp(-5), about 0.993, and a 100 ms decay about
        // 0.049.
        attackCoef_ = coefficient(window, attackMs_ * 0.001 * rate);
        decayCoef_ = coefficient(window, decayMs_ * 0.001 * rate);
        holdSamples_ = static_cast<int>(std::lround(holdMs_ * 0.001 * rate));
        count_ = 0;
        for (auto& c : channels_) c = Channel{};
    }

    // Audio thread. Never allocates or blocks; a full queue drops the packet.
    void ProcessBlock(const double* const* inputs, int nFrames, int ctrlTag, int nChans = MAXNC, int chanOffset = 0) {
        if (!inputs || nFrames <= 0) return;
        const int chans = std::max(0, std::min(nChans, MAXNC));
        for (int i = 0; i < nFrames; ++i) {
            for (int c = 0; c < chans; ++c) {
                const double* in = inputs[c + chanOffset];
                const double x = in ? std::fabs(in[i]) : 0.0;
                Channel& ch = channels_[static_cast<size_t>(c)];
                // An infinity would spoil the envelope for good, since each value is built on the
                // last. Skipped samples still count towards the window.
                if (std::isfinite(x)) {
                    ch.sum += rmsMode_ ? x * x : 0.0;
                    ch.windowPeak = std::max(ch.windowPeak, x);
                }
            }
            // The count carries over between blocks, so one window may span several of them.
            if (++count_ < windowSamples_) continue;
            Data data;
            data.ctrlTag = ctrlTag;
            data.nChans = chans;
            data.chanOffset = chanOffset;
            for (int c = 0; c < chans; ++c) {
                Channel& ch = channels_[static_cast<size_t>(c)];
                const double level = rmsMode_ ? std::sqrt(ch.sum / count_) : ch.windowPeak;
                ch.envelope += (level - ch.envelope) * (level > ch.envelope ? attackCoef_ : decayCoef_);
                // A peak that matches or beats the held one restarts the hold. With 500 ms at
                // 48000 Hz, 24000 samples go down by 240 a window, so the peak stands for 100
                // quieter windows before it falls.
                if (ch.windowPeak >= ch.heldPeak) {
                    ch.heldPeak = ch.windowPeak;
                    ch.holdLeft = holdSamples_;
                } else if (ch.holdLeft > 0) {
                    ch.holdLeft -= count_;
                } else {
                    ch.heldPeak += (ch.windowPeak - ch.heldPeak) * decayCoef_;
                }
                data.vals[c] = static_cast<float>(ch.envelope >= minLinear_ ? ch.envelope : 0.0);
                data.peaks[c] = static_cast<float>(ch.heldPeak >= minLinear_ ? ch.heldPeak : 0.0);
                ch.sum = 0.0;
                ch.windowPeak = 0.0;
            }
            count_ = 0;
            push(data);
        }
    }

    // Consumer side (user-interface thread): oldest first.
    bool Pop(Data& data) {
        const uint32_t tail = tail_.load(std::memory_order_relaxed);
        // Acquire pairs with the release in push, so the packet's contents are visible before they
        // are copied.
        if (tail == head_.load(std::memory_order_acquire)) return false;
        data = queue_[tail % QUEUE_SIZE];
        // Stored after the copy, because this hands the slot back to the producer.
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Hands every queued packet to delegate.SendControlMsgFromDelegate(tag, kUpdateMessage, size, data).
    template <class Delegate>
    void TransmitData(Delegate& delegate) {
        Data data;
        while (Pop(data))
            delegate.SendControlMsgFromDelegate(data.ctrlTag, kUpdateMessage, static_cast<int>(sizeof(Data)), &data);
    }

    int WindowSamples() const { return windowSamples_; }

private:
    struct Channel {
        double sum = 0.0, windowPeak = 0.0, envelope = 0.0, heldPeak = 0.0;
        int holdLeft = 0;
    };
    // A time of zero or less gives 1, so the value jumps to its target at once.
    static double coefficient(double window, double timeSamples) {
        return timeSamples > 0.0 ? 1.0 - std::exp(-window / timeSamples) : 1.0;
    }
    void push(const Data& data) {
        const uint32_t head = head_.load(std::memory_order_relaxed);
        // Unsigned subtraction counts the queued packets even across a wrap: head 2 and tail
        // 4294967294 give 4.
        if (head - tail_.load(std::memory_order_acquire) >= static_cast<uint32_t>(QUEUE_SIZE)) return;
        queue_[head % QUEUE_SIZE] = data;
        head_.store(head + 1, std::memory_order_release);
    }

    double minLinear_;
    bool rmsMode_;
    float windowMs_, attackMs_, decayMs_, holdMs_;
    int windowSamples_ = 240;
    double attackCoef_ = 1.0, decayCoef_ = 1.0;
    int holdSamples_ = 0;
    int count_ = 0;
    std::array<Channel, MAXNC> channels_{};
    std::array<Data, QUEUE_SIZE> queue_{};
    std::atomic<uint32_t> head_{0}, tail_{0};
};

}  // namespace iplug
