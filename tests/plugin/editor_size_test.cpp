// The editor window's sizing: the fitting rule, the menu's scales, the host's resize requests and the
// platform scale, with a stand-in editor surface whose draw scale and window requests the test reads.

#include <gtest/gtest.h>

#include <vector>

#include "framework/igraphics.h"
#include "plugin/editor_size.h"
#include "plugin/sorvo_auto_mixer.h"
#include "support/plugin_sandbox.h"

namespace {

// Checks how plug-in, editor surface and host agree on one window size for a design of 542 x 428
// points. The pixel size the plug-in keeps is that design times the draw scale times the platform
// scale, rounded and held within bounds. StandInEditor takes the place of a real window: a test
// attaches it with SetUI, calls the plug-in as a menu, a host or an idle timer would, then reads
// back the scale, the kept size or the recorded requests. An attached editor is detached before
// the test body ends, because plug belongs to the fixture and outlives it.
static auto* const sandbox = addPluginSandbox();

using sorvoautomixer::plugin::fitEditorSize;
using Size = std::pair<int, int>;

// An open editor: records the window sizes it asks the host for.
class StandInEditor : public iplug::igraphics::IGraphics {
public:
    StandInEditor(iplug::IPlugVST3& delegate, float drawScale, float platform)
        : IGraphics(delegate, 542, 428, 60, drawScale) {
        SetPlatformWindowScale(platform);
    }
    std::vector<Size> windowRequests;

protected:
    // Notes the request and changes nothing else, so a test can tell a resize the plug-in asked
    // for from one the host has already made.
    void PlatformResize(int w, int h) override { windowRequests.push_back({w, h}); }
};

// After the clamp, the side with the smaller ratio to the design sets the scale and the other side
// follows. For 1000 x 400 both sides are in range; 400 / 428 = 0.935 is below 1000 / 542 = 1.845,
// so the width becomes 542 * 0.935 = 506.5, rounded to 507.
TEST(FitEditorSize, ClampsThenKeepsTheAspect) {
    struct Case {
        int w, h;
        float s;
        Size expected;
    };
    // The lower bound of 407 x 321 is three quarters of the design and does not grow with the
    // platform scale, as 300 x 300 at 2 shows. At 1.1 the upper bounds are 1192 x 942, yet the
    // width of 1192 calls for a height of 1192 * 428 / 542 = 941.3, so the result is 941 and not
    // the bound.
    const Case cases[] = {
        {300, 300, 1.0f, {407, 321}},
        {400, 1000, 1.0f, {407, 321}},
        {2000, 2000, 1.0f, {1084, 856}},
        {1000, 400, 1.0f, {507, 400}},
        {600, 600, 1.0f, {600, 474}},
        {542, 428, 1.0f, {542, 428}},
        {813, 642, 1.0f, {813, 642}},
        {5000, 5000, 2.0f, {2168, 1712}},
        {300, 300, 2.0f, {407, 321}},
        {1626, 1284, 2.0f, {1626, 1284}},
        {2000, 2000, 0.5f, {1084, 856}},  // below 1 the bounds stay
        {-5, 0, 1.0f, {407, 321}},
        // Fractional platform scales: the upper bounds are lroundf(1084 s) x lroundf(856 s).
        {5000, 5000, 1.25f, {1355, 1070}},
        {5000, 5000, 1.75f, {1897, 1498}},
        {5000, 5000, 1.1f, {1192, 941}},
        {5000, 5000, 1.3f, {1409, 1113}},
        {1356, 1070, 1.25f, {1355, 1070}},
        {300, 300, 1.25f, {407, 321}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitEditorSize(c.w, c.h, c.s), c.expected) << c.w << " x " << c.h << " at " << c.s;
}

class EditorSize : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so the kept size and platform scale of one test
    // cannot leak into the next.
    SorvoAutoMixer plug{iplug::InstanceInfo{}};
};

TEST_F(EditorSize, MenuScalesResizeAnOpenEditorWithinItsRange) {
    struct Case {
        float asked, drawScale;
        Size window;
    };
    // A scale of 1.25 gives 677.5 x 535, and the half pixel rounds up to 678. Requests of 0.5 and
    // 3 stop at the ends of the range, 0.75 and 2. Neighbouring rows differ in draw scale, so
    // every call is a real change.
    const Case cases[] = {{0.75f, 0.75f, {407, 321}}, {1.0f, 1.0f, {542, 428}},  {1.25f, 1.25f, {678, 535}},
                          {1.5f, 1.5f, {813, 642}},   {2.0f, 2.0f, {1084, 856}}, {0.5f, 0.75f, {407, 321}},
                          {3.0f, 2.0f, {1084, 856}}};
    StandInEditor editor(plug, 1.0f, 1.0f);
    plug.SetUI(&editor);
    for (const Case& c : cases) {
        // Cleared for each row, so the comparison below also proves that one call makes exactly
        // one window request.
        editor.windowRequests.clear();
        plug.applyEditorScale(c.asked);
        EXPECT_FLOAT_EQ(editor.GetDrawScale(), c.drawScale) << c.asked;
        EXPECT_EQ(Size(plug.GetEditorWidth(), plug.GetEditorHeight()), c.window) << c.asked;
        EXPECT_EQ(editor.windowRequests, std::vector<Size>{c.window}) << c.asked;
    }
    plug.SetUI(nullptr);
}

TEST_F(EditorSize, MenuScaleAtPlatformScaleTwoCountsInPixels) {
    StandInEditor editor(plug, 1.0f, 2.0f);
    plug.SetUI(&editor);
    plug.applyEditorScale(1.5f);
    EXPECT_FLOAT_EQ(editor.GetDrawScale(), 1.5f);
    // 542 * 1.5 * 2 = 1626 and 428 * 1.5 * 2 = 1284. The kept size is in pixels, while the draw
    // scale and editorScale leave the platform factor out.
    EXPECT_EQ(Size(plug.GetEditorWidth(), plug.GetEditorHeight()), Size(1626, 1284));
    EXPECT_FLOAT_EQ(plug.editorScale(), 1.5f);
    plug.SetUI(nullptr);
}

// Without an attached surface there is nothing to rescale, so both entry points must leave the
// initial size alone.
TEST_F(EditorSize, ClosedEditorIsNeitherResizedNorAsked) {
    plug.applyEditorScale(2.0f);
    EXPECT_EQ(Size(plug.GetEditorWidth(), plug.GetEditorHeight()), Size(542, 428));
    plug.OnParentWindowResize(813, 642);
    EXPECT_EQ(Size(plug.GetEditorWidth(), plug.GetEditorHeight()), Size(542, 428));
}

TEST_F(EditorSize, HostProposalsComeBackFitted) {
    struct Case {
        Size proposed;
        bool unchanged;
        Size result;
    };
    // ConstrainEditorResize rewrites w and h in place and returns true when they already fit. For
    // 813 x 700 the width ratio of 1.5 is below the height ratio of 1.64, so the height drops to
    // 642.
    const Case cases[] = {{{813, 642}, true, {813, 642}},
                          {{813, 700}, false, {813, 642}},
                          {{2000, 2000}, false, {1084, 856}},
                          {{300, 300}, false, {407, 321}}};
    for (const Case& c : cases) {
        int w = c.proposed.first, h = c.proposed.second;
        EXPECT_EQ(plug.ConstrainEditorResize(w, h), c.unchanged) << c.proposed.first << " x " << c.proposed.second;
        EXPECT_EQ(Size(w, h), c.result);
    }
    // At platform scale 2 the upper bounds double.
    StandInEditor editor(plug, 1.0f, 2.0f);
    plug.SetUI(&editor);
    // Twice 1084 x 856. At platform scale 1 this size would be cut back and the call would return
    // false.
    int w = 2168, h = 1712;
    EXPECT_TRUE(plug.ConstrainEditorResize(w, h));
    plug.SetUI(nullptr);
}

// With no surface to ask, the scale is the kept width over 542 times the last platform scale: 1626
// / (542 * 2) = 1.5. A width of 0 holds no scale and reads as 1.
TEST_F(EditorSize, ScaleOfAClosedEditorComesFromTheKeptWidth) {
    EXPECT_FLOAT_EQ(plug.editorScale(), 1.0f);
    plug.SetEditorSize(813, 642);
    EXPECT_FLOAT_EQ(plug.editorScale(), 1.5f);
    plug.lastPlatformScale = 2.0f;
    plug.SetEditorSize(1626, 1284);
    EXPECT_FLOAT_EQ(plug.editorScale(), 1.5f);
    plug.SetEditorSize(0, 0);
    EXPECT_FLOAT_EQ(plug.editorScale(), 1.0f);
    EXPECT_FLOAT_EQ(plug.platformScale(), 2.0f);
}

// The menu rounds the same 677.5 up to a 678 pixel window, but the surface reports 677, so the
// scale read back is slightly below 1.25.
TEST_F(EditorSize, ScaleOfAnOpenEditorIsItsWholePixelWidth) {
    StandInEditor editor(plug, 1.25f, 1.0f);
    plug.SetUI(&editor);
    EXPECT_FLOAT_EQ(plug.editorScale(), 677.0f / 542.0f);  // 677.5 points, whole points only
    plug.SetUI(nullptr);
}

TEST_F(EditorSize, ParentWindowResizeRescalesOnlyWhenTheScaleMoves) {
    StandInEditor editor(plug, 1.5f, 1.0f);
    plug.SetUI(&editor);
    // 813 / 542 is the draw scale already in use, so the call keeps it.
    plug.OnParentWindowResize(813, 642);
    EXPECT_FLOAT_EQ(editor.GetDrawScale(), 1.5f);
    EXPECT_EQ(Size(plug.GetEditorWidth(), plug.GetEditorHeight()), Size(813, 642));

    plug.OnParentWindowResize(1000, 1000);  // fitted to 1000 x 790: the narrower side sets the scale
    EXPECT_FLOAT_EQ(editor.GetDrawScale(), 1000.0f / 542.0f);
    EXPECT_EQ(Size(plug.GetEditorWidth(), plug.GetEditorHeight()), Size(1000, 790));
    EXPECT_TRUE(editor.windowRequests.empty());  // the host resized its window already

    // 1626 pixels at platform scale 2 are 813 points, so the draw scale falls back to 1.5 although
    // the window has grown.
    editor.SetPlatformWindowScale(2.0f);
    plug.OnParentWindowResize(1626, 1284);
    EXPECT_FLOAT_EQ(plug.lastPlatformScale.load(), 2.0f);
    EXPECT_FLOAT_EQ(editor.GetDrawScale(), 1.5f);
    EXPECT_EQ(Size(plug.GetEditorWidth(), plug.GetEditorHeight()), Size(1626, 1284));
    plug.SetUI(nullptr);
}

TEST_F(EditorSize, IdleTickTakesThePlatformScaleOfAnOpenEditor) {
    StandInEditor editor(plug, 1.0f, 2.0f);
    // No surface is attached yet, so the tick has no scale to read and the starting value stays.
    plug.OnIdle();
    EXPECT_FLOAT_EQ(plug.lastPlatformScale.load(), 1.0f);
    plug.SetUI(&editor);
    plug.OnIdle();
    EXPECT_FLOAT_EQ(plug.lastPlatformScale.load(), 2.0f);
    plug.SetUI(nullptr);
    plug.OnIdle();
    EXPECT_FLOAT_EQ(plug.lastPlatformScale.load(), 2.0f);  // kept while no editor exists
}

}  // namespace
