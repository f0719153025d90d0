// The whole editor live in the test host's X11 windows under Xvfb: several instances processing speech,
// each editor open, refreshed by the idle ticks on each window's run loop, the meters view chosen with a
// real click.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/gain_displays.h"
#include "editor/level_meter_control.h"
#include "framework/icontrols.h"
#include "gui_rig.h"
#include "support/plugin_sandbox.h"
#include "support/speech.h"

namespace {

using namespace guitest;
using iplug::igraphics::IColor;
using iplug::igraphics::ITextControl;
using sorvo::host::Plugin;
namespace Vst = Steinberg::Vst;

::testing::Environment* const gServer = ::testing::AddGlobalTestEnvironment(new XServer);
const auto* const sandbox = addPluginSandbox();

constexpr int kBlock = 480;

// Moves a top-level window on a connection of its own (defined below, after the X11 header).
void moveWindow(unsigned long window, int x, int y);

struct Mic {
    std::unique_ptr<EditorRig> rig;
    std::vector<double> input;
};

class EditorGroup : public ::testing::Test {
protected:
    void TearDown() override { mics.clear(); }

    Mic& add(const std::string& name, int group, std::uint32_t colour) {
        Mic m;
        m.rig = std::make_unique<EditorRig>();
        Plugin::Setup setup;
        setup.sampleSize = Vst::kSample64;
        setup.inChannels = 1;
        setup.outChannels = 1;
        setup.maxBlock = kBlock;
        std::string error;
        EXPECT_TRUE(m.rig->plugin->start(setup, &error)) << error;
        m.rig->plugin->setChannelContext(name, static_cast<Steinberg::int64>(mics.size()) + 1, colour);
        m.rig->plugin->queueParam(kGroup, m.rig->plugin->toNormalized(kGroup, group));
        EXPECT_TRUE(m.rig->open());
        // Side by side: overlapping windows would take each other's clicks and pixels.
        const int index = static_cast<int>(mics.size());
        moveWindow(m.rig->window->topLevel(), (index % 2) * 560, (index / 2) * 460);
        m.rig->pump(50ms);
        mics.push_back(std::move(m));
        return mics.back();
    }

    // Audio block by block for every microphone; each window's run loop gets its turn every 40 ms of audio.
    void run(size_t from, size_t to) {
        std::vector<double> in(kBlock), out(kBlock);
        for (size_t start = from; start + kBlock <= to; start += kBlock) {
            for (Mic& m : mics) {
                std::fill(in.begin(), in.end(), 0.0);
                if (start < m.input.size())
                    std::copy_n(m.input.begin() + static_cast<long>(start),
                                std::min<size_t>(kBlock, m.input.size() - start), in.begin());
                const double* ip[1] = {in.data()};
                double* op[1] = {out.data()};
                m.rig->plugin->process64(ip, op, kBlock);
            }
            if ((start / kBlock) % 4 == 3)
                for (Mic& m : mics) m.rig->pump(5ms);
        }
        for (Mic& m : mics) m.rig->settle();
    }

    // Pumps every window's loop in turn until cond holds (a loaded machine may delay the idle ticks).
    bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            for (Mic& m : mics) m.rig->pump(10ms);
        }
        return true;
    }

    // The meters view through a real click on the view switch's right segment. Once, in a run of the whole
    // suite on a loaded machine, the view of the third window never saw the click in 60 s while it went on
    // ticking: the click is sent again then, and the number of clicks it took is printed.
    static void showMeters(Mic& m) {
        for (int clicks = 1; clicks <= 3; ++clicks) {
            m.rig->input.click(m.rig->child(), m.rig->px(372), m.rig->px(58));
            if (m.rig->pumpUntil([&] { return m.rig->plug->metersShown; }, 20s)) {
                if (clicks > 1) std::printf("the meters view came up after %d clicks\n", clicks);
                return;
            }
        }
        ADD_FAILURE() << "three clicks on the view switch did not show the meters view";
    }

    static const std::vector<GroupStripsControl::Strip>& strips(const Mic& m) {
        return dynamic_cast<GroupStripsControl*>(m.rig->ui()->GetControlWithTag(kGroupStripsTag))->strips;
    }
    static std::string text(const Mic& m, int tag) {
        return dynamic_cast<ITextControl*>(m.rig->ui()->GetControlWithTag(tag))->GetStr();
    }
    static std::string label(const Mic& m) {
        WDL_FastString l;
        m.rig->plug->trackLabel(l);
        return l.Get();
    }
    static IColor windowPixel(const Mic& m, float x, float y, const std::string& png) {
        std::vector<unsigned char> rgba;
        int w = 0, h = 0;
        if (!m.rig->window->capture(rgba, w, h)) return {};
        sorvo::host::writePng(artifactPath(png).string(), rgba, w, h);
        const int px = m.rig->px(x), py = m.rig->px(y);
        if (px < 0 || py < 0 || px >= w || py >= h) return {};
        const unsigned char* p = &rgba[(static_cast<size_t>(py) * w + px) * 4];
        return IColor(p[3], p[0], p[1], p[2]);
    }

    std::vector<Mic> mics;
};

bool near(const IColor& a, const IColor& b, int tolerance) {
    return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance && std::abs(a.B - b.B) <= tolerance;
}

TEST_F(EditorGroup, ThreeEditorsFollowTheTalkerAndTheGroup) {
    std::vector<double> talk;
    try {
        talk = sorvotest::speak("Good morning everyone. Let us begin with the first item on the list.", 48000.0);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    sorvotest::scaleToRmsDb(talk, -26.0);
    const size_t n = talk.size();
    const char* names[] = {"Lectern", "Panel left", "Panel right"};
    const IColor lectern(255, 0x3A, 0xA0, 0xE8);
    for (int k = 0; k < 3; ++k) {
        Mic& m = add(names[k], 0, k == 0 ? 0xFF3AA0E8u : 0xFFE8A03Au);
        m.input = sorvotest::roomNoise(n, 48000.0, -65.0, 60 + static_cast<std::uint64_t>(k));
        sorvotest::addInto(m.input, talk, k == 0 ? 1.0 : 0.1);
    }
    run(0, n / 2);
    // The talker's input meter moves with the speech.
    auto* meter = dynamic_cast<LevelMeterControl*>(mics[0].rig->ui()->GetControlWithTag(kInputMeterTag));
    ASSERT_NE(meter, nullptr);
    EXPECT_GT(meter->GetTrackValue(0), 0.3);
    // The talker's own floor light, drawn in its window.
    EXPECT_EQ(mics[0].rig->ui()->GetControlWithTag(kLightTag)->GetValue(), 1.0);
    EXPECT_TRUE(near(windowPixel(mics[0], 464, 135.6f, "group-talker-controls.png"),
                     mics[0].rig->plug->resolvedAccent(255), 40));
    for (Mic& m : mics) showMeters(m);
    run(n / 2, n);
    EXPECT_TRUE(eventually(
        [&] { return std::all_of(mics.begin(), mics.end(), [](const Mic& m) { return strips(m).size() == 3; }); }));

    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        const auto& s = strips(mics[k]);
        ASSERT_EQ(s.size(), 3u);
        for (size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(s[j].name, label(mics[j]));
            EXPECT_EQ(s[j].isSelf, j == k);
            EXPECT_EQ(s[j].holdsFloor, j == 0);
        }
        EXPECT_NEAR(s[0].gainDb, 0.0, 1.5);
        for (size_t j = 1; j < 3; ++j) EXPECT_NEAR(s[j].gainDb, -10.0, 2.5);
        EXPECT_EQ(mics[k].rig->ui()->GetControlWithTag(kLightTag)->GetValue(), k == 0 ? 1.0 : 0.0);
        const std::string gain = text(mics[k], kGainTextTag);
        if (k > 0) {
            EXPECT_TRUE(gain.rfind("\xE2\x88\x92"
                                   "9",
                                   0) == 0 ||
                        gain.rfind("\xE2\x88\x92"
                                   "10",
                                   0) == 0)
                << gain;
        }
        // The talker's floor dot, lit in its track colour, in every window.
        EXPECT_TRUE(near(windowPixel(mics[k], 67.5f, 141, "group-meters-" + std::to_string(k) + ".png"), lectern, 40));
    }

    // Bypassed: gone from the others' strips within the staleness limit, its own strip first in its editor.
    mics[2].rig->plugin->queueParam(kBypass, 1.0);
    run(0, 20 * kBlock);
    EXPECT_TRUE(eventually([&] { return strips(mics[0]).size() == 2 && strips(mics[1]).size() == 2; }));
    for (size_t k = 0; k < 2; ++k) {
        ASSERT_EQ(strips(mics[k]).size(), 2u) << k;
        EXPECT_EQ(strips(mics[k])[1].name, label(mics[1]));
    }
    ASSERT_EQ(strips(mics[2]).size(), 3u);
    EXPECT_TRUE(strips(mics[2])[0].isSelf);
    EXPECT_EQ(strips(mics[2])[0].name, label(mics[2]));

    // A microphone of group B never shows in A's strips; alone in B it says so in amber.
    Mic& b = add("Choir", 1, 0);
    b.input = sorvotest::roomNoise(24000, 48000.0, -50.0, 9);
    showMeters(b);
    run(0, 24000);
    EXPECT_TRUE(eventually([&] { return text(b, kGroupLabelTag).find("ALONE") != std::string::npos; }));
    for (size_t k = 0; k < 3; ++k)
        for (const auto& s : strips(mics[k])) EXPECT_NE(s.name, label(b));
    EXPECT_EQ(text(b, kGroupLabelTag), "THE GROUP \xC2\xB7 B \xC2\xB7 ALONE");
    EXPECT_EQ(strips(b).size(), 1u);
    const IColor amber(255, 255, 176, 32);
    EXPECT_EQ(dynamic_cast<ITextControl*>(b.rig->ui()->GetControlWithTag(kGroupLabelTag))->GetText().mFGColor, amber);
    windowPixel(b, 0, 0, "group-alone.png");
}

TEST_F(EditorGroup, TheSixtyFifthInstanceShowsTheGroupFull) {
    std::vector<std::unique_ptr<SorvoAutoMixer>> others;
    while (true) {
        auto plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
        if (plug->slot < 0) break;
        others.push_back(std::move(plug));
    }
    Mic& full = add("Overflow", 0, 0);
    ASSERT_EQ(full.rig->plug->slot, -1);
    full.input.assign(4800, 0.0);
    showMeters(full);
    run(0, 4800);
    EXPECT_TRUE(eventually([&] { return text(full, kGroupLabelTag).find("FULL") != std::string::npos; }));
    EXPECT_EQ(text(full, kGroupLabelTag), "THE GROUP \xC2\xB7 A \xC2\xB7 FULL");
    EXPECT_EQ(strips(full).size(), 1u);
    EXPECT_EQ(dynamic_cast<GroupStripsControl*>(full.rig->ui()->GetControlWithTag(kGroupStripsTag))->message,
              "The group is full: this mic passes at unity.");
    windowPixel(full, 0, 0, "group-full.png");
}

}  // namespace

// X11 last: its macros (None, Bool) clash with the headers above.
#include <X11/Xlib.h>

namespace {

void moveWindow(unsigned long window, int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XMoveWindow(display, window, x, y);
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace
