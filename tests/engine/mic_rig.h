// Test rig for the microphone channel: several Mics of one process, each with its own slot and engine
// reader (set up the way the plug-in sets them up), fed block by block from prepared signals, with a
// trace of what each Mic decided after every block.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/group_table.h"
#include "engine/mic.h"

namespace mictest {

using sorvoautomixer::automix::GroupTable;
using sorvoautomixer::automix::GroupView;
using sorvoautomixer::automix::Mic;
using sorvoautomixer::automix::MicReport;
using sorvoautomixer::automix::MicTiming;

// A project id no other test of this program uses, so leftovers of earlier tests never join a group.
inline std::uint64_t freshProjectId() {
    static std::uint64_t next = 0x51D0'0000'0000ull;
    return ++next;
}

// What one Mic showed after one block.
struct Point {
    double time = 0.0;  // seconds at the end of the block
    float gainDb = 0.0f;
    double linearGain = 1.0;
    GroupView view;
    MicReport report;
    std::uint64_t floorToken = 0;
    float gateAmount = 0.0f;
    float feedback = 0.0f;
    float rideContributionDb = 0.0f;
    float rideOutputDb = 0.0f;
    double silenceTimer = 0.0;
    bool voiceGate = false;
    float inputFloorDb = 0.0f;
};

class Rig {
public:
    struct Channel {
        std::unique_ptr<Mic> mic;
        GroupTable::Reader reader;
        int slot = -1;
        std::vector<std::vector<double>> input;   // per audio channel
        std::vector<std::vector<double>> output;  // filled by run()
        std::vector<Point> trace;
    };

    // `count` Mics prepared at `rate`, all in group 0 of one fresh project.
    Rig(double rate, int count, const MicTiming& timing = {}) : rate_(rate), projectId_(freshProjectId()) {
        for (int i = 0; i < count; ++i) add(timing);
    }

    ~Rig() {
        for (Channel& c : channels_) GroupTable::instance().releaseSlot(c.slot);
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    Channel& add(const MicTiming& timing = {}) {
        Channel c;
        c.slot = GroupTable::instance().claimSlot();
        if (c.slot < 0) throw std::runtime_error("no free group-table slot for the test");
        c.mic = std::make_unique<Mic>();
        c.mic->prepare(rate_, c.slot, timing);
        c.mic->projectId = projectId_;
        c.reader.table = &GroupTable::instance();
        c.reader.staleLimit = static_cast<std::uint64_t>(0.1 / c.mic->hopLength + 0.5);
        channels_.push_back(std::move(c));
        return channels_.back();
    }

    double rate() const { return rate_; }
    std::uint64_t projectId() const { return projectId_; }
    int size() const { return static_cast<int>(channels_.size()); }
    Channel& operator[](int i) { return channels_[static_cast<std::size_t>(i)]; }
    Mic& mic(int i) { return *channels_[static_cast<std::size_t>(i)].mic; }

    // Mono input of Mic i (replaces what was there).
    void setInput(int i, std::vector<double> mono) { (*this)[i].input = {std::move(mono)}; }
    void setInput(int i, std::vector<std::vector<double>> channels) { (*this)[i].input = std::move(channels); }

    std::size_t length() const {
        std::size_t n = 0;
        for (const Channel& c : channels_)
            for (const auto& x : c.input) n = std::max(n, x.size());
        return n;
    }

    // Runs every Mic over its input in blocks of `block` frames, Mic after Mic within each block (as
    // instances sharing one audio thread). `beforeBlock(frame)` may change settings between blocks.
    // Inputs shorter than the longest are padded with silence.
    void run(int block, const std::function<void(std::size_t frame)>& beforeBlock = {}) {
        const std::size_t total = length();
        std::vector<std::vector<double>> buffers;
        std::vector<double*> pointers;
        for (Channel& c : channels_) {
            c.output.assign(c.input.size(), std::vector<double>(total, 0.0));
            c.trace.clear();
            c.trace.reserve(total / static_cast<std::size_t>(block) + 1);
        }
        for (std::size_t at = 0; at < total; at += static_cast<std::size_t>(block)) {
            const int frames = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), total - at));
            if (beforeBlock) beforeBlock(at);
            for (Channel& c : channels_) {
                const int n = static_cast<int>(c.input.size());
                buffers.resize(static_cast<std::size_t>(n));
                pointers.resize(static_cast<std::size_t>(n));
                for (int ch = 0; ch < n; ++ch) {
                    auto& b = buffers[static_cast<std::size_t>(ch)];
                    b.assign(static_cast<std::size_t>(frames), 0.0);
                    const auto& src = c.input[static_cast<std::size_t>(ch)];
                    for (int t = 0; t < frames; ++t)
                        if (at + static_cast<std::size_t>(t) < src.size())
                            b[static_cast<std::size_t>(t)] = src[at + static_cast<std::size_t>(t)];
                    pointers[static_cast<std::size_t>(ch)] = b.data();
                }
                c.mic->process(pointers.data(), pointers.data(), n, frames, c.reader);
                for (int ch = 0; ch < n; ++ch)
                    std::copy(buffers[static_cast<std::size_t>(ch)].begin(),
                              buffers[static_cast<std::size_t>(ch)].end(),
                              c.output[static_cast<std::size_t>(ch)].begin() + static_cast<std::ptrdiff_t>(at));
                const Mic& m = *c.mic;
                Point p;
                p.time = static_cast<double>(at + static_cast<std::size_t>(frames)) / rate_;
                p.gainDb = m.gainDb;
                p.linearGain = m.linearGain;
                p.view = m.lastView;
                p.report = m.report;
                p.floorToken = m.floorToken;
                p.gateAmount = m.gateAmount;
                p.feedback = m.feedback;
                p.rideContributionDb = m.rideContributionDb;
                p.rideOutputDb = m.rideOutputDb;
                p.silenceTimer = m.silenceTimer;
                p.voiceGate = m.voiceGate;
                p.inputFloorDb = m.inputRoomTone.floor;
                c.trace.push_back(p);
            }
        }
    }

    // The last trace point at or before time t (the first one when t is earlier).
    const Point& at(int i, double t) {
        const auto& trace = (*this)[i].trace;
        auto it = std::upper_bound(trace.begin(), trace.end(), t, [](double v, const Point& p) { return v < p.time; });
        return it == trace.begin() ? trace.front() : *(it - 1);
    }

    // Trace points of Mic i within [from, to).
    std::vector<Point> window(int i, double from, double to) {
        std::vector<Point> out;
        for (const Point& p : (*this)[i].trace)
            if (p.time >= from && p.time < to) out.push_back(p);
        return out;
    }

    // Output power over input power of Mic i within [from, to) seconds, in dB (all channels).
    double outputGainDb(int i, double from, double to) {
        const Channel& c = (*this)[i];
        const auto a = static_cast<std::size_t>(std::max(0.0, from * rate_));
        double in = 0.0, out = 0.0;
        for (std::size_t ch = 0; ch < c.input.size(); ++ch) {
            const auto b = std::min(static_cast<std::size_t>(to * rate_), c.input[ch].size());
            for (std::size_t t = a; t < b; ++t) {
                in += c.input[ch][t] * c.input[ch][t];
                out += c.output[ch][t] * c.output[ch][t];
            }
        }
        return 10.0 * std::log10(std::max(out, 1e-300) / std::max(in, 1e-300));
    }

    // The same over the blocks whose trace point satisfies pred.
    template <typename Pred>
    double outputGainDbWhere(int i, Pred pred) {
        const Channel& c = (*this)[i];
        double in = 0.0, out = 0.0;
        std::size_t begin = 0;
        for (const Point& p : c.trace) {
            const auto end = static_cast<std::size_t>(std::llround(p.time * rate_));
            if (pred(p)) {
                for (std::size_t ch = 0; ch < c.input.size(); ++ch) {
                    for (std::size_t t = begin; t < std::min(end, c.input[ch].size()); ++t) {
                        in += c.input[ch][t] * c.input[ch][t];
                        out += c.output[ch][t] * c.output[ch][t];
                    }
                }
            }
            begin = end;
        }
        return 10.0 * std::log10(std::max(out, 1e-300) / std::max(in, 1e-300));
    }

private:
    double rate_;
    std::uint64_t projectId_;
    std::vector<Channel> channels_;
};

// Median of a value over trace points.
inline double median(std::vector<double> v) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
inline double medianOf(const std::vector<Point>& points, F value) {
    std::vector<double> v;
    for (const Point& p : points) v.push_back(static_cast<double>(value(p)));
    return median(v);
}

// Time of the first trace point of Mic i at or after `from` that satisfies pred; -1 when none.
template <typename Pred>
inline double firstTime(Rig& rig, int i, double from, Pred pred) {
    for (const Point& p : rig[i].trace)
        if (p.time >= from && pred(p)) return p.time;
    return -1.0;
}

}  // namespace mictest
