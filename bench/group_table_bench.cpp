// Per-hop cost of the group: one scan of the table and the view over 64 live slots, as every
// instance's audio thread pays it once per control hop.

#include <benchmark/benchmark.h>

#include <memory>

#include "engine/group_table.h"
#include "engine/group_view.h"

namespace {

using namespace sorvoautomixer::automix;

MicReport talker(int slot) {
    MicReport r;
    r.valid = true;
    r.group = 0;
    r.projectId = 1;
    r.levelDb = -30.0f - static_cast<float>(slot % 17);
    r.floorDb = -70.0f;
    r.referenceDb = -120.0f;
    r.feedback = slot % 9 == 0 ? 0.2f : 0.0f;
    r.talking = slot % 3 == 0;
    r.voiceFast = slot % 4 == 0;
    r.floorToken = static_cast<std::uint64_t>(slot % 5);
    r.heartbeat = 1;
    r.settingsVersion = static_cast<std::uint64_t>(slot % 2);
    return r;
}

// All 64 slots live and in one group; the reader's clock stands still so none goes stale.
struct Group {
    std::unique_ptr<GroupTable> table = std::make_unique<GroupTable>();
    GroupTable::Reader reader{.table = table.get()};
    MicReport own;
    Group() {
        for (int i = 0; i < GroupTable::kSlots; ++i) {
            table->claimSlot();
            table->write(i, talker(i));
        }
        own = talker(10);
        reader.ownCounter = 1;
    }
};

void BM_ScanAndView(benchmark::State& state) {
    Group group;
    for (auto _ : state) {
        GroupView v = view(group.reader, 10, group.own);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ScanAndView);

// The own level moves every hop, as while its talker speaks: no view term repeats last hop's.
void BM_ScanAndViewOwnLevelMoving(benchmark::State& state) {
    Group group;
    int hop = 0;
    for (auto _ : state) {
        group.own.levelDb = -40.0f + 0.25f * static_cast<float>(hop++ & 1);
        GroupView v = view(group.reader, 10, group.own);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ScanAndViewOwnLevelMoving);

// The whole hop: publish the own report, then scan and view.
void BM_WriteScanAndView(benchmark::State& state) {
    Group group;
    for (auto _ : state) {
        ++group.own.heartbeat;
        group.reader.ownCounter = 1;
        group.table->write(10, group.own);
        GroupView v = view(group.reader, 10, group.own);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_WriteScanAndView);

}  // namespace
