/*
 * Decides when a window may draw from the timing of its own last frame, the last pace-setting
 * frame of any window, and who has waited longest. Slots register themselves by pointer, so the
 * pacer must outlive them. One mutex guards them all, because MayDraw() reads the other slots.
 */
#include "framework/frame_pacer.h"

#include <algorithm>

namespace iplug {

FramePacer& FramePacer::Shared() {
    static FramePacer pacer;
    return pacer;
}

FramePacer::Slot::Slot(FramePacer& pacer) : pacer_(pacer) {
    std::lock_guard lock(pacer_.mutex_);
    pacer_.slots_.push_back(this);
}

FramePacer::Slot::~Slot() {
    std::lock_guard lock(pacer_.mutex_);
    std::erase(pacer_.slots_, this);
}

// The caller must hold the pacer's mutex. A 10 ms frame blocks for 30 ms after its end, a 2 ms
// frame for 16 ms.
bool FramePacer::Slot::ownTurn(Clock::time_point now, bool urgent) const {
    if (!drawn_) return true;
    if (now - lastEnd_ < std::max<Duration>(kMinPeriod, kCostFactor * lastCost_)) return false;
    return urgent || now - lastStart_ >= kDisplayPeriod;
}

bool FramePacer::Slot::MayDraw(Clock::time_point now, bool urgent) {
    std::lock_guard lock(pacer_.mutex_);
    // Refused calls keep the first time, so a window's place in the queue holds.
    if (!wanting_) {
        wanting_ = true;
        wantingSince_ = now;
    }
    wantingUrgent_ = urgent;
    if (!ownTurn(now, urgent)) return false;
    if (pacer_.anyFrame_ && now - pacer_.lastEnd_ < kCostFactor * pacer_.lastCost_) return false;
    if (now - wantingSince_ < kFairnessLimit) {
        for (const Slot* other : pacer_.slots_) {
            if (other == this || !other->wanting_ || other->wantingSince_ >= wantingSince_) continue;
            if (other->ownTurn(now, other->wantingUrgent_)) return false;  // it waited longer
        }
    }
    return true;
}

void FramePacer::Slot::FrameDone(Clock::time_point start, Clock::time_point end, bool setsPace) {
    std::lock_guard lock(pacer_.mutex_);
    drawn_ = true;
    lastStart_ = start;
    lastEnd_ = end;
    // Zero cost leaves just the minimum period in ownTurn().
    lastCost_ = setsPace ? end - start : Duration{};
    wanting_ = false;
    if (!setsPace) return;
    pacer_.anyFrame_ = true;
    pacer_.lastEnd_ = end;
    pacer_.lastCost_ = lastCost_;
}

void FramePacer::Slot::NothingToDraw() {
    std::lock_guard lock(pacer_.mutex_);
    wanting_ = false;
}

}  // namespace iplug
