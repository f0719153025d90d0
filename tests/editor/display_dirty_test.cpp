// The displays the idle refresh feeds every tick mark themselves dirty only when what they draw changes:
// a meter when a bar, peak or level line lands on another pixel at the current scale (or its readout's
// text changes), the light when it goes on or off. Values that move nothing on screen draw no frame.
// The meters mark only the parts a new value can change; the frame drawn as the window draws it (only
// those parts, copied over the last frame) must leave exactly the pixels of a full redraw.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "control_rig.h"
#include "editor/gain_displays.h"
#include "editor/level_meter_control.h"
#include "framework/ipeak_avg_sender.h"
#include "framework/offscreen.h"

namespace {

using namespace controltest;

struct Case {
    const char* name;
    float scale;
    std::function<IControl*(Rig&)> make;
    std::function<void(IControl&)> first, second;  // the drawn value, then the new one
    bool dirty;
};

IControl* light(Rig& rig) {
    return rig.attach(new LightControl(IRECT(460, 131.6f, 468, 139.6f), IColor(255, 58, 160, 232)));
}
IControl* gainMeter(Rig& rig) {
    return rig.attach(new GainMeterControl(IRECT(475, 150, 505, 300), IColor(255, 58, 160, 232)));
}
IControl* rideMeter(Rig& rig) {
    return rig.attach(new RideMeterControl(IRECT(414, 150, 442, 300), IColor(255, 58, 160, 232)));
}
IControl* levelMeter(Rig& rig) {
    return rig.attach(new LevelMeterControl(IRECT(14, 150, 94, 295), DEFAULT_STYLE, -20.f));  // as in the editor
}
std::function<void(IControl&)> value(double v) {
    return [v](IControl& c) { c.SetValueFromDelegate(v); };
}
// A meter packet: the bar's and the peak's amplitude.
std::function<void(IControl&)> levels(float bar, float peak) {
    return [bar, peak](IControl& c) {
        iplug::IPeakAvgSender<1>::Data d;
        d.vals[0] = bar;
        d.peaks[0] = peak;
        c.OnMsgFromDelegate(iplug::IPeakAvgSender<1>::kUpdateMessage, sizeof(d), &d);
    };
}
std::function<void(IControl&)> rideLevel(float db) {
    return [db](IControl& c) { c.OnMsgFromDelegate(LevelMeterControl::kRideLevelMessage, sizeof(float), &db); };
}
float amp(float db) {
    return std::pow(10.f, db / 20.f);
}

// Both steps at once before a frame: a value, then the pointer over the meter's handle (which changes the
// whole meter's look).
std::function<void(IControl&)> thenHover(std::function<void(IControl&)> step, float x, float y) {
    return [step, x, y](IControl& c) {
        step(c);
        c.GetUI()->OnMouseOver(x, y, IMouseMod());
    };
}

TEST(DisplayDirty, OnlyWhatLandsOnAnotherPixelOrStateRedraws) {
    // The gain meter's inner scale is 146 units high: one unit is 1/146 of the value; 0 dB is at 30/42.
    const double zeroDb = 30.0 / 42.0;
    const Case cases[] = {
        {"light stays on", 1.f, light, value(1.0), value(0.8), false},
        {"light goes off", 1.f, light, value(1.0), value(0.2), true},
        {"light comes on", 1.f, light, value(0.0), value(0.6), true},
        {"gain moves a tenth of a pixel", 1.f, gainMeter, value(0.5), value(0.5 + 0.1 / 146), false},
        {"gain moves two pixels", 1.f, gainMeter, value(0.5), value(0.5 + 2.0 / 146), true},
        {"gain moves 0.3 units at 1x", 1.f, gainMeter, value(0.5), value(0.5 + 0.3 / 146), false},
        {"gain moves 0.3 units at 2x", 2.f, gainMeter, value(0.5), value(0.5 + 0.3 / 146), true},
        {"gain boost becomes a cut", 1.f, gainMeter, value(0.9), value(0.4), true},
        {"gain cut becomes a boost at 2x", 2.f, gainMeter, value(0.2), value(0.95), true},
        {"gain back to 0 dB", 1.f, gainMeter, value(0.2), value(zeroDb), true},
        {"gain from 0 dB to full boost", 1.f, gainMeter, value(zeroDb), value(1.0), true},
        {"gain to the bottom", 1.f, gainMeter, value(0.6), value(0.0), true},
        {"ride moves a tenth of a pixel", 1.f, rideMeter, value(0.7), value(0.7 + 0.1 / 150), false},
        {"ride moves two pixels", 1.f, rideMeter, value(0.7), value(0.7 + 4.0 / 150), true},
        {"ride back to the centre", 1.f, rideMeter, value(0.7), value(0.5), true},
        {"level within a pixel", 1.f, levelMeter, levels(amp(-31.f), amp(-12.f)), levels(amp(-31.01f), amp(-12.f)),
         false},
        {"level bar moves", 1.f, levelMeter, levels(amp(-30.f), amp(-12.f)), levels(amp(-20.f), amp(-12.f)), true},
        {"peak readout changes", 1.f, levelMeter, levels(amp(-30.f), amp(-12.f)), levels(amp(-30.f), amp(-12.3f)),
         true},
        {"same ride level", 1.f, levelMeter, rideLevel(-21.f), rideLevel(-21.f), false},
        {"ride level within a pixel", 1.f, levelMeter, rideLevel(-21.f), rideLevel(-21.01f), false},
        {"ride level line moves", 1.f, levelMeter, rideLevel(-21.f), rideLevel(-30.f), true},
        {"ride level leaves the band", 1.f, levelMeter, rideLevel(-21.f), rideLevel(-23.5f), true},
        {"level bar falls to nothing at 2x", 2.f, levelMeter, levels(amp(-10.f), amp(-6.f)), levels(0.f, 0.f), true},
        {"peak goes over 0 dB", 1.f, levelMeter, levels(amp(-30.f), amp(-3.f)), levels(amp(-30.f), amp(1.f)), true},
        {"level bar rises into the band", 1.f, levelMeter, levels(amp(-40.f), amp(-30.f)),
         levels(amp(-19.f), amp(-18.f)), true},
        {"level bar moves, then the pointer takes the handle", 1.f, levelMeter, levels(amp(-30.f), amp(-12.f)),
         thenHover(levels(amp(-25.f), amp(-12.f)), 45.f, 200.f), true},
    };
    OffscreenRenderer renderer;
    ASSERT_TRUE(renderer.IsValid()) << renderer.Error();
    SetResourceDir(SORVO_RESOURCES_DIR);
    // The window's back buffer as the store, and the graphics' own store copied into it.
    for (const bool keeps : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (keeps ? " (drawn into the window)" : " (through a store of its own)"));
            renderer.SetKeepsPicture(keeps);
            Rig rig;
            ASSERT_TRUE(rig.ui.LoadFont("Roboto-Regular", "Roboto-Regular.ttf"));  // the meter's readout
            rig.ui.AttachPanelBackground(IPattern(gr(20)));
            rig.ui.Resize(rig.ui.Width(), rig.ui.Height(), c.scale, false);
            IControl* control = c.make(rig);
            c.first(*control);
            ASSERT_GE(renderer.DrawDirtyFrame(rig.ui, false), 1);
            ASSERT_FALSE(rig.ui.IsDirty());
            c.second(*control);
            EXPECT_EQ(rig.ui.IsDirty(), c.dirty);
            if (c.dirty) {
                ASSERT_GE(renderer.DrawDirtyFrame(rig.ui), 1);
                const long whole = static_cast<long>(renderer.Width()) * renderer.Height();
                EXPECT_LT(rig.ui.LastDirtyPixels(), whole) << "the frame was not a partial one";
                const std::vector<unsigned char> partial = renderer.RGBA();
                renderer.DrawFrame(rig.ui);
                const std::vector<unsigned char>& full = renderer.RGBA();
                ASSERT_EQ(partial.size(), full.size());
                long differing = 0;
                for (size_t i = 0; i < full.size(); i += 4)
                    if (std::memcmp(&partial[i], &full[i], 3) != 0) ++differing;
                EXPECT_EQ(differing, 0) << "pixels of the partial frame differ from a full redraw";
            }
            renderer.Detach(rig.ui);
        }
}

}  // namespace
