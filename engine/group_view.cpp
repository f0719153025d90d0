#include "engine/group_view.h"

#include <cmath>

namespace sorvoautomixer::automix {

namespace {

inline bool finite(float v) { return std::isfinite(v); }

inline float raw(const MicReport& r) { return r.levelDb - r.referenceDb + r.weightDb; }

// The raw score minus the howl amount's share of it (only a positive score is reduced).
inline float penalised(const MicReport& r) {
    const float score = raw(r);
    return score - (score > 0.0f ? score : 0.0f) * r.feedback;
}

struct Entry {
    float score;
    bool priority;
    bool talking;
};

}  // namespace

GroupView view(const GroupTable::Reader& reader, int slot, const MicReport& own) {
    GroupView result;
    result.rangeDb = own.rangeDb;
    result.rideDb = own.rideDb;
    result.targetDb = own.targetDb;
    result.settingsVersion = own.settingsVersion;

    int authority = -1;  // slot whose settings were adopted; -1 while the own settings stand
    float maxScore = -1e9f;
    std::uint64_t heldToken = 0;
    Entry entries[GroupTable::kSlots];

    reader.forEach([&](int i, const MicReport& r) {
        if (r.group != own.group || r.projectId != own.projectId) return;

        // Settings travel even from inactive members: highest version, then lowest slot.
        {
            bool adopt = false;
            if (r.settingsVersion > result.settingsVersion) {
                adopt = true;
            } else if (r.settingsVersion == result.settingsVersion && i != slot) {
                adopt = authority == -1 ? i < slot : i < authority;
            }
            if (adopt && finite(r.rangeDb) && finite(r.rideDb) && finite(r.targetDb)) {
                result.rangeDb = r.rangeDb;
                result.rideDb = r.rideDb;
                result.targetDb = r.targetDb;
                result.settingsVersion = r.settingsVersion;
                authority = i;
            }
        }

        if (!r.active || !finite(r.levelDb) || !finite(r.referenceDb) || !finite(r.floorDb)) return;
        // The last place is kept for the own microphone.
        if (result.count >= GroupTable::kSlots) return;
        if (result.count == GroupTable::kSlots - 1 && i != slot) return;

        const float score = penalised(r);
        entries[result.count] = {i == slot ? raw(r) : score, r.priority, r.talking};
        ++result.count;
        if (score > maxScore) maxScore = score;
        result.anyVoiceFast = result.anyVoiceFast || r.voiceFast;
        if (r.floorToken > result.maxToken) result.maxToken = r.floorToken;

        // The largest non-zero token holds the floor; equal tokens go to the lower slot.
        if (r.floorToken > heldToken) {
            heldToken = r.floorToken;
            result.winner = i;
        } else if (r.floorToken == heldToken && r.floorToken != 0 && i < result.winner) {
            result.winner = i;
        }
    });

    if (result.count == 0) return result;

    for (int e = 0; e < result.count; ++e) {
        if (entries[e].priority && entries[e].talking && entries[e].score >= maxScore - 12.0f) {
            result.priorityTalker = true;
            break;
        }
    }

    float range = result.rangeDb;
    range = range < 0.0f ? 0.0f : (range > 30.0f ? 30.0f : range);
    const float floorGainDb = -range;

    // Power sum relative to the own raw score; the own term is exactly 1.
    constexpr double kLn10Over10 = 0.23025850929940456840;  // 10^(x/10) = exp(x ln10 / 10)
    const float ownRaw = raw(own);
    double sum = 0.0;
    float top = -1e9f;
    for (int e = 0; e < result.count; ++e) {
        if (result.priorityTalker && !entries[e].priority) continue;
        sum += std::exp((static_cast<double>(entries[e].score) - static_cast<double>(ownRaw)) * kLn10Over10);
        if (entries[e].score > top) top = entries[e].score;
    }

    float share = floorGainDb;
    if ((!result.priorityTalker || own.priority) && sum > 0.0) {
        share = static_cast<float>(-10.0 * std::log10(sum));
        result.isLoudest = penalised(own) >= top - 1e-4f;
    }
    result.shareGainDb = share < floorGainDb ? floorGainDb : (share < 0.0f ? share : 0.0f);
    result.holdGainDb = result.winner == slot ? 0.0f : floorGainDb;
    return result;
}

}  // namespace sorvoautomixer::automix
