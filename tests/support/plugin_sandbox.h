#pragma once
// Keeps plug-in instances made by a test program off the user's folders and off the network: the data
// folder goes to a temporary folder holding the update checks' opt-out marker, and the update feed
// address to a closed port on 127.0.0.1.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_folder.h"
#include "updates/update_check.h"

class PluginSandbox : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("XDG_DATA_HOME", base_.path().c_str(), 1);
        setenv("SORVOLITH_UPDATES_URL", "http://127.0.0.1:9/updates.json", 1);
        const std::filesystem::path folder = sorvolith::updates::dataFolder(base_.path());
        std::filesystem::create_directories(folder);
        writeWholeFile(folder / "updates-off", "off\n");  // the update checks stay off altogether
    }

private:
    TempFolder base_;
};

// In one test file: static auto* const sandbox = addPluginSandbox();
inline ::testing::Environment* addPluginSandbox() {
    return ::testing::AddGlobalTestEnvironment(new PluginSandbox);
}
