// The preset store on a big folder: 1000 preset files just under the reader's 1 MiB limit, and beside it
// 1000 presets of the size the plug-in writes. Lists the folder (what the preset bar does whenever it shows
// the names; the listing carries the stamps that let the plug-in keep it), checks whether a kept listing is
// still current, finds a file name for a save whose plain name and all 999 suffixed ones are taken by other
// presets, and saves a preset into the folder. Reports milliseconds per call, the memory the listing holds
// (heap in use while the list is kept) and, as a ratio measured in the same run, how many times one
// whole-file read of a single big preset each call costs.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "presets/preset_folder.h"

namespace {

namespace fs = std::filesystem;
namespace presets = sorvolith::presets;

const presets::Format kFormat{".sapreset", "SorvoAuto-mixer preset 1", "SorvoAuto-mixer", "SorvoAuto-mixer"};
constexpr int kFiles = 1000;

// A folder of x.sapreset and x-1 .. x-999, each a preset named "Take <i>" with stateChars characters of
// state, made on first use and removed at exit.
fs::path makeFolder(std::size_t stateChars) {
    std::string pattern = (fs::temp_directory_path() / "sorvo-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path d = pattern;
    const std::string base64(stateChars, 'A');
    for (int i = 0; i < kFiles; ++i) {
        const std::string stem = i == 0 ? "x" : "x-" + std::to_string(i);
        std::ofstream out(d / (stem + kFormat.extension), std::ios::binary);
        out << kFormat.header << "\nname=Take " << i << "\nstate=" << base64 << "\n";
    }
    // Removed at exit through a copy that outlives the static, which is destroyed before this handler runs.
    static std::vector<fs::path>* const made = new std::vector<fs::path>;
    if (made->empty()) {
        std::atexit([] {
            std::error_code ec;
            for (const fs::path& folder : *made) fs::remove_all(folder, ec);
        });
    }
    made->push_back(d);
    return d;
}

// Every file 4 KiB short of the reader's 1 MiB limit.
const fs::path& bigFolder() {
    static const fs::path dir = makeFolder(presets::kMaxPresetFileBytes - 4096);
    return dir;
}

// Files of the size the plug-in writes: a state chunk of a few hundred bytes.
const fs::path& typicalFolder() {
    static const fs::path dir = makeFolder(256);
    return dir;
}

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

// One whole preset read, the unit of the ratios below.
double wholeReadSeconds() {
    static const double seconds = [] {
        const auto t0 = std::chrono::steady_clock::now();
        constexpr int kReads = 20;
        for (int i = 0; i < kReads; ++i) {
            presets::SavedPreset p;
            std::string error;
            presets::readPreset(kFormat, bigFolder() / ("x-" + std::to_string(i + 1) + kFormat.extension), p, error);
            benchmark::DoNotOptimize(p);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kReads;
    }();
    return seconds;
}

void listFolder(benchmark::State& state, const fs::path& dir) {
    const double unit = wholeReadSeconds();
    double held = 0.0, seconds = 0.0;
    std::size_t listed = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        const auto t0 = std::chrono::steady_clock::now();
        const auto list = presets::listPresets(kFormat, dir);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        held = static_cast<double>(heapInUse() - before);
        listed = list.size();
        benchmark::DoNotOptimize(list);
    }
    const double perCall = seconds / static_cast<double>(state.iterations());
    state.counters["ms"] = perCall * 1e3;
    state.counters["held_MB"] = held / 1e6;
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["whole_reads"] = perCall / unit;
}

void BM_ListBigFolder(benchmark::State& state) {
    listFolder(state, bigFolder());
}

void BM_ListTypicalFolder(benchmark::State& state) {
    listFolder(state, typicalFolder());
}

// Whether a kept listing of the folder may be reused: what every look at the names costs while nothing
// changes.
void BM_KeptListingCheck(benchmark::State& state) {
    const fs::path& dir = bigFolder();
    auto listing = presets::listPresetFolder(kFormat, dir);
    listing.readNs += 10'000'000'000;  // as if read long after the files were made
    double seconds = 0.0;
    bool unchanged = false;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        unchanged = presets::listingUnchanged(listing);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ms"] = seconds / static_cast<double>(state.iterations()) * 1e3;
    state.counters["unchanged"] = unchanged ? 1.0 : 0.0;
}

void BM_FileNameWithAllCandidatesTaken(benchmark::State& state) {
    const fs::path& dir = bigFolder();
    const double unit = wholeReadSeconds();
    double seconds = 0.0;
    bool found = false;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const fs::path path = presets::presetPathForName(kFormat, dir, "x");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        found = !path.empty();
        benchmark::DoNotOptimize(path);
    }
    const double perCall = seconds / static_cast<double>(state.iterations());
    state.counters["ms"] = perCall * 1e3;
    state.counters["found"] = found ? 1.0 : 0.0;
    state.counters["whole_reads"] = perCall / unit;
}

// A save into the folder of 1000 presets of the plug-in's size, of the name "Take 500", which x-500.sapreset
// holds, as after the preset bar showed the names: the folder was listed just before, and everything written
// so far is on disk (so the save's flush carries its own work only). saveOne times one save.
template <class Save>
void saveIntoTypicalFolder(benchmark::State& state, Save saveOne) {
    const fs::path& dir = typicalFolder();
    const std::vector<unsigned char> bytes(192, 0);  // 256 characters of Base64, as the folder's files
    double seconds = 0.0;
    bool saved = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto listing = presets::listPresetFolder(kFormat, dir);
        listing.readNs += 10'000'000'000;  // as if read long after the last change
        ::sync();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        saved = saveOne(dir, bytes, listing);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ms"] = seconds / static_cast<double>(state.iterations()) * 1e3;
    state.counters["saved"] = saved ? 1.0 : 0.0;
}

// The store finds the name's file itself.
void BM_SaveWithoutListing(benchmark::State& state) {
    saveIntoTypicalFolder(
        state, [](const fs::path& dir, const std::vector<unsigned char>& bytes, const presets::PresetListing&) {
            std::string error;
            return presets::writePreset(kFormat, dir, "Take 500", bytes, error);
        });
}

// As the plug-in saves: with the listing it keeps, checked (one stat per file) and not read again.
void BM_SaveWithKeptListing(benchmark::State& state) {
    saveIntoTypicalFolder(
        state, [](const fs::path& dir, const std::vector<unsigned char>& bytes, const presets::PresetListing& listing) {
            std::string error;
            return presets::listingUnchanged(listing) &&
                   presets::writePreset(kFormat, dir, "Take 500", bytes, error, &listing);
        });
}

BENCHMARK(BM_ListBigFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListTypicalFolder)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_KeptListingCheck)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FileNameWithAllCandidatesTaken)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveWithoutListing)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SaveWithKeptListing)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
