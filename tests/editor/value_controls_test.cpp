// The Output knob, the Input knob, the column sliders, the value readouts and the group letters of the
// controls view, driven through the editor's event path with a real plug-in instance.

#include "editor/value_controls.h"

#include <gtest/gtest.h>

#include <string>

#include "control_rig.h"
#include "editor/formatters.h"
#include "editor/output_knob_control.h"
#include "support/plugin_sandbox.h"

namespace {

// Initialised with the file's other statics, so the sandbox is registered before a test body
// builds its Rig and plug-in.
static auto* const sandbox = addPluginSandbox();

using namespace controltest;
using sorvolith::controls::OutputKnobControl;
using namespace sorvoautomixer::plugin;

// The display text uses the minus sign U+2212 instead of the ASCII hyphen. Text entry has to read
// both, or a displayed negative value could not be committed unchanged.
const std::string kMinus = "\u2212";

IVStyle baseStyle() {
    return DEFAULT_STYLE.WithShowLabel(false)
        .WithShowValue(false)
        .WithDrawFrame(false)
        .WithDrawShadows(false)
        .WithColor(kBG, COLOR_TRANSPARENT);
}

// The ring and bubble colours that the tests check, w(36) and gr(30), are not among these entries;
// the control brings them itself.
IVStyle outputKnobStyle() {
    return DEFAULT_STYLE.WithHideCursor(false)
        .WithShowLabel(false)
        .WithShowValue(false)
        .WithDrawFrame(false)
        .WithDrawShadows(false)
        .WithWidgetFrac(0.92f)
        .WithColor(kBG, COLOR_TRANSPARENT)
        .WithColor(kFG, gr(19))
        .WithColor(kPR, gr(34))
        .WithColor(kFR, w(255))
        .WithColor(kX1, kAccent);
}

IVStyle knobStyle() {
    return baseStyle()
        .WithHideCursor(false)
        .WithColor(kFG, gr(30))
        .WithColor(kPR, gr(34))
        .WithColor(kFR, w(255))
        .WithColor(kX1, kAccent);
}

// The colour passed in becomes kX1; the other entries are the same for any slider.
IVStyle sliderStyle(const IColor& colour) {
    return baseStyle()
        .WithHideCursor(false)
        .WithColor(kFG, w(255))
        .WithColor(kPR, gr(210))
        .WithColor(kFR, w(255))
        .WithColor(kSH, w(18))
        .WithColor(kX1, colour);
}

// The last two colours are the background and the text of the open entry. The hover test below
// expects the readout to hold this text's foreground colour.
const IText kEntry(12.5f, w(255), "Roboto-Regular", EAlign::Center, EVAlign::Middle, 0.f, gr(30), w(255));
const IText kValue(12.5f, w(133), "Roboto-Regular");

// A value readout that also records what its text entry handed back.
class ProbeValueText : public ValueTextControl {
public:
    using ValueTextControl::ValueTextControl;
    // Records the text before the base class parses it, so completed shows what the entry returned
    // whatever becomes of the value. Null is replaced because a std::string cannot be built from
    // it. The base call is still needed to set the parameter.
    void OnTextEntryCompletion(const char* str, int valIdx) override {
        completed.push_back(str ? str : "<null>");
        ValueTextControl::OnTextEntryCompletion(str, valIdx);
    }
    std::vector<std::string> completed;
};

class OutputKnob : public ::testing::Test {
protected:
    // Declared first because the initialisers below call attach on it, and members are initialised
    // in order of declaration.
    Rig rig;
    OutputKnobControl* knob =
        rig.attach(new OutputKnobControl(IRECT(468, 362, 538, 412), kOutput, "", outputKnobStyle(), false, false,
                                         -135.f, 135.f, 0.f, EDirection::Vertical, 4.0, 2.f));
    // A second control on the same parameter. It is never touched itself, so its value shows
    // whether an edit of the knob reaches the others.
    ValueTextControl* peer =
        rig.attach(new ValueTextControl(IRECT(0, 0, 60, 20), kOutput, kValue, kEntry, formatSignedDb));
};

TEST_F(OutputKnob, OnlyTheKnobSquareAtTheBottomAnswersTheMouse) {
    // The knob is 22 wide and centred on x = (468 + 538) / 2 = 503, giving 492 to 514. It stands
    // on the bottom edge, so its top is 412 - 22 = 390.
    EXPECT_EQ(knob->GetWidgetBounds(), IRECT(492, 390, 514, 412));
    EXPECT_EQ(knob->GetTargetRECT(), IRECT(492, 390, 514, 412));
    // The bubble is centred on 503 as well and ends 5 above the knob. The entry covers it with 2
    // to spare at the sides and 1 at the top.
    EXPECT_EQ(knob->bubbleRect(), IRECT(473, 366, 533, 385));
    EXPECT_EQ(knob->entryRect(), IRECT(471, 365, 535, 385));
    EXPECT_FALSE(knob->GetMouseIsOver());
    rig.hover(480.f, 375.f);  // inside the rectangle, above the knob
    EXPECT_FALSE(knob->GetMouseIsOver());
    rig.hover(503.f, 401.f);
    EXPECT_TRUE(knob->GetMouseIsOver());
    rig.hover(503.f, 380.f);  // the bubble goes as soon as the pointer leaves the square
    EXPECT_FALSE(knob->GetMouseIsOver());
    EXPECT_EQ(knob->ringColour, w(36));
    EXPECT_EQ(knob->bubbleFill, gr(30));
    EXPECT_EQ(knob->bubbleOutline, w(36));
    EXPECT_FLOAT_EQ(knob->knobSize, 22.f);
}

TEST_F(OutputKnob, AVerticalDragOfTheKnobHeightTimesFourIsTheWholeTravel) {
    rig.down(503.f, 401.f);
    EXPECT_TRUE(knob->dragging);
    // Up is negative y and raises the value. Each step of 11 out of 22 * 4 = 88 adds 0.125, so the
    // default 0.5 goes to 0.625 and then 0.75.
    rig.drag(503.f, 390.f, 0.f, -11.f);
    rig.drag(503.f, 379.f, 0.f, -11.f);  // 22 units: a quarter of 88
    rig.up(503.f, 379.f);
    EXPECT_FALSE(knob->dragging);
    // The host's record reads b for the start of a gesture, p for a value and e for its end, with
    // the parameter's index. One drag has to stay one gesture around all its values. On the scale
    // of -24 to 24, 0.75 is 12.
    EXPECT_EQ(rig.host.take(), "b9 p9=0.6250 p9=0.7500 e9");
    EXPECT_DOUBLE_EQ(rig.value(kOutput), 12.0);
    EXPECT_DOUBLE_EQ(peer->GetValue(), 0.75);  // the other control of Output follows
}

TEST_F(OutputKnob, AltClickReturnsToTheDefaultWithoutADrag) {
    rig.set(kOutput, 5.0);
    // Left button with Alt. The press alone makes the whole edit, so the gesture is complete
    // before the moves below.
    rig.down(503.f, 401.f, IMouseMod(true, false, false, false, true));
    EXPECT_FALSE(knob->dragging);
    // Moving before the release does not drag the knob off its default.
    rig.drag(503.f, 381.f, 0.f, -20.f, IMouseMod(true, false, false, false, true));
    rig.drag(503.f, 401.f, 0.f, 20.f, IMouseMod(true, false, false, false, true));
    rig.drag(503.f, 396.f, 0.f, -5.f, IMouseMod(true, false, false, false, true));
    rig.up(503.f, 396.f, IMouseMod(true, false, false, false, true));
    EXPECT_EQ(rig.host.take(), "b9 p9=0.5000 e9");
    EXPECT_DOUBLE_EQ(rig.value(kOutput), 0.0);
    EXPECT_DOUBLE_EQ(knob->GetValue(), 0.5);
    // The bubble does not stay once the pointer has left.
    EXPECT_TRUE(knob->GetMouseIsOver());
    rig.hover(300.f, 200.f);
    EXPECT_FALSE(knob->GetMouseIsOver());
    EXPECT_FALSE(knob->dragging);
}

TEST_F(OutputKnob, ADoubleClickOpensTheDisplayTextAndTypedValuesMoveEveryControl) {
    rig.set(kOutput, -3.5);
    rig.doubleClick(503.f, 401.f);
    ASSERT_TRUE(rig.ui.IsTextEntryOpen());
    EXPECT_FALSE(knob->dragging);
    EXPECT_EQ(knob->GetTextEntryLength(), 16);
    // Discards whatever the double click itself told the host, so the next take holds the entry's
    // edit alone.
    rig.host.take();
    rig.commitEntry();  // the display text unchanged
    // perform writes the p part for a value in the parameter's own units. Getting -3.5 back shows
    // that the display text, with its minus sign and unit, is read without loss.
    EXPECT_EQ(rig.host.take(), "b9 " + perform(rig.plug, kOutput, -3.5) + " e9");

    struct Case {
        std::string typed;
        double expected;
        bool sent;
    };
    // The rows run in order on one knob, so a row that sends nothing expects the value of the row
    // before. "100" is limited to 24, and "abc" and the empty text then leave 24. In the last row
    // the 7 is cut off and only blanks remain, so the 5 stays.
    const Case cases[] = {
        {kMinus + "2", -2.0, true},
        {"  +6.5 dB", 6.5, true},
        {"100", 24.0, true},
        {"abc", 24.0, false},
        {"", 24.0, false},
        {std::string(15, ' ') + "5", 5.0, true},   // sixteen characters fit
        {std::string(16, ' ') + "7", 5.0, false},  // the seventeenth is not taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.typed + "\"");
        rig.doubleClick(503.f, 401.f);
        rig.host.take();
        rig.type(c.typed);
        EXPECT_FALSE(rig.ui.IsTextEntryOpen());
        EXPECT_DOUBLE_EQ(rig.value(kOutput), c.expected);
        EXPECT_DOUBLE_EQ(knob->GetValue(), rig.plug.GetParam(kOutput)->GetNormalized());
        EXPECT_DOUBLE_EQ(peer->GetValue(), rig.plug.GetParam(kOutput)->GetNormalized());
        // A refused text must not even open a gesture, hence the empty record.
        EXPECT_EQ(rig.host.take(), c.sent ? "b9 " + perform(rig.plug, kOutput, c.expected) + " e9" : "");
    }
}

TEST(RingKnob, InputDragsByTheKnobSizeTimesFour) {
    Rig rig;
    auto* knob = rig.attach(new RingKnobControl(IRECT(35, 298, 73, 336), kInput, "", knobStyle(), false, false, -135.f,
                                                135.f, 0.f, EDirection::Vertical, 4.0, 2.f));
    EXPECT_EQ(knob->ringColour, w(56));
    rig.down(54.f, 317.f);
    // The knob is 38 high, so the full travel is 38 * 4 = 152. Moving up 38 takes 0.5 to 0.75, and
    // coming down 19 gives 0.625, which is 0.625 * 48 - 24 = 6.
    rig.drag(54.f, 279.f, 0.f, -38.f);  // a quarter of 152
    rig.drag(54.f, 298.f, 0.f, 19.f);
    rig.up(54.f, 298.f);
    EXPECT_EQ(rig.host.take(), "b7 p7=0.7500 p7=0.6250 e7");
    EXPECT_DOUBLE_EQ(rig.value(kInput), 6.0);
}

class DotSlider : public ::testing::Test {
protected:
    Rig rig;
    // The Range column at x = 124.
    DotSliderControl* slider =
        rig.attach(new DotSliderControl(IRECT(129, 132, 147, 318), kRange, "", sliderStyle(kAccent), true,
                                        EDirection::Vertical, 4.0, 18.f, 6.f, false, 0.f, 0.f));
};

TEST_F(DotSlider, DraggingTheDiscMovesByTheTrackLengthTimesFour) {
    // The track is 6 wide around x = 138 and 309 - 141 = 168 long; the positions and distances in
    // these tests come from that length.
    EXPECT_EQ(slider->GetTrackBounds(), IRECT(135, 141, 141, 309));  // the disc's centre stays 9 from the ends
    EXPECT_FLOAT_EQ(slider->discSize, 18.f);
    EXPECT_FLOAT_EQ(slider->trackWidth, 6.f);
    EXPECT_EQ(slider->ringColour, gr(20));
    // Range 10 of 0..30: the disc's centre a third of the way up, at 253.
    rig.down(138.f, 253.f);
    // The travel is 168 * 4 = 672, so 42 adds 0.0625, or 1.875 of the 30: 10 becomes 11.875. The
    // record below holds a single value because a press on the disc does not move it.
    rig.drag(138.f, 211.f, 0.f, -42.f);  // 42 of 672
    rig.up(138.f, 211.f);
    EXPECT_EQ(rig.host.take(), "b1 " + perform(rig.plug, kRange, 11.875) + " e1");
    EXPECT_DOUBLE_EQ(rig.value(kRange), 11.875);
}

TEST_F(DotSlider, APressBesideTheDiscJumpsThere) {
    // At Range 10 the disc reaches from 244 to 262, so this press misses it. 225 is 84 above the
    // lower end of the 168 track, which is 0.5.
    rig.click(138.f, 225.f);  // half way up the track
    EXPECT_EQ(rig.host.take(), "b1 p1=0.5000 e1");
    EXPECT_DOUBLE_EQ(rig.value(kRange), 15.0);
}

class ValueText : public ::testing::Test {
protected:
    Rig rig;
    ProbeValueText* range =
        rig.attach(new ProbeValueText(IRECT(106, 308, 170, 326), kRange, kValue, kEntry, formatRangeDb));
    ProbeValueText* input =
        rig.attach(new ProbeValueText(IRECT(14, 336, 94, 360), kInput, kValue, kEntry, formatSignedDb));
};

TEST_F(ValueText, ALeftClickOffersTheFormattedTextAndSendsItBackUnchanged) {
    // The entry is 18 high and centred in the readout: 24 - 18 leaves 3 above and below here. The
    // Range readout is 18 high already, so its entry fills it.
    EXPECT_EQ(input->entryRect(), IRECT(14, 339, 94, 357));
    EXPECT_EQ(range->entryRect(), IRECT(106, 308, 170, 326));
    rig.set(kInput, -3.5);
    rig.click(50.f, 348.f);
    ASSERT_TRUE(rig.ui.IsTextEntryOpen());
    EXPECT_EQ(input->GetTextEntryLength(), 16);
    rig.host.take();
    rig.commitEntry();
    // The entry is offered the text as displayed, with U+2212 and the unit, and returns it when
    // nothing is typed.
    EXPECT_EQ(input->completed, std::vector<std::string>{kMinus + "3.5 dB"});
    EXPECT_EQ(rig.host.take(), "b7 " + perform(rig.plug, kInput, -3.5) + " e7");
    EXPECT_DOUBLE_EQ(rig.value(kInput), -3.5);
}

TEST_F(ValueText, TypedValuesLandOrLeaveTheParameterAlone) {
    struct Case {
        std::string typed;
        double expected;
    };
    // Each row starts from the value the previous one left. -4 and 45 stop at the ends 0 and 30,
    // "garbage" and the empty text keep that 30, and a comma counts as the decimal point.
    const Case cases[] = {
        {"12", 12.0}, {"3,5 dB", 3.5},   {"-4", 0.0},  // Range is 0..30
        {"45", 30.0}, {"garbage", 30.0}, {"", 30.0},  {"  7.25dB", 7.25}, {kMinus + "1", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.typed + "\"");
        // Typing closes the entry, so every row has to open it again.
        rig.click(138.f, 317.f);
        ASSERT_TRUE(rig.ui.IsTextEntryOpen());
        rig.type(c.typed);
        EXPECT_DOUBLE_EQ(rig.value(kRange), c.expected);
        EXPECT_DOUBLE_EQ(range->GetValue(), rig.plug.GetParam(kRange)->GetNormalized());
    }
    // A double click opens the same entry.
    rig.ui.OnMouseDblClick(138.f, 317.f, IMouseMod(true));
    // The event went in without a click before it, so the double click opens the entry on its own.
    EXPECT_TRUE(rig.ui.IsTextEntryOpen());
}

TEST_F(ValueText, ARightClickOpensNothingAndTheHoverColourIsTheEntrysText) {
    // Right button only; the left one is off.
    rig.click(138.f, 317.f, IMouseMod(false, true));
    EXPECT_FALSE(rig.ui.IsTextEntryOpen());
    EXPECT_EQ(range->entryText.mFGColor, w(255));
    rig.hover(138.f, 317.f);
    EXPECT_TRUE(range->GetMouseIsOver());
    rig.hover(300.f, 10.f);
    EXPECT_FALSE(range->GetMouseIsOver());
}

TEST(GroupLetters, ACellClickSendsItsLetterAndGapsChangeNothing) {
    Rig rig;
    auto* letters = rig.attach(
        new GroupLettersControl(IRECT(162, 336, 278, 360), kGroup, kAccent, IText(12.5f, w(255), "Roboto-Regular")));
    // Four cells of 26 with gaps of 4 fill the width: 4 * 26 + 3 * 4 = 116. They start at 162,
    // 192, 222 and 252.
    EXPECT_EQ(letters->cell(0), IRECT(162, 336, 188, 360));
    EXPECT_EQ(letters->cell(2), IRECT(222, 336, 248, 360));
    EXPECT_EQ(letters->cell(3), IRECT(252, 336, 278, 360));
    struct Case {
        float x;
        double expected;  // the Group parameter after the click
        bool sent;
    };
    // The rows build on each other, and one that lands in a gap expects the letter chosen before
    // it. Cells are half open: B covers 192 up to 218, so 217.9 still selects it and 218 does not.
    // 189 is just past A, which ends at 188.
    const Case cases[] = {
        {260.f, 3.0, true},   // D
        {220.f, 3.0, false},  // the gap between B and C
        {218.f, 3.0, false},  // the first unit of the gap
        {217.9f, 1.0, true},  // still B
        {222.f, 2.0, true},   // C
        {162.f, 0.0, true},   // A
        {189.f, 0.0, false}, {277.9f, 3.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const double before = rig.value(kGroup);
        rig.click(c.x, 348.f);
        EXPECT_DOUBLE_EQ(rig.value(kGroup), c.expected);
        // Taking the record also empties it, so each row sees the edits of its own click.
        const std::string edits = rig.host.take();
        if (c.sent) {
            EXPECT_EQ(edits, "b2 " + perform(rig.plug, kGroup, c.expected) + " e2");
        } else {
            EXPECT_EQ(edits, "b2 e2");  // the press's gesture, with no value in it
            EXPECT_DOUBLE_EQ(rig.value(kGroup), before);
        }
    }
}

}  // namespace
