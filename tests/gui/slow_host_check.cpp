// The editor opened in a host slowed down as a whole (this program runs under valgrind, see CMakeLists.txt),
// in the frame that follows iplugview.h to the letter: the status line, which the first idle tick fills in
// after the first frame, reaches the screen soon after that frame, not a multiple of its cost later. The
// first frame carries work done once (GL programs, glyphs, the logo) and on a slow machine takes seconds.
// Times are compared with each other, never with a fixed limit, so a loaded machine slows both alike.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "gui_rig.h"

namespace {

using namespace guitest;
using Clock = std::chrono::steady_clock;

::testing::Environment* const gServer = ::testing::AddGlobalTestEnvironment(new XServer);

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

TEST(SlowHost, StatusLineFollowsTheFirstFrame) {
    EditorRig rig;
    rig.window->setResizing(sorvo::host::EditorWindow::Resizing::kStrict);
    const auto opening = Clock::now();
    ASSERT_TRUE(rig.open());
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    auto grey = [&](int x, int y) { return static_cast<int>(rgba[(static_cast<size_t>(y) * w + x) * 4]); };
    // The picture: the card's grey 20 below its top edge.
    auto pictureShown = [&] { return rig.window->capture(rgba, w, h) && w >= 542 && grey(20, 92) == 20; };
    // The status line (150, 393)-(392, 409): grey 77 text on the background's grey 10.
    auto statusShown = [&] {
        if (!rig.window->capture(rgba, w, h) || w < 542 || h < 428) return false;
        int lit = 0;
        for (int y = 393; y < 409; ++y)
            for (int x = 150; x < 392; ++x) lit += grey(x, y) > 40;
        return lit > 50;
    };
    ASSERT_TRUE(rig.pumpUntil(pictureShown, 600s));
    const auto pictured = Clock::now();
    ASSERT_TRUE(rig.pumpUntil(statusShown, 600s));
    const auto statused = Clock::now();
    const double first = seconds(pictured - opening), then = seconds(statused - pictured);
    std::printf("opening to the first picture: %.2f s; then to the status line: %.2f s\n", first, then);
    EXPECT_TRUE(sorvo::host::writePng(artifactPath("slow-host.png").string(), rgba, w, h));
    // Paced by the first frame, the status line waited three times that frame's cost.
    EXPECT_LT(then, first / 2) << "the status line waited " << then << " s after a first picture that took " << first
                               << " s";
}

}  // namespace
