// The editor draws nothing while its window cannot be seen (its own window unmapped, or the host's
// window hidden, which tells the editor's window nothing), keeps what became dirty meanwhile, and draws
// it as soon as the window is back.

#include "gui_rig.h"

// X11 last: its macros (None, Bool) clash with the headers above.
#include <X11/Xlib.h>

namespace {

using namespace guitest;

::testing::Environment* const gServer = ::testing::AddGlobalTestEnvironment(new XServer);

TEST(EditorHidden, DrawsNothingWhileHiddenAndWhatChangedOnceShown) {
    struct Case {
        const char* name;
        bool hostWindow;  // hide the host's top-level window (else the editor's own window)
    };
    for (const Case c : {Case{"host window hidden", true}, Case{"editor window unmapped", false}}) {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        ASSERT_TRUE(rig.open());
        rig.settle();
        rig.plug->StopIdleTimer();  // only the test makes anything dirty
        rig.settle();
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const unsigned long hidden = c.hostWindow ? rig.window->topLevel() : rig.child();
        XUnmapWindow(display, hidden);
        XSync(display, False);
        // Longer than the view waits between asking the server whether its window can be seen.
        rig.pump(std::chrono::milliseconds(2 * iplug::Vst3View::kViewableCheckMs));
        const int frames = rig.view()->framesDrawn();
        rig.ui()->GetControlWithTag(kTitleTag)->SetDirty(false);
        rig.pump(std::chrono::milliseconds(3 * iplug::Vst3View::kViewableCheckMs));
        EXPECT_EQ(rig.view()->framesDrawn(), frames);
        EXPECT_TRUE(rig.ui()->IsDirty());  // kept for the first frame once shown

        XMapWindow(display, hidden);
        XSync(display, False);
        EXPECT_TRUE(rig.pumpUntil([&] { return rig.view()->framesDrawn() > frames; }));
        EXPECT_FALSE(rig.ui()->IsDirty());
        XCloseDisplay(display);
    }
}

}  // namespace
