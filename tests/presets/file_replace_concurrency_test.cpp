// A reader that reads a file in a loop while another thread replaces it only ever sees the complete old
// or the complete new content, never a missing, empty or mixed file.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "presets/file_replace.h"
#include "support/temp_folder.h"

namespace {

int replacements() {
    const char* env = std::getenv("SORVO_REPLACE_ITERATIONS");
    const int n = env != nullptr ? std::atoi(env) : 0;
    return n > 0 ? n : 2000;
}

TEST(ReplaceFileConcurrency, ReaderSeesOnlyWholeContents) {
    TempFolder dir;
    const auto path = dir / "Live.sapreset";
    // Different lengths and bytes, so that any mix or cut shows.
    const std::string first = "first\n" + std::string(3000, 'a') + "\nend\n";
    const std::string second = "second\n" + std::string(9000, 'b') + "\nend\n";
    std::string error;
    ASSERT_TRUE(sorvolith::files::replaceFile(path, first, error)) << error;

    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, bad{0};
    std::string badSample;
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const std::string seen = readWholeFile(path);
            if (seen != first && seen != second) {
                if (bad.fetch_add(1) == 0)
                    badSample = seen.substr(0, 40) + "... (" + std::to_string(seen.size()) + " bytes)";
            }
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });

    const int n = replacements();
    int failures = 0;
    for (int i = 0; i < n; ++i) {
        std::string writeError;
        if (!sorvolith::files::replaceFile(path, i % 2 == 0 ? second : first, writeError)) ++failures;
    }
    // Let the reader see the last content at least once after the writer is done.
    const long before = reads.load();
    while (reads.load() < before + 2) std::this_thread::yield();
    done.store(true, std::memory_order_release);
    reader.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(bad.load(), 0) << "first bad read: " << badSample;
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(readWholeFile(path), n % 2 == 0 ? first : second);
}

// Two instances saving the same preset at once: each replacement works in a file of its own, so both
// writers succeed every time and a reader never meets an empty or mixed file.
TEST(ReplaceFileConcurrency, TwoWritersOfOneFileBothSucceedAndReadersSeeWholeContents) {
    TempFolder dir;
    const auto path = dir / "Live.sapreset";
    const std::string contents[2] = {"writer one\n" + std::string(4000, '1') + "\nend\n",
                                     "writer two\n" + std::string(7000, '2') + "\nend\n"};
    std::string error;
    ASSERT_TRUE(sorvolith::files::replaceFile(path, contents[0], error)) << error;

    std::atomic<bool> done{false};
    std::atomic<long> bad{0};
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const std::string seen = readWholeFile(path);
            if (seen != contents[0] && seen != contents[1]) bad.fetch_add(1);
        }
    });
    const int n = std::max(1, replacements() / 4);
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < n; ++i) {
                std::string writeError;
                if (!sorvolith::files::replaceFile(path, contents[w], writeError)) failures.fetch_add(1);
            }
        });
    }
    for (auto& t : writers) t.join();
    done.store(true, std::memory_order_release);
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    const std::string last = readWholeFile(path);
    EXPECT_TRUE(last == contents[0] || last == contents[1]);
    // Nothing but the preset is left in the folder.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

}  // namespace
