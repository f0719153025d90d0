// The instance's periodic step on the user-interface side: every 20 ms for its whole life, editor open
// or not. The host-side upkeep runs first, in a fixed order, then the preset bookkeeping, then the open
// editor's refresh from the engine's display values and the group table.

#include <cmath>
#include <string>
#include <vector>

#include "editor/gain_displays.h"
#include "editor/voice_floor_handle.h"
#include "framework/icontrols.h"
#include "plugin/sorvo_auto_mixer.h"

using iplug::igraphics::IColor;
using iplug::igraphics::IControl;
using iplug::igraphics::ITextControl;

namespace {

// Keeps the instance in step with its host and its group, and shows the result in the open editor.
// OnIdle drives everything: it refreshes the project id and publishes the label before updatePanel
// reads the group table, so the strips are chosen and named from this tick's values. updatePanel
// takes the engine's figures from relaxed atomics and the other mics from their table slots. Texts
// are compared with what was last shown, so unchanged ones are not set again.
constexpr const char* kProductTitle = "SORVOAUTO-MIXER";
constexpr IColor kNoTrackColour(255, 185, 185, 185);
constexpr IColor kAmber(255, 255, 176, 32);
constexpr IColor kLabelGrey(133, 250, 250, 250);

// Null when the tagged control is missing or of another type, so callers test the result.
ITextControl* textControl(iplug::igraphics::IGraphics& ui, int tag) {
    return dynamic_cast<ITextControl*>(ui.GetControlWithTag(tag));
}

// "0.0 dB" near zero, else the sign ("+", or U+2212 for a cut), the magnitude with one decimal and " dB".
std::string signedGainText(float g) {
    char text[32];
    // Values that would print as zero get no sign: -0.04 gives "0.0 dB", while -3.26 gives a minus
    // sign and "3.3 dB".
    if (std::fabs(g) < 0.05f)
        std::snprintf(text, sizeof(text), "0.0%s", " dB");
    else
        std::snprintf(text, sizeof(text), "%s%.1f%s", g > 0.0f ? "+" : "\xE2\x88\x92", std::fabs(g), " dB");
    return text;
}

}  // namespace

void SorvoAutoMixer::OnIdle() {
    // State 0 means undecided. preventAnticipative leaves it at 0 while no track is known, so the
    // attempt repeats each tick until another state is set.
    if (anticipativeState == 0) preventAnticipative();
    refreshProjectId();
    followGroupSettings();
    publishLabel();
    if (const auto* ui = GetUI()) lastPlatformScale.store(ui->GetPlatformWindowScale(), std::memory_order_relaxed);
    pollDawColour();
    // The request is consumed whether or not an editor exists: an editor opened later is built with the
    // current accent anyway.
    if (accentChanged.exchange(false)) {
        if (GetUI()) rebuildEditor();
    }

    // The title follows the track label also while no editor exists, so a new editor starts from it.
    WDL_FastString label;
    trackLabel(label);
    if (label != lastTrackLabel) {
        lastTrackLabel = label;
        if (auto* ui = GetUI()) {
            if (ITextControl* title = textControl(*ui, kTitleTag))
                title->SetStr(label.GetLength() > 0 ? label.Get() : kProductTitle);
        }
    }

    // The save comes before the check: it asks for a new snapshot, which checkPresetModified then
    // takes in this same tick.
    runPendingPresetSave();
    checkPresetModified();
    updatePanel();

    if (auto* ui = GetUI()) {
        const std::string status = std::string("SorvoAuto-mixer ") + sorvoautomixer::plugin::kVersionText +
                                   " \xC2\xB7 " + std::to_string(GetLatency()) + " samples latency";
        if (status != lastStatusText) {
            if (ITextControl* line = textControl(*ui, kStatusTag)) {
                line->SetStr(status.c_str());
                // Remembered only once a control has taken the text, so a missing status line is
                // tried again on the next tick.
                lastStatusText = status;
            }
        }
    }
}

// Replaces the controls by running the layout function again. The new controls do not yet show the
// parameters, so each normalized value is sent to them afterwards.
void SorvoAutoMixer::rebuildEditor() {
    auto* ui = GetUI();
    if (!ui) return;
    ui->RemoveAllControls();
    if (const auto& layoutFunc = GetLayoutFunc()) layoutFunc(ui);
    for (int i = 0; i < NParams(); ++i) SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
    ui->SetAllControlsDirty();
}

void SorvoAutoMixer::updatePanel() {
    auto* ui = GetUI();
    if (!ui) return;

    inputMeterSender.TransmitData(*this);
    const float rideLevel = displayRideLevelValid.load(std::memory_order_relaxed)
                                ? displayRideLevelDb.load(std::memory_order_relaxed)
                                : -200.0f;
    SendControlMsgFromDelegate(kInputMeterTag, sorvoautomixer::plugin::kRideLevelMessage, sizeof(float), &rideLevel);
    // Maps -18..+18 dB to 0..1 with no ride in the middle: +9 dB gives 0.75.
    const double ride = static_cast<double>(displayRideDb.load(std::memory_order_relaxed)) / 36.0 + 0.5;
    SendControlValueFromDelegate(kRideMeterTag, std::clamp(ride, 0.0, 1.0));
    const float gainDb = displayGainDb.load(std::memory_order_relaxed);
    // Maps -30..+12 dB to 0..1, so unity gain sits at 30 / 42, about 0.71.
    SendControlValueFromDelegate(kGainMeterTag, std::clamp((gainDb + 30.0f) / 42.0f, 0.0f, 1.0f));

    if (auto* handle = dynamic_cast<VoiceFloorHandle*>(ui->GetControlWithTag(kVoiceFloorTag))) {
        const iplug::IParam* autoParam = handle->autoParam >= 0 ? GetParam(handle->autoParam) : nullptr;
        const bool automatic = autoParam && autoParam->Value() >= 0.5;
        const float measured = displayAutoVoiceFloorDb.load(std::memory_order_relaxed);
        const float moved = std::fabs(measured - handle->autoFloorDb);
        // The stored floor changes only on a move of at least 0.05 dB, so slow drift adds up
        // against it: from -50.00, -50.03 is ignored and -50.06 is taken. A redraw is needed only
        // if the automatic floor is showing, or when that mode switches.
        if (moved >= 0.05f) handle->autoFloorDb = measured;
        if ((automatic && moved >= 0.05f) || automatic != handle->autoShown) handle->SetDirty(false);
        handle->autoShown = automatic;
    }

    SendControlValueFromDelegate(kLightTag, displayHoldsFloor.load(std::memory_order_relaxed) ? 1.0 : 0.0);

    if (ITextControl* gainText = textControl(*ui, kGainTextTag)) {
        const std::string text = signedGainText(gainDb);
        if (text != gainText->GetStr()) gainText->SetStr(text.c_str());
    }

    // The group: every live microphone of this group and project, in slot order.
    const int group = static_cast<int>(GetParam(kGroup)->Value());
    const std::uint64_t project = projectId.load(std::memory_order_relaxed);
    std::vector<GroupStripsControl::Strip> strips;
    std::vector<int> stripSlots;
    bool foundSelf = false;
    int holderSlot = -1;
    if (slot >= 0) {
        if (!editorReaderReady) {
            editorReader.table = &GroupTable::instance();
            editorReader.staleLimit = 100;
            editorReader.seen.fill({});
            editorReaderReady = true;
        }
        GroupTable& table = *editorReader.table;
        sorvoautomixer::automix::MicReport own;
        unsigned ownGeneration = 0;
        const bool ownRead = table.read(slot, own, ownGeneration);
        // The own heartbeat is the clock by which the other slots are judged, so it is read before
        // the loop. If the read fails, the previous count stays in use.
        if (ownRead) editorReader.ownCounter = own.heartbeat;

        std::uint64_t bestToken = 0;
        for (int i = 0; i < GroupTable::kSlots; ++i) {
            sorvoautomixer::automix::MicReport report;
            unsigned generation = 0;
            // The own slot was read just above: one read per slot and tick.
            if (i == slot) {
                if (!ownRead) continue;
                report = own;
                generation = ownGeneration;
            } else if (!table.read(i, report, generation)) {
                continue;
            }
            if (!report.valid) continue;
            // Freshness is checked before the group filter, so it also runs for live reports from
            // other groups and projects.
            if (!editorReader.seen[static_cast<size_t>(i)].fresh(generation, report.heartbeat, editorReader.ownCounter,
                                                                 editorReader.staleLimit))
                continue;
            if (!report.active || report.group != group || report.projectId != project) continue;
            // The highest floor token wins. A tie stays with the lower slot, and token 0 never
            // counts as holding the floor.
            if (report.floorToken > bestToken) {
                bestToken = report.floorToken;
                holderSlot = i;
            }
            GroupTable::Label label;
            const bool labelled = table.readLabel(i, label);
            GroupStripsControl::Strip strip;
            strip.name = labelled && label.text[0] != '\0' ? std::string(label.text) : kProductTitle;
            strip.hasColour = labelled && label.hasColour != 0;
            strip.colour = strip.hasColour ? IColor(255, label.r, label.g, label.b) : kNoTrackColour;
            // A gain that is not finite is shown as 0 dB.
            strip.gainDb = std::isfinite(report.gainDb) ? report.gainDb : 0.0f;
            strip.holdsFloor = false;
            strip.isSelf = i == slot;
            if (strip.isSelf) foundSelf = true;
            strips.push_back(std::move(strip));
            stripSlots.push_back(i);
        }
        // The holder is known only after the whole scan, hence this second pass. It relies on
        // strips and stripSlots having matching indices, so it must run before the fallback strip
        // below is inserted.
        for (size_t k = 0; k < strips.size(); ++k) strips[k].holdsFloor = stripSlots[k] == holderSlot;
    }
    if (slot < 0 || !foundSelf) {
        GroupStripsControl::Strip self;
        self.name = lastTrackLabel.GetLength() > 0 ? lastTrackLabel.Get() : kProductTitle;
        int r = 0, g = 0, b = 0;
        self.hasColour = trackColour(r, g, b);
        self.colour = self.hasColour ? IColor(255, r, g, b) : kNoTrackColour;
        self.gainDb = 0.0f;
        self.holdsFloor = false;
        self.isSelf = true;
        strips.insert(strips.begin(), std::move(self));
    }
    // Requires the own report to have been found, so a lone fallback strip does not claim that the
    // group is empty.
    const bool alone = slot >= 0 && foundSelf && strips.size() == 1;

    // The group label and the message beside the strips.
    const char letter = static_cast<char>('A' + std::clamp(group, 0, 3));
    std::string text = std::string("THE GROUP \xC2\xB7 ") + letter;
    std::string message;
    if (slot < 0) {
        text += " \xC2\xB7 FULL";
        message = "The group is full: this mic passes at unity.";
    } else if (alone) {
        text += " \xC2\xB7 ALONE";
        message = std::string("Alone in group ") + letter + ": is it running in another process?";
    }
    // Comparing the text also covers the colour: amber goes with the FULL and ALONE endings, grey
    // with neither.
    if (text != lastGroupLabel) {
        if (ITextControl* groupLabel = textControl(*ui, kGroupLabelTag)) {
            lastGroupLabel = text;
            groupLabel->SetStr(text.c_str());
            groupLabel->SetText(groupLabel->GetText().WithFGColor(slot < 0 || alone ? kAmber : kLabelGrey));
            groupLabel->SetDirty(false);
        }
    }

    // The strips and message are moved into the control, so nothing after this may read them.
    if (metersShown) {
        if (auto* stripsControl = dynamic_cast<GroupStripsControl*>(ui->GetControlWithTag(kGroupStripsTag)))
            stripsControl->setStrips(std::move(strips), std::move(message));
    }
}
