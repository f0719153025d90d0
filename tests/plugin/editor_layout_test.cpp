// The editor as a host opens it: every control in attach order with its class, rectangle, tag and group,
// the two views, the title edge beside the update pill, and the rebuild after an accent change.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "editor/gain_displays.h"
#include "editor/level_meter_control.h"
#include "editor/output_knob_control.h"
#include "editor/preset_bar.h"
#include "editor/settings_menu.h"
#include "editor/switch_controls.h"
#include "editor/update_pill.h"
#include "editor/value_controls.h"
#include "editor/voice_floor_handle.h"
#include "framework/icontrols.h"
#include "plugin/sorvo_auto_mixer.h"
#include "support/plugin_sandbox.h"

namespace {

using namespace iplug::igraphics;
using sorvoautomixer::plugin::ViewSwitchControl;
using sorvolith::controls::OutputKnobControl;
using sorvolith::controls::PresetBarControl;
using sorvolith::controls::UpdatePillControl;

// The initialiser runs during static initialisation, so addPluginSandbox() has been called before
// gtest starts the first test here. The pointer is not read afterwards; the call itself is what
// counts.
const auto* const sandbox = addPluginSandbox();

// One expected control. Rows are matched to controls by position alone, so their order is part of
// the expectation: a control attached in the middle shifts every row after it.
struct Row {
    // Goes into the failure trace and nowhere else, so two rows may share a name, as the
    // separators do.
    const char* what;
    std::function<bool(IControl*)> is;
    // A right edge below zero means that this edge is not compared, as in the logo's {28, 390, -1,
    // 412}; left, top and bottom are still checked.
    IRECT rect;
    int tag;
    // Empty for a control that belongs to neither view. "controls" and "meters" are the two groups
    // that showView() swaps.
    const char* group;
};

// Accepts T and anything derived from it. A null control gives false, because dynamic_cast of a
// null pointer is null.
template <class T>
std::function<bool(IControl*)> kind() {
    return [](IControl* c) { return dynamic_cast<T*>(c) != nullptr; };
}
// Exactly this class, not a subclass of it (the texts are plain ITextControls, the knobs are not plain knobs).
template <class T>
std::function<bool(IControl*)> exactly() {
    // The null test has to come first, since typeid(*c) throws std::bad_typeid for a null pointer.
    // typeid looks at the object's dynamic class, so exactly<ITextControl>() rejects a
    // ValueTextControl.
    return [](IControl* c) { return c && typeid(*c) == typeid(T); };
}

// The whole editor at top = 56, in attach order. The logo's right edge depends on the artwork's aspect and
// is checked on its own.
std::vector<Row> expectedRows() {
    // The 34 rows with this group run from index 10 (INPUT) to 43 (gain readout). The strips at 44
    // are the whole of the other view and the resize corner at 45 comes last, 46 rows in all.
    // Other tests lean on these numbers: the binding test uses fixed indices and the view test
    // expects 34 and 1.
    const char* C = "controls";
    // Two overlaps are intended. The update pill (86 to 246) lies over the right part of the title
    // (28 to 246), which is why the title gets shorter while the pill shows. The voice-floor
    // handle has the same rectangle as the input meter and is attached after it, so it lies on
    // top.
    return {
        {"card", exactly<IPanelControl>(), {14, 88, 528, 374}, kNoTag, ""},
        {"title", exactly<ITextControl>(), {28, 43, 246, 73}, kTitleTag, ""},
        {"view switch", kind<ViewSwitchControl>(), {256, 43, 408, 73}, kNoTag, ""},
        {"bypass pill", kind<PillToggleControl>(), {418, 43, 514, 73}, kNoTag, ""},
        {"settings menu", kind<SettingsMenuControl>(), {0, 0, 0, 0}, kNoTag, ""},
        {"update pill", kind<UpdatePillControl>(), {86, 43, 246, 73}, kNoTag, ""},
        {"preset bar", kind<PresetBarControl>(), {0, 0, 542, 32}, kNoTag, ""},
        {"logo", kind<ISVGControl>(), {28, 390, -1, 412}, kNoTag, ""},
        {"status line", exactly<ITextControl>(), {150, 393, 392, 409}, kStatusTag, ""},
        {"Output knob", kind<OutputKnobControl>(), {468, 362, 538, 412}, kNoTag, ""},
        {"INPUT", exactly<ITextControl>(), {30, 102, 90, 118}, kNoTag, C},
        {"group label", exactly<ITextControl>(), {110, 102, 314, 118}, kGroupLabelTag, C},
        {"THIS MIC", exactly<ITextControl>(), {336, 102, 514, 118}, kNoTag, C},
        {"separator", exactly<IPanelControl>(), {94, 104, 95, 358}, kNoTag, C},
        {"separator", exactly<IPanelControl>(), {320, 104, 321, 358}, kNoTag, C},
        {"RANGE", exactly<ITextControl>(), {98, 128, 178, 146}, kNoTag, C},
        {"RIDE (slider)", exactly<ITextControl>(), {166, 128, 246, 146}, kNoTag, C},
        {"TARGET", exactly<ITextControl>(), {234, 128, 314, 146}, kNoTag, C},
        {"WEIGHT", exactly<ITextControl>(), {328, 128, 408, 146}, kNoTag, C},
        {"RIDE (meter)", exactly<ITextControl>(), {388, 128, 468, 146}, kNoTag, C},
        {"GAIN", exactly<ITextControl>(), {450, 128, 530, 146}, kNoTag, C},
        {"meter well", exactly<IPanelControl>(), {42, 150, 66, 270}, kNoTag, C},
        {"input meter", kind<LevelMeterControl>(), {14, 150, 94, 295}, kInputMeterTag, C},
        {"voice-floor handle", kind<VoiceFloorHandle>(), {14, 150, 94, 295}, kVoiceFloorTag, C},
        {"ANFL", kind<PillToggleControl>(), {27, 126, 81, 144}, kNoTag, C},
        {"Input knob", kind<RingKnobControl>(), {35, 298, 73, 336}, kNoTag, C},
        {"Input value", kind<ValueTextControl>(), {14, 336, 94, 360}, kNoTag, C},
        {"Range slider", kind<DotSliderControl>(), {129, 132, 147, 318}, kNoTag, C},
        {"Range value", kind<ValueTextControl>(), {106, 308, 170, 326}, kNoTag, C},
        {"Ride slider", kind<DotSliderControl>(), {197, 132, 215, 318}, kNoTag, C},
        {"Ride value", kind<ValueTextControl>(), {174, 308, 238, 326}, kNoTag, C},
        {"Target slider", kind<DotSliderControl>(), {265, 132, 283, 318}, kNoTag, C},
        {"Target value", kind<ValueTextControl>(), {242, 308, 306, 326}, kNoTag, C},
        {"Weight slider", kind<DotSliderControl>(), {359, 132, 377, 318}, kNoTag, C},
        {"Weight value", kind<ValueTextControl>(), {336, 308, 400, 326}, kNoTag, C},
        {"GROUP", exactly<ITextControl>(), {110, 336, 154, 360}, kNoTag, C},
        {"group letters", kind<GroupLettersControl>(), {162, 336, 278, 360}, kNoTag, C},
        {"PRIORITY", kind<PillToggleControl>(), {336, 336, 423, 360}, kNoTag, C},
        {"Wins when", exactly<ITextControl>(), {432, 336, 514, 348}, kNoTag, C},
        {"talking over", exactly<ITextControl>(), {432, 348, 514, 360}, kNoTag, C},
        {"ride meter", kind<RideMeterControl>(), {414, 150, 442, 300}, kRideMeterTag, C},
        {"floor light", kind<LightControl>(), {460, 131.6f, 468, 139.6f}, kLightTag, C},
        {"gain meter", kind<GainMeterControl>(), {475, 150, 505, 300}, kGainMeterTag, C},
        {"gain readout", exactly<ITextControl>(), {450, 308, 530, 326}, kGainTextTag, C},
        {"group strips", kind<GroupStripsControl>(), {30, 104, 512, 358}, kGroupStripsTag, "meters"},
        {"resize corner", kind<CornerScaleControl>(), {528, 414, 540, 426}, kNoTag, ""},
    };
}

// One instance with its editor open on graphics that cannot draw (no GL needed for the layout).
class EditorLayout : public ::testing::Test {
protected:
    // The resource directory is set before open(), because the logo is looked up there while the
    // editor is built. A fatal failure inside open() counts against SetUp too, so gtest then skips
    // the test body but still runs TearDown.
    void SetUp() override {
        SetResourceDir(SORVO_RESOURCES_DIR);
        plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
        open();
    }
    // The editor is closed while its plugin still exists, and the plugin is destroyed here instead
    // of later with the fixture.
    void TearDown() override {
        plug->CloseEditor();
        plug.reset();
    }
    // Tests also call this to reopen the editor after CloseEditor(). An ASSERT here returns from
    // open() alone, so a calling test body carries on after the failure.
    void open() {
        IGraphics* graphics = plug->CreateGraphics();
        ASSERT_NE(graphics, nullptr);
        plug->OpenEditor(graphics);
        ASSERT_EQ(plug->GetUI(), graphics);
    }
    // Needs an open editor: GetUI() is dereferenced without a check, so nothing may call this
    // between CloseEditor() and the next open().
    IGraphics& ui() { return *plug->GetUI(); }
    // Searches in attach order and returns the first match, subclasses included. Where several
    // controls share a class, as the four sliders do, an index or a tag is needed instead. The
    // result is null when nothing matches, which the test without a logo file relies on.
    template <class T>
    T* find() {
        for (int i = 0; i < ui().NControls(); ++i)
            if (auto* c = dynamic_cast<T*>(ui().GetControl(i))) return c;
        return nullptr;
    }
    std::string textOf(int tag) {
        auto* t = dynamic_cast<ITextControl*>(ui().GetControlWithTag(tag));
        return t ? t->GetStr() : "<none>";
    }
    std::unique_ptr<SorvoAutoMixer> plug;
};

TEST_F(EditorLayout, EveryControlInAttachOrderWithItsRectangleTagAndGroup) {
    const std::vector<Row> rows = expectedRows();
    // Asserted before the loop, because the loop indexes the controls by row number and would run
    // past the last one if there were fewer controls than rows.
    ASSERT_EQ(ui().NControls(), static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        IControl* c = ui().GetControl(static_cast<int>(i));
        // Lives for one turn of the loop, so a failure below reports the name and index of the row
        // it belongs to.
        SCOPED_TRACE(std::string(row.what) + " at " + std::to_string(i));
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(row.is(c));
        const IRECT& r = c->GetRECT();
        EXPECT_FLOAT_EQ(r.L, row.rect.L);
        EXPECT_FLOAT_EQ(r.T, row.rect.T);
        if (row.rect.R >= 0) {
            EXPECT_FLOAT_EQ(r.R, row.rect.R);
        }
        EXPECT_FLOAT_EQ(r.B, row.rect.B);
        EXPECT_EQ(c->GetTag(), row.tag);
        EXPECT_STREQ(c->GetGroup(), row.group);
    }
    // The logo keeps its aspect at 22 units high.
    auto* logo = find<ISVGControl>();
    ASSERT_NE(logo, nullptr);
    // Wider than its own height of 22 (412 - 390), and ending left of 300, which is the right edge
    // of the text that stands in for a missing logo.
    EXPECT_GT(logo->GetRECT().W(), 22.f);
    EXPECT_LT(logo->GetRECT().R, 300.f);
}

TEST_F(EditorLayout, FirstTextsAndValues) {
    // These checks read the editor as it was opened, before the first OnIdle(). The status line is
    // empty just until that tick, so the two halves of the test cannot change places.
    EXPECT_EQ(textOf(kTitleTag), "SORVOAUTO-MIXER");
    EXPECT_EQ(textOf(kStatusTag), "");
    // \xC2\xB7 is the middle dot in UTF-8. The space after it also ends the hex escape, which
    // would otherwise take the A as another digit.
    EXPECT_EQ(textOf(kGroupLabelTag), "THE GROUP \xC2\xB7 A");
    EXPECT_EQ(textOf(kGainTextTag), "0.0 dB");
    EXPECT_DOUBLE_EQ(ui().GetControlWithTag(kRideMeterTag)->GetValue(), 0.5);
    // The gain meter runs from -30 to +12 dB, a span of 42, so 0 dB sits at (0 + 30) / 42, about
    // 0.714. The ride meter has 0 dB in its centre.
    EXPECT_DOUBLE_EQ(ui().GetControlWithTag(kGainMeterTag)->GetValue(), 30.0 / 42.0);
    auto* handle = dynamic_cast<VoiceFloorHandle*>(ui().GetControlWithTag(kVoiceFloorTag));
    ASSERT_NE(handle, nullptr);
    EXPECT_FLOAT_EQ(handle->autoFloorDb, -60.f);
    // The handle refers to two parameters: its own value is the voice floor, while autoParam names
    // the switch that makes it follow the automatic floor.
    EXPECT_EQ(handle->autoParam, kAutoNoiseFloor);
    EXPECT_EQ(handle->GetParamIdx(), kVoiceFloor);
    auto* meter = dynamic_cast<LevelMeterControl*>(ui().GetControlWithTag(kInputMeterTag));
    ASSERT_NE(meter, nullptr);
    EXPECT_FLOAT_EQ(meter->targetDb, -20.f);
    // One tick fills the status line; the title stays the product name without a track label.
    plug->OnIdle();
    EXPECT_EQ(textOf(kStatusTag), "SorvoAuto-mixer 1.0.0 \xC2\xB7 0 samples latency");
    EXPECT_EQ(textOf(kTitleTag), "SORVOAUTO-MIXER");
}

TEST_F(EditorLayout, SlidersAndPillsAreBoundToTheirParameters) {
    struct Binding {
        const char* what;
        int index;  // in attach order
        int param;
    };
    // The indices are those of expectedRows(), so a control attached earlier moves them all. A
    // slider and its value text share one parameter, as 27 and 28 do for Range; 35 is left out
    // because it is the plain GROUP caption.
    const Binding bindings[] = {
        {"bypass pill", 3, kBypass},   {"Output knob", 9, kOutput},   {"ANFL", 24, kAutoNoiseFloor},
        {"Input knob", 25, kInput},    {"Input value", 26, kInput},   {"Range", 27, kRange},
        {"Range value", 28, kRange},   {"Ride", 29, kRide},           {"Ride value", 30, kRide},
        {"Target", 31, kTarget},       {"Target value", 32, kTarget}, {"Weight", 33, kWeight},
        {"Weight value", 34, kWeight}, {"letters", 36, kGroup},       {"PRIORITY", 37, kPriority}};
    for (const Binding& b : bindings) EXPECT_EQ(ui().GetControl(b.index)->GetParamIdx(), b.param) << b.what;
}

TEST_F(EditorLayout, WithoutTheLogoFileTheProductNameStandsInItsPlace) {
    plug->CloseEditor();
    SetResourceDir("/nonexistent-resources");
    open();
    // Put back before the first assertion, so an ASSERT that leaves the test early does not leave
    // the bad path set.
    SetResourceDir(SORVO_RESOURCES_DIR);
    EXPECT_EQ(find<ISVGControl>(), nullptr);
    auto* text = dynamic_cast<ITextControl*>(ui().GetControl(7));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->GetStr(), "SORVOAUTO-MIXER");
    EXPECT_EQ(text->GetRECT(), IRECT(28, 392, 300, 410));
    EXPECT_EQ(ui().NControls(), static_cast<int>(expectedRows().size()));
}

TEST(MixedAccent, LightensEachChannelTowardWhite) {
    struct Case {
        IColor accent, mixed;
    };
    // Colours are alpha, red, green, blue. Each colour channel moves 30 % of the way to 255 and
    // the fraction is cut off: 184 + 0.3 * 71 = 205.3 gives 205, and 0 + 76.5 gives 76. Alpha
    // comes out as 255 even from 128, as the last case shows.
    const Case cases[] = {{{255, 0, 184, 255}, {255, 76, 205, 255}},
                          {{255, 255, 122, 0}, {255, 255, 161, 76}},
                          {{255, 21, 232, 121}, {255, 91, 238, 161}},
                          {{128, 0, 0, 0}, {255, 76, 76, 76}}};
    for (const Case& c : cases) EXPECT_EQ(sorvoautomixer::plugin::mixedAccent(c.accent), c.mixed);
}

TEST_F(EditorLayout, ShowViewHidesExactlyOneView) {
    // Returns {shown, hidden} for one group, so a control that is missing altogether changes the
    // sum and is noticed as well.
    auto visibleIn = [this](const char* group) {
        int shown = 0, hidden = 0;
        ui().ForAllControls([&](IControl& c) {
            if (std::string(c.GetGroup()) != group) return;
            (c.IsHidden() ? hidden : shown)++;
        });
        return std::pair{shown, hidden};
    };
    auto headerHidden = [this] {
        int hidden = 0;
        ui().ForAllControls([&](IControl& c) {
            if (std::string(c.GetGroup()).empty() && c.IsHidden()) ++hidden;
        });
        return hidden;
    };
    // The settings menu is hidden from the start: it never draws.
    const int menuHidden = headerHidden();
    EXPECT_EQ(menuHidden, 1);
    // The parentheses around std::pair{34, 0} are needed, because the preprocessor would otherwise
    // split the macro argument at the comma inside the braces.
    EXPECT_EQ(visibleIn("controls"), (std::pair{34, 0}));
    EXPECT_EQ(visibleIn("meters"), (std::pair{0, 1}));

    plug->showView(true);
    EXPECT_TRUE(plug->metersShown);
    EXPECT_EQ(visibleIn("controls"), (std::pair{0, 34}));
    EXPECT_EQ(visibleIn("meters"), (std::pair{1, 0}));
    EXPECT_EQ(headerHidden(), menuHidden);

    plug->showView(false);
    EXPECT_EQ(visibleIn("controls"), (std::pair{34, 0}));
    EXPECT_EQ(visibleIn("meters"), (std::pair{0, 1}));
}

TEST_F(EditorLayout, TheViewSwitchClickShowsTheMetersAndAReopenedEditorKeepsThem) {
    auto* view = find<ViewSwitchControl>();
    ASSERT_NE(view, nullptr);
    // The switch covers x 256 to 408 and y 43 to 73, so its middle is at 332 and the point (380,
    // 58) falls in the right half, the meters side.
    ui().OnMouseDown(380, 58, IMouseMod(true));
    ui().OnMouseUp(380, 58, IMouseMod(true));
    EXPECT_TRUE(plug->metersShown);
    EXPECT_FALSE(ui().GetControlWithTag(kGroupStripsTag)->IsHidden());

    plug->CloseEditor();
    plug->showView(false);  // without an editor: only remembered
    plug->showView(true);
    // The new editor has to read metersShown while it is built: the switch stands on the right,
    // the strips are visible and the gain meter, a member of "controls", is hidden.
    open();
    EXPECT_TRUE(find<ViewSwitchControl>()->rightSelected);
    EXPECT_FALSE(ui().GetControlWithTag(kGroupStripsTag)->IsHidden());
    EXPECT_TRUE(ui().GetControlWithTag(kGainMeterTag)->IsHidden());
}

TEST_F(EditorLayout, TheTitleEndsBesideTheUpdatePillAndComesBackWhenItGoes) {
    IControl* title = ui().GetControlWithTag(kTitleTag);
    auto* pill = find<UpdatePillControl>();
    ASSERT_NE(pill, nullptr);
    // Notice and revision change together under the mutex. The lock ends with the lambda, so it is
    // no longer held when the test calls IsDirty() on the pill.
    auto setNotice = [this](std::optional<sorvolith::updates::Notice> notice) {
        std::lock_guard lock(plug->updateCheck->mutex);
        plug->updateCheck->notice = std::move(notice);
        ++plug->updateCheck->revision;
    };
    setNotice(sorvolith::updates::Notice{"1.2.0", "https://www.sorvolith.com/sorvoauto-mixer"});
    // This call has to come before the title is measured: nothing else runs between setting the
    // notice and reading the new right edge.
    EXPECT_TRUE(pill->IsDirty());
    const float right = title->GetRECT().R;
    EXPECT_LT(right, 246.f - 10.f);
    EXPECT_GT(right, 28.f);
    // Both rectangles must move together, or the title's mouse area would still reach under the
    // pill.
    EXPECT_FLOAT_EQ(title->GetTargetRECT().R, right);
    EXPECT_FLOAT_EQ(title->GetRECT().L, 28.f);
    EXPECT_FLOAT_EQ(title->GetRECT().T, 43.f);
    EXPECT_FLOAT_EQ(title->GetRECT().B, 73.f);

    setNotice(std::nullopt);
    EXPECT_TRUE(pill->IsDirty());
    EXPECT_FLOAT_EQ(title->GetRECT().R, 246.f);
}

TEST_F(EditorLayout, AnAccentChangeRebuildsOnTheNextTickKeepingViewValuesAndTexts) {
    plug->showView(true);
    plug->GetParam(kRange)->Set(14.0);
    plug->OnIdle();
    // Recorded after a tick, so the status line is already filled and the comparison after the
    // rebuild is not between two empty strings.
    const std::string status = textOf(kStatusTag);
    const std::string group = textOf(kGroupLabelTag);
    // The resize corner is attached last, so a different pointer here shows that the controls were
    // built anew.
    IControl* oldCorner = ui().GetControl(ui().NControls() - 1);

    plug->setAccentIndex(3);  // "Blue"
    EXPECT_EQ(ui().GetControl(ui().NControls() - 1), oldCorner) << "nothing happens before the tick";
    plug->OnIdle();
    EXPECT_NE(ui().GetControl(ui().NControls() - 1), oldCorner);
    EXPECT_EQ(ui().NControls(), static_cast<int>(expectedRows().size()));

    const IColor blue = plug->resolvedAccent(255);
    // Looked up after the tick, since the rebuild replaces the controls and earlier pointers must
    // not be used.
    auto* view = find<ViewSwitchControl>();
    EXPECT_TRUE(view->rightSelected);
    EXPECT_EQ(view->fillColour, blue);
    EXPECT_FALSE(ui().GetControlWithTag(kGroupStripsTag)->IsHidden());
    // Index 27 is the Range slider; the new control has to take up the parameter's present value
    // of 14 in normalised form, not its default.
    EXPECT_DOUBLE_EQ(ui().GetControl(27)->GetValue(), plug->GetParam(kRange)->GetNormalized());
    EXPECT_EQ(textOf(kTitleTag), "SORVOAUTO-MIXER");
    EXPECT_EQ(textOf(kStatusTag), status);
    EXPECT_EQ(textOf(kGroupLabelTag), group);

    // The same accent again rebuilds nothing.
    IControl* corner = ui().GetControl(ui().NControls() - 1);
    plug->setAccentIndex(3);
    plug->OnIdle();
    EXPECT_EQ(ui().GetControl(ui().NControls() - 1), corner);
}

TEST_F(EditorLayout, AWindowResizeOnlyRescales) {
    IControl* first = ui().GetControl(0);
    // The size in layout units stays 542 by 428 and the scale alone becomes 1.5. The card
    // therefore keeps its right edge at 528 and remains the same object, as no new layout is run.
    ui().Resize(542, 428, 1.5f, false);
    EXPECT_EQ(ui().GetControl(0), first);
    EXPECT_FLOAT_EQ(first->GetRECT().R, 528.f);
    EXPECT_FALSE(ui().GetLayoutOnResize());
}

}  // namespace
