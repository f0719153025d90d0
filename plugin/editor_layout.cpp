// The editor of one instance: the window background, the card, the header (title, view switch, bypass
// pill, update pill), the settings menu, the preset bar, the footer (logo, status line, Output knob), both
// views inside the card and the resize corner. Built when the host opens the view and again on every
// rebuild, always from members that outlive the controls.
//
// Threads: UI thread only.

#include <cmath>
#include <string>

#include "editor/formatters.h"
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
#include "plugin/preset_hooks.h"
#include "plugin/settings_actions.h"
#include "plugin/sorvo_auto_mixer.h"

using namespace iplug::igraphics;

namespace {

// The coordinates in the layout are in these design units. The same 542 and 428 are written as
// plain numbers in graphicsFactory, the preset bar and the resize corner, so a change here must be
// made there too.
constexpr float kDesignWidth = 542.f;
constexpr float kDesignHeight = 428.f;
constexpr const char* kRegular = "Roboto-Regular";
constexpr const char* kCondensedBold = "RobotoCondensed-Bold";
constexpr const char* kControlsGroup = "controls";
constexpr const char* kMetersGroup = "meters";

// Near-white at alpha a, and an opaque grey.
constexpr IColor w(int a) {
    return IColor(a, 250, 250, 250);
}
constexpr IColor g(int n) {
    return IColor(255, n, n, n);
}

IText text(const char* font, float size, const IColor& colour, EAlign align) {
    return IText(size, colour, font, align, EVAlign::Middle, 0.f);
}

IText entryStyle() {
    return IText(12.5f, w(255), kRegular, EAlign::Center, EVAlign::Middle, 0.f, g(30), w(255));
}

// Attaches the label and still returns it, so a caller can go on to set it up, as the gain text
// does. A label without a group stays visible in both views.
ITextControl* label(IGraphics& ui, const IRECT& r, const char* str, const IText& style, int tag = kNoTag,
                    const char* group = "") {
    auto* control = new ITextControl(r, str, style, DEFAULT_BGCOLOR, false);
    ui.AttachControl(control, tag, group);
    return control;
}

}  // namespace

namespace sorvoautomixer::plugin {

// Moves each channel 30 % of the way to white, since 76.5 is 0.3 of 255: green (21, 232, 121)
// becomes (91, 238, 161). The alpha passed in is ignored; the result is opaque.
IColor mixedAccent(const IColor& accent) {
    auto lighten = [](int c) { return static_cast<int>(0.7f * static_cast<float>(c) + 76.5f); };
    return IColor(255, lighten(accent.R), lighten(accent.G), lighten(accent.B));
}

}  // namespace sorvoautomixer::plugin

iplug::igraphics::IGraphics* SorvoAutoMixer::graphicsFactory() {
    const float s = lastPlatformScale.load(std::memory_order_relaxed);
    const float w = static_cast<float>(GetEditorWidth());
    const float h = static_cast<float>(GetEditorHeight());
    // The smaller ratio wins, so the whole design fits in both directions. At platform scale 1, an
    // editor of 1084 by 642 gives 2.0 across and 1.5 down, so 1.5 is used.
    float scale = std::min(h / (kDesignHeight * s), w / (kDesignWidth * s));
    // Written as a negated comparison so that NaN, as from 0 / 0, ends at 1 together with zero and
    // negative scales.
    if (!(scale > 0.f)) scale = 1.f;
    return MakeGraphics(*this, 542, 428, 60, scale);
}

// Both callbacks hold this object's pointer and run later, when an editor is made, so the instance
// must outlive them.
void SorvoAutoMixer::installEditor() {
    SetMakeGraphicsFunc([this] { return graphicsFactory(); });
    SetLayoutFunc([this](IGraphics* graphics) { layout(graphics); });
}

// Attach order is stacking order: later controls lie over earlier ones. The accent is resolved
// once and passed on as plain colours, so controls already built do not follow a later accent
// change by themselves; that takes a new layout. The title, the accent and the chosen view are
// read from members, which lets a rebuilt editor come back in the same state.
void SorvoAutoMixer::layout(IGraphics* graphics) {
    if (!graphics) return;
    IGraphics& ui = *graphics;
    // The fonts are loaded under the names that the text styles use, before a control with such a
    // style is attached.
    ui.LoadFont(kRegular, "Roboto-Regular.ttf");
    ui.LoadFont(kCondensedBold, "RobotoCondensed-Bold.ttf");
    // A resize scales the fixed design, so the controls need not be laid out again for it.
    ui.SetLayoutOnResize(false);
    const IColor accent = resolvedAccent(255);
    ui.AttachPanelBackground(IPattern(g(10)));
    ui.EnableMouseOver(true);
    ui.EnableTooltips(true);

    // Header.
    ui.AttachControl(new IPanelControl(IRECT(14, 88, 528, 374), IPattern(g(20)), false));
    // Shows the last known track label, or the fixed text when there is none. The tag is how
    // moveTitleEdge finds this control to shorten it.
    label(ui, IRECT(28, 43, 246, 73), lastTrackLabel.GetLength() > 0 ? lastTrackLabel.Get() : "SORVOAUTO-MIXER",
          text(kCondensedBold, 25.f, w(255), EAlign::Near), kTitleTag);
    // Starts from metersShown, so the switch agrees with the view that layoutField shows at its
    // end. A click reaches the same state through showView.
    ui.AttachControl(new sorvoautomixer::plugin::ViewSwitchControl(
        IRECT(256, 43, 408, 73), "CONTROLS", "METERS", 78.f, accent, w(82), w(107), g(10), metersShown,
        [this](bool meters) { showView(meters); }, text(kRegular, 11.f, w(255), EAlign::Center)));
    ui.AttachControl(new PillToggleControl(IRECT(418, 43, 514, 73), kBypass, "ACTIVE", "BYPASSED",
                                           text(kRegular, 11.5f, w(255), EAlign::Center), 1.f, accent, true));

    // The update pill, then the settings menu whose update actions act on it.
    auto* pill = new sorvolith::controls::UpdatePillControl(
        IRECT(86, 43, 246, 73), text(kRegular, 11.5f, w(255), EAlign::Center), IColor(255, 252, 120, 92),
        IColor(255, 253, 146, 124), g(10), *updateCheck, [this](const IRECT& p) { moveTitleEdge(p); });
    // The pill is created before the menu because the menu's actions reach it through this lambda,
    // but attached after the menu so that it lies above. The lambda copies the raw pointer, so the
    // actions must not be used once the pill is gone.
    SettingsMenuControl::Actions actions = sorvoautomixer::plugin::makeSettingsActions(*this, [pill] { return pill; });
    auto* menu = new SettingsMenuControl(actions, sorvoautomixer::plugin::kVersionText);
    ui.AttachControl(menu);
    ui.AttachControl(pill);

    // Preset bar.
    sorvolith::controls::PresetBarControl::Style style;
    style.fieldFill = g(20);
    style.outline = w(77);
    style.textColour = w(255);
    style.dimTextColour = w(107);
    style.hoverFill = w(20);
    style.danger = IColor(255, 255, 157, 46);
    style.text = IText(11.f, w(255), kRegular, EAlign::Center, EVAlign::Middle, 0.f, g(30), w(255));
    style.uiScale = 1.f;
    style.label.clear();
    style.background = IColor(255, 17, 17, 17);
    style.bottomLine = w(26);
    style.leftInset = 28.f;
    style.rightInset = 28.f;
    // The menu opener takes a reference to the menu, so the menu has to be created before the
    // preset bar.
    ui.AttachControl(new sorvolith::controls::PresetBarControl(IRECT(0, 0, 542, 32), style,
                                                               sorvoautomixer::plugin::makePresetHooks(*this),
                                                               sorvoautomixer::plugin::makeMenuOpener(*menu)));

    // Footer: logo, status line, Output knob.
    const ISVG logo = ui.LoadSVG("sorvoauto-mixer-lockup.svg", "px", 72.f);
    // The height is a divisor below, so an image that did not load or has no size gets the text
    // label instead.
    if (logo.IsValid() && logo.W() > 0.f && logo.H() > 0.f) {
        // Fixed at 22 units high, with the width following the image's proportions: a 200 by 40
        // image is 110 wide and ends at x = 138.
        ui.AttachControl(new ISVGControl(IRECT(28, 390, 28 + 22.f * logo.W() / logo.H(), 412), logo, false));
    } else {
        label(ui, IRECT(28, 392, 300, 410), "SORVOAUTO-MIXER", text(kCondensedBold, 15.f, w(107), EAlign::Near));
    }
    // Starts empty and is reached later by its tag.
    label(ui, IRECT(150, 393, 392, 409), "", text(kRegular, 12.f, w(77), EAlign::Center), kStatusTag);

    const IVStyle knobStyle = DEFAULT_STYLE.WithHideCursor(false)
                                  .WithShowLabel(false)
                                  .WithShowValue(false)
                                  .WithDrawFrame(false)
                                  .WithDrawShadows(false)
                                  .WithWidgetFrac(0.92f)
                                  .WithColor(kBG, COLOR_TRANSPARENT)
                                  .WithColor(kFG, g(19))
                                  .WithColor(kPR, g(34))
                                  .WithColor(kFR, w(255))
                                  .WithColor(kX1, accent);
    // The knob's public fields are filled in before it is attached. It belongs to no group, so
    // switching views leaves it visible.
    auto* output =
        new sorvolith::controls::OutputKnobControl(IRECT(468, 362, 538, 412), kOutput, "", knobStyle, false, false,
                                                   -135.f, 135.f, 0.f, EDirection::Vertical, 4.0, 2.f);
    output->ringColour = w(36);
    output->bubbleFill = g(30);
    output->bubbleOutline = w(36);
    output->bubbleText = text(kRegular, 12.5f, w(255), EAlign::Center);
    output->entryText = entryStyle();
    output->knobSize = 22.f;
    output->dragging = false;
    ui.AttachControl(output);

    // The new status label is empty, so the text remembered from an earlier editor must be
    // forgotten too.
    lastStatusText.clear();
    // 56 is the top that layoutField's coordinates are written for, so nothing is shifted.
    layoutField(graphics, accent, 56.f);

    // Attached last so that it lies over the other controls, and outside both groups so that it
    // remains in either view.
    ui.AttachControl(new CornerScaleControl(IRECT(528, 414, 540, 426), 542.f, 0.75f, 2.0f, w(36), w(90)));
}

// Ends the title 10 units left of the pill: a pill starting at 180 leaves the title 28 to 170. An
// empty rectangle gives it the full width to 246 again. Without an open editor or a title the call
// does nothing, and the next layout starts at full width.
void SorvoAutoMixer::moveTitleEdge(const IRECT& pill) {
    IGraphics* ui = GetUI();
    if (!ui) return;
    IControl* title = ui->GetControlWithTag(kTitleTag);
    if (!title) return;
    const float right = pill.Empty() ? 246.f : pill.L - 10.f;
    title->SetTargetAndDrawRECTs(IRECT(28, 43, right, 73));
    // The strip the title gives up lies outside its new rectangle, so redrawing the title alone
    // would leave old pixels there.
    ui->SetAllControlsDirty();
}

// Builds both views in the same area, one over the other. Each control attached here joins the
// controls or the meters group; one left out would stay visible in both views, because showView
// hides by group.
void SorvoAutoMixer::layoutField(IGraphics* graphics, const IColor& accent, float top) {
    if (!graphics) return;
    IGraphics& ui = *graphics;
    const float dy = top - 56.f;
    // Shifts vertical positions only: with top at 76, a row written as 102 to 118 lands at 122 to
    // 138.
    auto at = [dy](float l, float t, float r, float b) { return IRECT(l, t + dy, r, b + dy); };

    const IText heading = text(kRegular, 12.f, w(133), EAlign::Near);
    const IText columnHead = text(kRegular, 13.5f, w(255), EAlign::Center);
    const IText value = text(kRegular, 12.5f, w(133), EAlign::Center);
    const IText inputValue = text(kRegular, 12.f, w(133), EAlign::Center);
    const IText caption = text(kRegular, 10.f, w(133), EAlign::Near);
    const IText entry = entryStyle();

    const IVStyle base =
        DEFAULT_STYLE.WithShowLabel(false).WithShowValue(false).WithDrawFrame(false).WithDrawShadows(false).WithColor(
            kBG, COLOR_TRANSPARENT);
    // Holds base by reference, so it may be used only while this function runs.
    auto sliderStyle = [&base](const IColor& column) {
        return base.WithHideCursor(false)
            .WithColor(kFG, w(255))
            .WithColor(kPR, g(210))
            .WithColor(kFR, w(255))
            .WithColor(kSH, w(18))
            .WithColor(kX1, column);
    };
    const IVStyle knobStyle = base.WithHideCursor(false)
                                  .WithColor(kFG, g(30))
                                  .WithColor(kPR, g(34))
                                  .WithColor(kFR, w(255))
                                  .WithColor(kX1, accent);
    const IVStyle meterStyle = base.WithColor(kFG, accent).WithColor(kFR, w(255)).WithColor(kHL, w(18));

    const char* controls = kControlsGroup;
    label(ui, at(30, 102, 90, 118), "INPUT", heading, kNoTag, controls);
    label(ui, at(110, 102, 314, 118), "THE GROUP \xC2\xB7 A", heading, kGroupLabelTag, controls);
    label(ui, at(336, 102, 514, 118), "THIS MIC", heading, kNoTag, controls);
    ui.AttachControl(new IPanelControl(at(94, 104, 95, 358), IPattern(w(18)), false), kNoTag, controls);
    ui.AttachControl(new IPanelControl(at(320, 104, 321, 358), IPattern(w(18)), false), kNoTag, controls);
    label(ui, at(98, 128, 178, 146), "RANGE", columnHead, kNoTag, controls);
    label(ui, at(166, 128, 246, 146), "RIDE", columnHead, kNoTag, controls);
    label(ui, at(234, 128, 314, 146), "TARGET", columnHead, kNoTag, controls);
    label(ui, at(328, 128, 408, 146), "WEIGHT", columnHead, kNoTag, controls);
    label(ui, at(388, 128, 468, 146), "RIDE", columnHead, kNoTag, controls);
    label(ui, at(450, 128, 530, 146), "GAIN", columnHead, kNoTag, controls);
    // The handle below gets this same rectangle, which keeps its travel in line with the drawn
    // well.
    const IRECT well = at(42, 150, 66, 270);
    ui.AttachControl(new IPanelControl(well, IPattern(g(15)), false), kNoTag, controls);

    // Takes the target's value as it is now; this argument does not tie the meter to the
    // parameter.
    auto* meter =
        new LevelMeterControl(at(14, 150, 94, 295), meterStyle, static_cast<float>(GetParam(kTarget)->Value()), "");
    meter->bandColour = IColor(38, accent.R, accent.G, accent.B);
    meter->inBandColour = IColor(255, accent.R, accent.G, accent.B);
    ui.AttachControl(meter, kInputMeterTag, controls);

    // Covers the same rectangle as the meter and is attached after it, so it lies on top. Its
    // autoParam is the parameter that the ANFL pill switches, which makes the two controls share
    // one state.
    auto* handle = new VoiceFloorHandle(at(14, 150, 94, 295), kVoiceFloor, well, accent);
    handle->lowDb = -60.f;
    handle->highDb = 0.f;
    handle->labelText = text(kRegular, 10.f, w(133), EAlign::Center);
    handle->offColour = w(90);
    handle->stripColour = g(20);
    handle->entryText = entry;
    handle->autoParam = kAutoNoiseFloor;
    handle->autoFloorDb = -60.f;
    ui.AttachControl(handle, kVoiceFloorTag, controls);

    // Both states carry the same text, so on and off are not told apart by wording; the tooltip
    // spells out the short name.
    auto* anfl = new PillToggleControl(at(27, 126, 81, 144), kAutoNoiseFloor, "ANFL", "ANFL",
                                       text(kRegular, 10.f, w(255), EAlign::Center), 1.f, accent, false);
    anfl->SetTooltip("Auto noise-floor");
    ui.AttachControl(anfl, kNoTag, controls);

    auto* input = new RingKnobControl(at(35, 298, 73, 336), kInput, "", knobStyle, false, false, -135.f, 135.f, 0.f,
                                      EDirection::Vertical, 4.0, 2.f);
    input->ringColour = w(56);
    ui.AttachControl(input, kNoTag, controls);
    // Bound to the same parameter as the knob above, so the value can be turned or edited as text.
    ui.AttachControl(
        new ValueTextControl(at(14, 336, 94, 360), kInput, inputValue, entry, sorvoautomixer::plugin::formatSignedDb),
        kNoTag, controls);

    // One slider with its value text, both centred on x + 14. For x = 124 the slider spans 129 to
    // 147 and the text 106 to 170, both centred on 138 like the RANGE heading, so a moved column
    // needs its heading moved too. The text begins at 308, inside the slider's rectangle that ends
    // at 318, and is attached second to lie over it.
    auto addSliderColumn = [&](float x, int param, const IColor& colour, std::string (*formatter)(double)) {
        auto* slider = new DotSliderControl(at(x + 5, 132, x + 23, 318), param, "", sliderStyle(colour), true,
                                            EDirection::Vertical, 4.0, 18.f, 6.f, false, 0.f, 0.f);
        slider->discSize = 18.f;
        slider->trackWidth = 6.f;
        slider->ringColour = g(20);
        ui.AttachControl(slider, kNoTag, controls);
        ui.AttachControl(new ValueTextControl(at(x - 18, 308, x + 46, 326), param, value, entry, formatter), kNoTag,
                         controls);
    };
    // The three group sliders take the lightened accent and this microphone's own slider the full
    // one, which sets the two halves apart.
    const IColor mixed = sorvoautomixer::plugin::mixedAccent(accent);
    addSliderColumn(124.f, kRange, mixed, sorvoautomixer::plugin::formatRangeDb);
    addSliderColumn(192.f, kRide, mixed, sorvoautomixer::plugin::formatRideDb);
    addSliderColumn(260.f, kTarget, mixed, sorvoautomixer::plugin::formatSignedDb);
    addSliderColumn(354.f, kWeight, accent, sorvoautomixer::plugin::formatSignedDb);

    label(ui, at(110, 336, 154, 360), "GROUP", heading, kNoTag, controls);
    // The 116 units of width hold exactly four cells of 26 with three gaps of 4; change the cell
    // sizes and the rectangle together.
    auto* letters =
        new GroupLettersControl(at(162, 336, 278, 360), kGroup, accent, text(kRegular, 12.5f, w(255), EAlign::Center));
    letters->idleColour = w(56);
    letters->cellWidth = 26.f;
    letters->cellGap = 4.f;
    ui.AttachControl(letters, kNoTag, controls);
    ui.AttachControl(new PillToggleControl(at(336, 336, 423, 360), kPriority, "PRIORITY", "PRIORITY",
                                           text(kRegular, 11.f, w(255), EAlign::Center), 1.f, accent, false),
                     kNoTag, controls);
    label(ui, at(432, 336, 514, 348), "Wins when", caption, kNoTag, controls);
    label(ui, at(432, 348, 514, 360), "talking over", caption, kNoTag, controls);

    // A display only, so it ignores the mouse. It starts at 0.5, the middle of the normalised
    // range, until a value is set through its tag.
    auto* ride = new RideMeterControl(at(414, 150, 442, 300), accent);
    ride->halfRangeDb = 18.f;
    ride->barWidth = 8.f;
    ride->backColour = g(15);
    ride->upColour = accent;
    ride->downColour = g(240);
    ride->centreColour = w(133);
    ride->SetIgnoreMouse(true);
    ride->SetValue(0.5);
    ui.AttachControl(ride, kRideMeterTag, controls);

    auto* light = new LightControl(at(460, 131.6f, 468, 139.6f), accent);
    light->onColour = accent;
    light->offColour = w(41);
    light->SetIgnoreMouse(true);
    ui.AttachControl(light, kLightTag, controls);

    auto* gain = new GainMeterControl(at(475, 150, 505, 300), accent);
    gain->backColour = g(15);
    gain->frameColour = w(18);
    gain->fillColour = accent;
    gain->markerColour = w(255);
    gain->SetIgnoreMouse(true);
    // Starts at about 0.714 of the range rather than empty, alongside the 0.0 dB that the text
    // below begins with.
    gain->SetValue(30.0 / 42.0);
    ui.AttachControl(gain, kGainMeterTag, controls);

    label(ui, at(450, 308, 530, 326), "0.0 dB", value, kGainTextTag, controls)->SetRefreshDisplay(true);

    // Spans the columns of the controls view. The overlap does no harm because showView never
    // leaves both groups visible.
    auto* strips = new GroupStripsControl(at(30, 104, 512, 358), accent);
    strips->nameText = text(kRegular, 12.f, w(255), EAlign::Center);
    strips->selfNameText = text(kCondensedBold, 12.f, w(255), EAlign::Center);
    strips->gainText = text(kRegular, 12.f, w(133), EAlign::Center);
    strips->messageText = text(kRegular, 12.f, IColor(255, 255, 176, 32), EAlign::Near);
    strips->stripColour = g(16);
    strips->meterBackColour = g(15);
    strips->meterFrameColour = w(18);
    strips->accent = accent;
    strips->markerColour = w(255);
    strips->idleDotColour = w(41);
    ui.AttachControl(strips, kGroupStripsTag, kMetersGroup);

    // The new group label starts with the fixed letter A, so the text remembered for the old label
    // no longer describes it.
    lastGroupLabel.clear();
    // Has to come after the last attachment, because hiding works on the controls present in the
    // groups at this moment.
    showView(metersShown);
}

void SorvoAutoMixer::showView(bool meters) {
    // Stored before the check for an open editor, so a choice made without one is kept for the
    // next layout.
    metersShown = meters;
    IGraphics* ui = GetUI();
    if (!ui) return;
    // The two calls get opposite flags, so one group is hidden exactly when the other is shown.
    ui->HideControlsInGroup(kControlsGroup, meters);
    ui->HideControlsInGroup(kMetersGroup, !meters);
    ui->SetAllControlsDirty();
}
