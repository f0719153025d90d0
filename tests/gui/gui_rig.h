#pragma once
// The plug-in's real editor in the test host's X11 window under a private Xvfb: the host's run loop is
// pumped on the test's thread (the host's user-interface thread), input comes through XTest.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/igraphics.h"
#include "framework/vst3_view.h"
#include "plugin/factory.h"
#include "plugin/sorvo_auto_mixer.h"
#include "tools/vst3_host_x11.h"

namespace guitest {

using namespace std::chrono_literals;

// One X server for the whole test program.
class XServer : public ::testing::Environment {
public:
    void SetUp() override {
        std::string error;
        server = sorvo::host::Xvfb::start(error);
        ASSERT_TRUE(server) << error;
        iplug::igraphics::SetResourceDir(SORVO_RESOURCES_DIR);
    }
    void TearDown() override { server.reset(); }
    std::unique_ptr<sorvo::host::Xvfb> server;
};

// Where screenshots go: gui-artifacts/ in the test's working folder (the build's tests folder under ctest).
inline std::filesystem::path artifactPath(const std::string& name) {
    const auto dir = std::filesystem::current_path() / "gui-artifacts";
    std::filesystem::create_directories(dir);
    return dir / name;
}

// A plug-in instance made by the module's factory, its editor open in a window whose frame answers the
// loop (or none, with frameLoop false).
class EditorRig {
public:
    explicit EditorRig(bool frameLoop = true) {
        loop = new sorvo::host::RunLoop;
        Steinberg::IPluginFactory* factory = sorvoautomixer::plugin::pluginFactory();
        std::string error;
        plugin = sorvo::host::Plugin::create(factory, error);
        factory->release();
        EXPECT_TRUE(plugin) << error;
        plug = dynamic_cast<SorvoAutoMixer*>(plugin->component());
        window = new sorvo::host::EditorWindow(plugin->controller(), frameLoop ? loop : nullptr);
    }
    ~EditorRig() {
        window->close();
        window->release();
        plugin.reset();
        loop->release();
    }
    bool open() {
        std::string error;
        const bool ok = window->open(error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    iplug::Vst3View* view() const { return dynamic_cast<iplug::Vst3View*>(window->view()); }
    iplug::igraphics::IGraphics* ui() const { return plug->GetUI(); }
    unsigned long child() const { return window->child(); }

    // Pumps the loop until pred() holds or the limit passes (generous: a loaded machine delays the ticks).
    template <class Pred>
    bool pumpUntil(Pred pred, std::chrono::milliseconds limit = 60s) {
        return loop->runUntil([&] { return pred(); }, limit);
    }
    void pump(std::chrono::milliseconds time) { loop->runFor(time); }
    // Pumps until the view has drawn nothing for 80 ms and has nothing left to draw (at most 10 s): frames are
    // paced by what they cost, so a dirty editor may wait longer than 80 ms for its next frame.
    void settle() {
        const auto end = std::chrono::steady_clock::now() + 10s;
        int before = -1;
        while ((view()->framesDrawn() != before || view()->redrawPending() || (ui() && ui()->IsDirty())) &&
               std::chrono::steady_clock::now() < end) {
            before = view()->framesDrawn();
            pump(80ms);
        }
    }

    // Window pixels of a design point at the editor's current scale.
    int px(float design) const {
        return static_cast<int>(design * ui()->GetDrawScale() * ui()->GetPlatformWindowScale());
    }

    sorvo::host::RunLoop* loop = nullptr;
    std::unique_ptr<sorvo::host::Plugin> plugin;
    SorvoAutoMixer* plug = nullptr;
    sorvo::host::EditorWindow* window = nullptr;
    sorvo::host::XInput input;
};

}  // namespace guitest
