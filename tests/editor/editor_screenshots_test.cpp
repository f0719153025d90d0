// The whole editor of a live instance drawn by the off-screen renderer: both views at 0.75x, 1x and 2x,
// kept as PNG files under the build's test-artifacts folder, with the pixels that carry the layout's
// meaning checked at every scale; and an idle editor that has nothing new to draw.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "editor/gain_displays.h"
#include "framework/icontrols.h"
#include "framework/offscreen.h"
#include "plugin/factory.h"
#include "plugin/sorvo_auto_mixer.h"
#include "support/plugin_sandbox.h"
#include "support/speech.h"
#include "tools/vst3_host.h"

namespace {

using namespace iplug::igraphics;
using sorvo::host::Plugin;
namespace Vst = Steinberg::Vst;

const auto* const sandbox = addPluginSandbox();

constexpr int kBlock = 480;

bool near(const IColor& a, const IColor& b, int tolerance = 6) {
    return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance && std::abs(a.B - b.B) <= tolerance;
}

// Three microphones of group A processing a talker, the first one's editor open and drawn off-screen.
class EditorScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        SetResourceDir(SORVO_RESOURCES_DIR);
        ASSERT_TRUE(renderer.IsValid()) << renderer.Error();
        std::vector<double> talk;
        try {
            talk = sorvotest::speak("Good morning everyone, and welcome to the panel.", 48000.0);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        sorvotest::scaleToRmsDb(talk, -24.0);
        const char* names[] = {"Lectern", "Panel left", "Panel right"};
        const std::uint32_t colours[] = {0xFF3AA0E8u, 0xFFE8A03Au, 0u};
        for (int k = 0; k < 3; ++k) {
            std::string error;
            auto p = Plugin::create(sorvoautomixer::plugin::pluginFactory(), error, &loop);
            ASSERT_TRUE(p) << error;
            Plugin::Setup setup;
            setup.sampleSize = Vst::kSample64;
            setup.inChannels = 1;
            setup.outChannels = 1;
            setup.maxBlock = kBlock;
            ASSERT_TRUE(p->start(setup, &error)) << error;
            p->setChannelContext(names[k], k + 1, colours[k]);
            std::vector<double> in = sorvotest::roomNoise(talk.size(), 48000.0, -62.0, 7 + static_cast<unsigned>(k));
            sorvotest::addInto(in, talk, k == 0 ? 1.0 : 0.12);
            inputs.push_back(std::move(in));
            plugins.push_back(std::move(p));
        }
        mixer = dynamic_cast<SorvoAutoMixer*>(plugins[0]->component());
        ASSERT_NE(mixer, nullptr);
        IGraphics* graphics = mixer->CreateGraphics();
        ASSERT_TRUE(renderer.Attach(*graphics));
        mixer->OpenEditor(graphics);
        run(inputs[0].size() * 2 / 3);
    }
    void TearDown() override {
        if (mixer && mixer->GetUI()) {
            renderer.Detach(*mixer->GetUI());
            mixer->CloseEditor();
        }
        plugins.clear();
    }
    // Processes the first frames of every input, ticking every instance each 20 ms.
    void run(size_t frames) {
        std::vector<double> out(kBlock);
        for (size_t start = 0; start + kBlock <= frames; start += kBlock) {
            for (size_t k = 0; k < plugins.size(); ++k) {
                const double* ip[1] = {inputs[k].data() + start};
                double* op[1] = {out.data()};
                plugins[k]->process64(ip, op, kBlock);
            }
            if ((start / kBlock) % 2 == 1)
                for (auto& p : plugins) dynamic_cast<SorvoAutoMixer*>(p->component())->OnIdle();
        }
    }
    // Processes frames of every input from offset on, ticking every instance each 20 ms.
    void runFrom(size_t offset, size_t frames) {
        std::vector<double> out(kBlock);
        for (size_t start = offset; start + kBlock <= offset + frames && start + kBlock <= inputs[0].size();
             start += kBlock) {
            for (size_t k = 0; k < plugins.size(); ++k) {
                const double* ip[1] = {inputs[k].data() + start};
                double* op[1] = {out.data()};
                plugins[k]->process64(ip, op, kBlock);
            }
            if (((start - offset) / kBlock) % 2 == 1)
                for (auto& p : plugins) dynamic_cast<SorvoAutoMixer*>(p->component())->OnIdle();
        }
    }
    IGraphics& ui() { return *mixer->GetUI(); }
    int draw(float scale, const std::string& name) {
        ui().Resize(542, 428, scale, false);
        const int drawn = renderer.DrawFrame(ui());
        const std::filesystem::path dir(SORVO_TEST_ARTIFACTS_DIR);
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(renderer.WritePNG((dir / name).string()));
        return drawn;
    }

    OffscreenRenderer renderer;
    sorvo::host::RunLoop loop;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::vector<std::vector<double>> inputs;
    SorvoAutoMixer* mixer = nullptr;
};

TEST_F(EditorScreenshots, BothViewsAtThreeScales) {
    const IColor background(255, 10, 10, 10), card(255, 20, 20, 20), bar(255, 17, 17, 17);
    const IColor accent = mixer->resolvedAccent(255);
    for (const bool meters : {false, true}) {
        // Through the view switch, as a user changes the view.
        ui().Resize(542, 428, 1.f, false);
        ui().OnMouseDown(meters ? 380.f : 290.f, 58.f, IMouseMod(true));
        ui().OnMouseUp(meters ? 380.f : 290.f, 58.f, IMouseMod(true));
        ASSERT_EQ(mixer->metersShown, meters);
        mixer->OnIdle();
        for (const float scale : {0.75f, 1.f, 2.f}) {
            const std::string name = std::string("editor-") + (meters ? "meters" : "controls") + "-" +
                                     std::to_string(static_cast<int>(scale * 100)) + ".png";
            SCOPED_TRACE(name);
            EXPECT_GT(draw(scale, name), 0);
            EXPECT_EQ(renderer.Width(), static_cast<int>(std::lround(542 * scale)));
            EXPECT_EQ(renderer.Height(), static_cast<int>(std::lround(428 * scale)));
            EXPECT_TRUE(near(renderer.Pixel(5, 80), background));
            EXPECT_TRUE(near(renderer.Pixel(20, 370), card));
            EXPECT_TRUE(near(renderer.Pixel(10, 16), bar));
            // The bypass pill's dot is lit in the accent while the plug-in runs.
            EXPECT_TRUE(near(renderer.Pixel(418 + 0.6f * 15 + 2.5f, 58), accent, 40));
            // The selected segment of the view switch is filled with the accent.
            const IColor segment = renderer.Pixel(meters ? 398 : 266, 58);
            EXPECT_TRUE(near(segment, accent, 40)) << segment.R << " " << segment.G << " " << segment.B << " vs "
                                                   << accent.R << " " << accent.G << " " << accent.B;
            if (meters) {
                // The first strip's colour bar carries the talker's track colour, its dot lit.
                EXPECT_TRUE(near(renderer.Pixel(60, 105), IColor(255, 0x3A, 0xA0, 0xE8), 30));
                EXPECT_TRUE(near(renderer.Pixel(67.5f, 141), IColor(255, 0x3A, 0xA0, 0xE8), 40));
            } else {
                // The meter well and the floor light of the talker's own microphone.
                EXPECT_TRUE(near(renderer.Pixel(464, 135.6f), accent, 40));
            }
        }
    }
}

TEST_F(EditorScreenshots, AnIdleEditorHasNothingToDraw) {
    for (const bool meters : {false, true}) {
        SCOPED_TRACE(meters ? "meters" : "controls");
        mixer->showView(meters);
        draw(1.f, "editor-idle.png");
        // No audio and no change: the idle ticks leave every control as drawn.
        for (int k = 0; k < 3; ++k) mixer->OnIdle();
        // As the window does: ask, then draw.
        EXPECT_TRUE(ui().IsDirty());
        renderer.DrawFrame(ui());
        for (int k = 0; k < 3; ++k) mixer->OnIdle();
        int dirty = 0;
        std::string which;
        ui().ForAllControls([&](IControl& c) {
            if (!c.IsHidden() && c.IsDirty()) {
                ++dirty;
                which += typeid(c).name() + std::string(" ");
            }
        });
        EXPECT_EQ(dirty, 0) << which;
        EXPECT_FALSE(ui().IsDirty());
    }
}

// The window draws only the dirty controls' pixels, every frame, into its back buffer when the swap keeps it,
// else into a store of its own copied into the window. After runs of partial frames of a talking group, a
// full frame of the same state must give exactly the same pixels.
TEST_F(EditorScreenshots, PartialFramesLeaveExactlyTheFullFramesPixels) {
    struct Case {
        bool meters;
        float scale;
        bool keeps;
    };
    for (const Case c : {Case{false, 1.f, true}, Case{false, 2.f, true}, Case{true, 1.f, true}, Case{true, 2.f, true},
                         Case{false, 1.f, false}, Case{true, 2.f, false}}) {
        const std::string tag = std::string(c.meters ? "meters" : "controls") + "-" +
                                std::to_string(static_cast<int>(c.scale * 100)) + (c.keeps ? "" : "-store");
        SCOPED_TRACE(tag);
        renderer.SetKeepsPicture(c.keeps);
        mixer->showView(c.meters);
        ui().Resize(542, 428, c.scale, false);
        ASSERT_GT(renderer.DrawDirtyFrame(ui()), 0);  // a new store: drawn in full
        const long whole = static_cast<long>(renderer.Width()) * renderer.Height();
        EXPECT_EQ(ui().LastDirtyPixels(), whole);
        size_t offset = inputs[0].size() * 2 / 3;
        int partialFrames = 0, drawnFrames = 0;
        for (int frame = 0; frame < 18 && offset + 4 * kBlock <= inputs[0].size(); ++frame) {
            // 40 ms of the talk (two idle ticks); every third frame the pointer also moves over a control.
            runFrom(offset, 4 * kBlock);
            offset += 4 * kBlock;
            if (frame % 3 == 2) ui().OnMouseOver(frame % 2 ? 503.f : 60.f, frame % 2 ? 401.f : 200.f, IMouseMod());
            // The floor light flips on and off (its halo reaches beyond its rectangle).
            mixer->SendControlValueFromDelegate(kLightTag, frame % 2 ? 1.0 : 0.0);
            if (!ui().IsDirty()) continue;
            ASSERT_GE(renderer.DrawDirtyFrame(ui()), 0);
            if (ui().LastDirtyPixels() < whole) ++partialFrames;
            // A full frame drawn straight into the framebuffer makes the next frame a full one: the reference
            // is drawn after every third frame only, so partial frames pile up between.
            if (++drawnFrames % 3 != 0) continue;
            const std::vector<unsigned char> partial = renderer.RGBA();
            ASSERT_FALSE(ui().IsDirty());
            renderer.DrawFrame(ui());
            const std::vector<unsigned char>& full = renderer.RGBA();
            ASSERT_EQ(partial.size(), full.size());
            long differing = 0;
            for (size_t i = 0; i < full.size(); i += 4)
                if (std::memcmp(&partial[i], &full[i], 3) != 0) ++differing;
            if (differing > 0) {
                const std::filesystem::path dir(SORVO_TEST_ARTIFACTS_DIR);
                renderer.WritePNG((dir / ("partial-" + tag + "-full.png")).string());
                ADD_FAILURE() << differing << " pixels differ after frame " << frame << " (dirty pixels "
                              << ui().LastDirtyPixels() << ")";
                break;
            }
        }
        // The talk moved the meters: most frames redrew only part of the window.
        EXPECT_GE(partialFrames, 3);
        const std::filesystem::path dir(SORVO_TEST_ARTIFACTS_DIR);
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(renderer.WritePNG((dir / ("editor-partial-" + tag + ".png")).string()));
    }
}

}  // namespace
