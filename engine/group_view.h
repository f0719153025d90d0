#pragma once

// One microphone's conclusion from its group's reports: who holds the floor, its share of the
// group's speech power, its hold-mode gain, and the group-wide Range, Ride and Target.

#include <cstdint>

#include "engine/group_table.h"

namespace sorvoautomixer::automix {

struct GroupView {
    std::int32_t count = 0;  // admitted entries, at most 64
    bool anyVoiceFast = false;
    bool priorityTalker = false;  // a talking priority entry within 12 dB of the loudest
    bool isLoudest = false;       // the own microphone is the loudest of the summed entries
    std::int32_t winner = -1;     // slot of the floor holder, -1 for none
    std::uint64_t maxToken = 0;
    float shareGainDb = 0.0f;  // within [-Range, 0]
    float holdGainDb = 0.0f;   // 0 for the floor holder, -Range for the others
    float rangeDb = 10.0f;     // group-wide settings
    float rideDb = 0.0f;
    float targetDb = -20.0f;
    std::uint64_t settingsVersion = 0;
};

// Scans the group through reader (whose ownCounter is already set for this hop). slot is the own
// slot and own the report just written there; own's fields are taken from the argument, not from
// the table. Changes nothing but the reader's memory (staleness, last share); allocates nothing.
GroupView view(const GroupTable::Reader& reader, int slot, const MicReport& own);

namespace group_view_detail {
// The share -10 log10(sum of exp(args[i])) rounded to float, from a fast sum with a bounded error: true
// when the bound settles the float (it is then the float of the sum through libm in any order), false
// when the view must take the exact sum. Never true where fastShareAvailable() is false (no AVX).
bool boundedShare(const double* args, int terms, float& share);
bool fastShareAvailable();
// The sum of exp(args[i]) with every term within a relative 1e-14 of the exact exp; false when an argument
// lies outside [-700, 700] or is not a number, and always false without AVX.
bool fastExpSum(const double* args, int terms, double& sum);
}  // namespace group_view_detail

}  // namespace sorvoautomixer::automix
