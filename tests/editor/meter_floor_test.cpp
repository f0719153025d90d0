// The input meter's Target band and readout, and the voice-floor handle beside it, driven through the
// editor's event path with a real plug-in instance: drags, typed values, hover, automatic mode.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "control_rig.h"
#include "editor/level_meter_control.h"
#include "editor/switch_controls.h"
#include "editor/voice_floor_handle.h"
#include "framework/ipeak_avg_sender.h"
#include "support/plugin_sandbox.h"

namespace {

static auto* const sandbox = addPluginSandbox();

using namespace controltest;

IVStyle meterStyle() {
    return DEFAULT_STYLE.WithShowLabel(false)
        .WithShowValue(false)
        .WithDrawFrame(false)
        .WithDrawShadows(false)
        .WithColor(kBG, COLOR_TRANSPARENT)
        .WithColor(kFG, kAccent)
        .WithColor(kFR, w(255))
        .WithColor(kHL, w(18));
}

// Lets a test put a peak and a bar value on the scale directly.
class ProbeMeter : public LevelMeterControl {
public:
    using LevelMeterControl::LevelMeterControl;
    void setPeak(float p) { mPeakValues[0] = p; }
    void setBar(double v) { mValues[0] = v; }
};

// Records what the handle's entry handed back.
class ProbeHandle : public VoiceFloorHandle {
public:
    using VoiceFloorHandle::VoiceFloorHandle;
    void OnTextEntryCompletion(const char* str, int valIdx) override {
        completed.push_back(str ? str : "<null>");
        VoiceFloorHandle::OnTextEntryCompletion(str, valIdx);
    }
    std::vector<std::string> completed;
};

// The input column as the layout builds it: meter, handle, "ANFL" pill.
class InputColumn : public ::testing::Test {
protected:
    Rig rig;
    ProbeMeter* meter =
        rig.attach(new ProbeMeter(IRECT(14, 150, 94, 295), meterStyle(), static_cast<float>(rig.value(kTarget))),
                   kInputMeterTag, "controls");
    ProbeHandle* handle =
        rig.attach(new ProbeHandle(IRECT(14, 150, 94, 295), kVoiceFloor, IRECT(42, 150, 66, 270), kAccent),
                   kVoiceFloorTag, "controls");
    PillToggleControl* anfl = rig.attach(new PillToggleControl(IRECT(27, 126, 81, 144), kAutoNoiseFloor, "ANFL", "ANFL",
                                                               DEFAULT_TEXT, 1.f, kAccent, false));

    void level(float db) { rig.plug.SendControlMsgFromDelegate(kInputMeterTag, 8001, 4, &db); }
};

TEST_F(InputColumn, TheTrackSitsInTheWellAboveTheReadoutStrip) {
    EXPECT_EQ(meter->GetTrackRect(0), IRECT(42, 150, 66, 270));
    EXPECT_EQ(meter->readoutStrip(), IRECT(14, 270, 94, 295));
    EXPECT_EQ(handle->labelStrip(), IRECT(14, 270, 94, 295));
    EXPECT_EQ(meter->bandColour, IColor(38, 0, 184, 255));
    EXPECT_EQ(meter->inBandColour, IColor(255, 0, 184, 255));
    EXPECT_FLOAT_EQ(meter->targetDb, -20.f);
    EXPECT_FLOAT_EQ(meter->levelDb, -96.f);
    struct Case {
        float db, y;
    };
    for (const Case& c : {Case{0.f, 150.f}, Case{-60.f, 270.f}, Case{-30.f, 210.f}, Case{-80.f, 270.f},
                          Case{6.f, 150.f}, Case{-9.f, 168.f}, Case{-3.f, 156.f}}) {
        SCOPED_TRACE(c.db);
        EXPECT_FLOAT_EQ(meter->yOfDb(c.db), c.y);
        EXPECT_FLOAT_EQ(handle->yOfDb(c.db), c.y);
    }
}

TEST_F(InputColumn, TheHandleZoneReachesLeftOfTheTrackAndTheRestBelongsToTheFloorHandle) {
    struct Case {
        float x;
        bool meterDrags;
        bool handleTakes;
    };
    const Case cases[] = {
        {38.f, true, false},                                               // 4 units left of the track
        {37.5f, true, false},                                              // the zone's left end
        {37.4f, false, false},                                             // the meter's, but outside its zone
        {20.f, false, false},  {65.9f, true, false}, {66.f, false, true},  // the well's right edge: the floor handle
        {90.f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        rig.down(c.x, 200.f);
        EXPECT_EQ(meter->dragging, c.meterDrags);
        EXPECT_EQ(handle->dragging, c.handleTakes);
        rig.up(c.x, 200.f);
        EXPECT_FALSE(meter->dragging);
        rig.host.take();
    }
}

TEST_F(InputColumn, DraggingTheBandSendsTheTargetAsOneGesture) {
    rig.down(40.f, 170.f);  // a click jumps to the pointer: -10 dB
    rig.drag(40.f, 210.f, 0.f, 40.f);
    rig.drag(40.f, 100.f, 0.f, -110.f);  // above the top: 0 dB, Target's maximum -6
    rig.drag(40.f, 400.f, 0.f, 300.f);   // below the track: -60
    rig.up(40.f, 400.f);
    EXPECT_EQ(rig.host.take(), "b6 " + perform(rig.plug, kTarget, -10.0) + " " + perform(rig.plug, kTarget, -30.0) +
                                   " p6=1.0000 p6=0.0000 e6");
    EXPECT_DOUBLE_EQ(rig.value(kTarget), -60.0);
    // In the readout strip inside the zone: the bottom of the scale.
    rig.set(kTarget, -20.0);
    rig.click(50.f, 285.f);
    EXPECT_EQ(rig.host.take(), "b6 p6=0.0000 e6");
}

TEST_F(InputColumn, TypedTargetsAreReadAsNumbersAndClamped) {
    struct Case {
        std::string typed;
        double expected;
        bool sent;
    };
    const Case cases[] = {
        {"-18.25", -18.25, true},  // Target is not a stepped parameter: kept as typed
        {"5", -6.0, true},        {"  -30dB", -30.0, true},
        {"-100", -60.0, true},    {"abc", -25.0, false},  // what the double click's first press set stays
        {"dB -12", -25.0, false}, {"nan", -25.0, false},
        {"", -25.0, false},       {"-12.3456789", -12.345, true},  // seven characters fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.typed + "\"");
        rig.doubleClick(50.f, 200.f);
        ASSERT_TRUE(rig.ui.IsTextEntryOpen());
        EXPECT_FALSE(meter->dragging);                                                  // the click's drag was closed
        EXPECT_EQ(rig.host.take(), "b6 " + perform(rig.plug, kTarget, -25.0) + " e6");  // the first press jumps
        rig.type(c.typed);
        EXPECT_DOUBLE_EQ(rig.value(kTarget), c.expected);
        EXPECT_EQ(rig.host.take(), c.sent ? "b6 " + perform(rig.plug, kTarget, c.expected) + " e6" : "");
    }
}

TEST_F(InputColumn, TheEntryOffersTheTargetWithOneDecimal) {
    rig.set(kTarget, -23.46);
    meter->dragging = false;
    rig.ui.OnMouseDblClick(50.f, 200.f, IMouseMod(true));
    ASSERT_TRUE(rig.ui.IsTextEntryOpen());
    EXPECT_EQ(meter->GetTextEntryLength(), DEFAULT_TEXT_ENTRY_LEN);
    rig.commitEntry();
    EXPECT_EQ(rig.host.take(), "b6 " + perform(rig.plug, kTarget, -23.5) + " e6");
    // Right of the zone, nothing opens.
    rig.ui.OnMouseDblClick(30.f, 200.f, IMouseMod(true));
    EXPECT_FALSE(rig.ui.IsTextEntryOpen());
}

TEST_F(InputColumn, ASteppedTargetParameterIsSnappedHalvesAwayFromZero) {
    meter->targetParam = kGroup;  // any stepped parameter: 0..3 in whole steps
    for (const char* typed : {"2.5", "1.4", "-1"}) {
        rig.ui.OnMouseDblClick(50.f, 200.f, IMouseMod(true));
        rig.type(typed);
    }
    EXPECT_EQ(rig.host.take(), "b2 p2=1.0000 e2 b2 p2=0.3333 e2 b2 p2=0.0000 e2");
}

TEST_F(InputColumn, HoverOverTheZoneShowsTheTarget) {
    rig.set(kTarget, -20.0);
    EXPECT_EQ(meter->readoutString(), "-inf");
    rig.hover(40.f, 200.f);
    EXPECT_TRUE(meter->handleHover);
    EXPECT_EQ(meter->readoutString(), "target -20.0");
    rig.hover(30.f, 200.f);  // over the meter, outside the zone
    EXPECT_FALSE(meter->handleHover);
    rig.hover(60.f, 200.f);
    EXPECT_TRUE(meter->handleHover);
    rig.hover(70.f, 200.f);  // the floor handle's part
    EXPECT_FALSE(meter->handleHover);
    EXPECT_TRUE(handle->hovering);
    rig.ui.OnMouseOut();
    EXPECT_FALSE(handle->hovering);
}

TEST_F(InputColumn, WithoutATargetParameterTheMouseDoesNothing) {
    meter->targetParam = -1;
    rig.click(50.f, 200.f);
    rig.hover(50.f, 200.f);
    rig.ui.OnMouseDblClick(50.f, 200.f, IMouseMod(true));
    EXPECT_FALSE(meter->dragging);
    EXPECT_FALSE(meter->handleHover);
    EXPECT_FALSE(rig.ui.IsTextEntryOpen());
    EXPECT_EQ(rig.host.take(), "");
}

TEST_F(InputColumn, TheLevelMessageAndItsColourAgainstTheBand) {
    level(-17.f);
    EXPECT_FLOAT_EQ(meter->levelDb, -17.f);
    float wrongSize[2] = {-5.f, 0.f};
    rig.plug.SendControlMsgFromDelegate(kInputMeterTag, 8001, 8, wrongSize);  // not a level
    EXPECT_FLOAT_EQ(meter->levelDb, -17.f);
    struct Case {
        float level;
        IColor colour;
    };
    const Case cases[] = {
        {-17.f, meter->inBandColour},  {-23.f, meter->inBandColour},  {-20.f, meter->inBandColour},
        {-16.99f, meter->aboveColour}, {-23.01f, meter->belowColour}, {-5.f, meter->aboveColour},
        {-59.f, meter->belowColour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        level(c.level);
        EXPECT_EQ(meter->levelColour(), c.colour);
    }
    EXPECT_EQ(meter->aboveColour, IColor(255, 235, 64, 52));
    EXPECT_EQ(meter->belowColour, IColor(255, 232, 176, 63));
}

TEST_F(InputColumn, TheReadoutShowsThePeakInDecibels) {
    struct Case {
        float peak;  // fraction of the -60..0 scale
        std::string text;
    };
    const Case cases[] = {
        {1.f, "0.0 dB"},     {0.5f, "-30.0 dB"}, {0.01f, "-59.4 dB"}, {0.0078125f, "-inf"},  // -59.53
        {0.f, "-inf"},       {-1.f, "-inf"},     {2.f, "0.0 dB"},     {NAN, "-inf"},
        {-INFINITY, "-inf"}, {0.9f, "-6.0 dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peak);
        meter->setPeak(c.peak);
        EXPECT_EQ(meter->readoutString(), c.text);
    }
    // From the plug-in's meter queue: a full-scale peak is 0 dB.
    iplug::IPeakAvgSender<1>::Data data;
    data.ctrlTag = kInputMeterTag;
    data.vals[0] = 0.1f;
    data.peaks[0] = 1.0f;
    rig.plug.SendControlMsgFromDelegate(kInputMeterTag, 0, sizeof(data), &data);
    EXPECT_EQ(meter->readoutString(), "0.0 dB");
    EXPECT_NEAR(meter->GetTrackValue(0), 40.0 / 60.0, 1e-6);  // -20 dB
}

TEST_F(InputColumn, AFloorClickNearTheLineGrabsItFartherAwayJumps) {
    // Voice Floor -50 dB: the line at 250.
    EXPECT_FLOAT_EQ(handle->yOfDb(rig.value(kVoiceFloor)), 250.f);
    rig.down(70.f, 242.f);  // 8 units away: grabbed, not moved
    EXPECT_TRUE(handle->dragging);
    EXPECT_FLOAT_EQ(handle->grabOffset, 8.f);
    EXPECT_DOUBLE_EQ(rig.value(kVoiceFloor), -50.0);
    rig.drag(70.f, 200.f, 0.f, -42.f);  // the line follows with its offset: 208 is -29 dB
    rig.up(70.f, 200.f);
    EXPECT_FALSE(handle->dragging);
    EXPECT_EQ(rig.host.take(), "b8 " + perform(rig.plug, kVoiceFloor, -29.0) + " e8");

    rig.set(kVoiceFloor, -50.0);
    rig.down(70.f, 241.f);  // 9 units away: the line jumps to the pointer
    EXPECT_FLOAT_EQ(handle->grabOffset, 0.f);
    rig.up(70.f, 241.f);
    EXPECT_EQ(rig.host.take(), "b8 " + perform(rig.plug, kVoiceFloor, -45.5) + " e8");
}

TEST_F(InputColumn, TheBottomOfTheWellIsOff) {
    struct Case {
        float y;
        double expected;
    };
    const Case cases[] = {
        {150.f, 0.0}, {210.f, -30.0}, {267.f, -58.5}, {268.f, -80.0}, {270.f, -80.0}, {290.f, -80.0}, {100.f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        rig.set(kVoiceFloor, -50.0);
        rig.down(80.f, 250.f);  // grab
        rig.drag(80.f, c.y, 0.f, c.y - 250.f);
        rig.up(80.f, c.y);
        EXPECT_NEAR(rig.value(kVoiceFloor), c.expected, 1e-4);
        EXPECT_EQ(handle->isOffValue(rig.value(kVoiceFloor)), c.expected == -80.0);
    }
}

TEST_F(InputColumn, TouchingTheHandleInAutomaticModeTakesManualControlFromTheMeasuredFloor) {
    rig.set(kAutoNoiseFloor, 1.0);
    handle->autoFloorDb = -43.27f;
    ASSERT_TRUE(handle->automaticMode());
    ASSERT_TRUE(anfl->isLit());
    rig.host.take();
    // The measured floor's line is at 236.54; the click is 4 units away after it moved there.
    rig.down(90.f, 240.f);
    EXPECT_FALSE(handle->automaticMode());
    EXPECT_DOUBLE_EQ(rig.value(kAutoNoiseFloor), 0.0);
    EXPECT_FALSE(anfl->isLit());  // the pill follows
    EXPECT_NEAR(rig.value(kVoiceFloor), -43.27, 1e-5);
    rig.up(90.f, 240.f);
    EXPECT_EQ(rig.host.take(), "b8 b10 p10=0.0000 e10 " + perform(rig.plug, kVoiceFloor, -43.27) + " e8");
    // Far from the line, the floor jumps after the switch.
    rig.set(kAutoNoiseFloor, 1.0);
    rig.host.take();
    rig.click(90.f, 160.f);
    EXPECT_EQ(rig.host.take(), "b8 b10 p10=0.0000 e10 " + perform(rig.plug, kVoiceFloor, -43.27) + " " +
                                   perform(rig.plug, kVoiceFloor, -5.0) + " e8");
}

TEST_F(InputColumn, TheFloorEntryOffersOffOrTheValueAndTakesOffOrNumbers) {
    rig.set(kVoiceFloor, -80.0);
    rig.ui.OnMouseDblClick(80.f, 200.f, IMouseMod(true));
    ASSERT_TRUE(rig.ui.IsTextEntryOpen());
    EXPECT_EQ(handle->GetTextEntryLength(), 16);
    rig.commitEntry();
    rig.set(kVoiceFloor, -42.5);
    rig.ui.OnMouseDblClick(80.f, 200.f, IMouseMod(true));
    rig.commitEntry();
    rig.set(kAutoNoiseFloor, 1.0);
    handle->autoFloorDb = -43.27f;
    rig.ui.OnMouseDblClick(80.f, 200.f, IMouseMod(true));
    rig.ui.OnKeyDown(0.f, 0.f, IKeyPress("", kVK_ESCAPE));
    EXPECT_EQ(handle->completed, (std::vector<std::string>{"off", "-42.5"}));
    EXPECT_TRUE(handle->automaticMode());  // cancelled: still automatic

    struct Case {
        std::string typed;
        double expected;
        bool automaticAfter;
    };
    const Case cases[] = {
        {"abc", -42.5, true},       // neither off nor a number: automatic mode stays
        {"-70", -70.0, false},      // a number takes manual control
        {" OFF ", -80.0, false},    //
        {"-20 dB", -20.0, false},   //
        {"\tOff\n", -80.0, false},  //
        {"of f", -80.0, true},      //
        {"100", 0.0, false},        //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.typed + "\"");
        rig.set(kAutoNoiseFloor, 1.0);
        rig.ui.OnMouseDblClick(80.f, 200.f, IMouseMod(true));
        rig.type(c.typed);
        EXPECT_NEAR(rig.value(kVoiceFloor), c.expected, 1e-9);
        EXPECT_EQ(handle->automaticMode(), c.automaticAfter);
    }
}

TEST(VoiceFloorHandleText, OffIsThreeLettersInAnyCaseWithBlanksAround) {
    for (const char* t : {"off", "OFF", "Off", " oFf ", "\t\noff\r\v\f"}) EXPECT_TRUE(VoiceFloorHandle::isOff(t)) << t;
    for (const char* t : {"", "   ", "of", "offf", "o ff", "0ff", "off.", "-off"}) {
        EXPECT_FALSE(VoiceFloorHandle::isOff(t)) << t;
    }
}

}  // namespace
