// Opening and closing the editor many times in a real X11 window leaves nothing behind (the ASan run
// checks the memory, this test the descriptors, the host's loop and the plug-in's state) and leaves the
// plug-in working.

#include <dirent.h>

#include <cmath>

#include "gui_rig.h"
#include "support/plugin_sandbox.h"

namespace {

using namespace guitest;

::testing::Environment* const gServer = ::testing::AddGlobalTestEnvironment(new XServer);

int openDescriptors() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

// The instance's update check runs a few seconds after it is made and holds its record file open while it
// flushes it to disk, which takes long on a busy disk: a descriptor that is not the editor's. The sandbox
// keeps the check off.
::testing::Environment* const gSandbox = addPluginSandbox();

TEST(EditorOpenClose, AHundredTimesLeavesNothingBehind) {
    EditorRig rig;
    // One round first: libraries load and keep what they keep for the process.
    ASSERT_TRUE(rig.open());
    rig.settle();
    rig.window->close();
    const int descriptors = openDescriptors();

    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(rig.open()) << "round " << i;
        ASSERT_NE(rig.ui(), nullptr);
        EXPECT_TRUE(rig.plug->GetIdleTimer().onRunLoop());
        if (i % 10 == 0) rig.settle();  // now and then a full frame before closing
        rig.window->close();
        ASSERT_EQ(rig.ui(), nullptr) << "round " << i;
        ASSERT_EQ(rig.loop->timerCount(), 0u) << "round " << i;
        ASSERT_EQ(rig.loop->handlerCount(), 0u) << "round " << i;
        ASSERT_EQ(rig.plug->GetMessageBoxHandler(), nullptr);
        ASSERT_FALSE(rig.plug->GetIdleTimer().onRunLoop());
    }
    EXPECT_EQ(openDescriptors(), descriptors);

    // Still working: ticks go on without a view, audio passes, and the editor opens and draws again.
    EXPECT_TRUE(rig.plug->GetIdleTimer().running());
    sorvo::host::Plugin::Setup setup;
    ASSERT_TRUE(rig.plugin->start(setup));
    std::vector<float> in(512, 0.25f), out(1024, 0.f);
    const float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {out.data(), out.data() + 512};
    EXPECT_EQ(rig.plugin->process32(ins, outs, 512), Steinberg::kResultOk);
    EXPECT_TRUE(std::isfinite(out[511]) && out[511] != 0.f);
    ASSERT_TRUE(rig.open());
    rig.settle();
    EXPECT_GT(rig.view()->framesDrawn(), 0);
}

}  // namespace
