/*
 * Stands in for everything around an IGraphics: the plug-in behind it, the host that hears of
 * edits, the window it makes requests of and a control inside it. Edits reach RecordingHandler as
 * short strings, window requests pile up in RecordingPlatform, and ProbeControl notes the mouse,
 * menu and text events it gets and paints through a function given by the test. Nothing here
 * clears its own records, so a test that reuses an object empties them between steps.
 */
#pragma once
// A small plug-in with three parameters and a host component handler that records the edits, for driving
// the graphics layer as the host and the window would.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/igraphics.h"
#include "framework/iparam.h"
#include "framework/iplug_vst3.h"

namespace graphicstest {

using namespace iplug::igraphics;

enum { kGain = 0, kMix = 1, kMode = 2, kNumParams };

class TestPlugin : public iplug::IPlugVST3 {
public:
    TestPlugin() : IPlugVST3(iplug::InstanceInfo{}, config()) {
        // These ranges decide the normalised values the host sees: a Gain of 12 dB is (12 + 24) /
        // 48 = 0.75.
        GetParam(kGain)->InitDouble("Gain", 0.0, -24.0, 24.0, 0.1, "dB");
        GetParam(kMix)->InitDouble("Mix", 50.0, 0.0, 100.0, 1.0, "%");
        GetParam(kMode)->InitEnum("Mode", 0, {"Soft", "Hard", "Auto"});
    }
    void ProcessBlock(double**, double**, int) override {}

private:
    // Static because its result is an argument to the base constructor, which runs before this
    // class's own part exists. The size limits are 0.75 and 2 times 542 by 428, with 406.5 rounded
    // up to 407.
    static iplug::Config config() {
        iplug::Config c;
        c.nParams = kNumParams;
        c.plugHasUI = true;
        c.plugWidth = 542;
        c.plugHeight = 428;
        c.plugMinWidth = 407;
        c.plugMaxWidth = 1084;
        c.plugMinHeight = 321;
        c.plugMaxHeight = 856;
        return c;
    }
};

// The host's side of edits: "b<id>", "p<id>=<value>", "e<id>" in the order they arrive.
class RecordingHandler : public Steinberg::Vst::IComponentHandler {
public:
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override {
        return add("b" + std::to_string(id));
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue v) override {
        char text[64];
        // Four decimals set the precision of the record: 0.75 on parameter 0 becomes "p0=0.7500".
        // The cast makes the argument fit %u whatever integer type ParamID is.
        std::snprintf(text, sizeof(text), "p%u=%.4f", static_cast<unsigned>(id), v);
        return add(text);
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override { return add("e" + std::to_string(id)); }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // No count is kept: the test owns the handler, so release() must not delete it, and it has to
    // outlive the plug-in's use of it.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // The kinds of the edits so far ("b0 p0 e0"), values left out.
    std::string kinds() const {
        std::string all;
        // For an entry without '=' find() gives npos and substr() keeps it whole, so "b0" stays
        // and "p0=0.7500" becomes "p0".
        for (const std::string& e : edits) all += (all.empty() ? "" : " ") + e.substr(0, e.find('='));
        return all;
    }
    // Searches back from the newest edit. Normalised values run from 0 to 1, so -1 means that no
    // performEdit is on record.
    double lastValue() const {
        for (auto it = edits.rbegin(); it != edits.rend(); ++it)
            if ((*it)[0] == 'p') return std::stod(it->substr(it->find('=') + 1));
        return -1.0;
    }
    std::vector<std::string> edits;

private:
    Steinberg::tresult add(std::string e) {
        edits.push_back(std::move(e));
        return Steinberg::kResultOk;
    }
};

// The window side: what the editor asks of the host's window.
class RecordingPlatform : public IGraphicsPlatform {
public:
    void PlatformResize(int w, int h) override { resizes.push_back({w, h}); }
    void SetPlatformCursor(ECursor cursor) override { cursors.push_back(cursor); }
    void SetKeyboardFocus(bool wanted) override { focus.push_back(wanted); }
    void RequestRedraw() override { ++redraws; }
    std::vector<std::pair<int, int>> resizes;
    std::vector<ECursor> cursors;
    std::vector<bool> focus;
    int redraws = 0;
};

// A control that draws with a function and records the events it receives.
class ProbeControl : public IControl {
public:
    explicit ProbeControl(const IRECT& r, int param = kNoParameter,
                          std::function<void(IGraphics&, IControl&)> draw = {})
        : IControl(r, param), draw_(std::move(draw)) {}
    void Draw(IGraphics& g) override {
        ++draws;
        // Calling an empty std::function throws, so a probe made without one only counts its
        // draws.
        if (draw_) draw_(g, *this);
    }
    void OnMouseDown(float x, float y, const IMouseMod& mod) override { log("down", x, y, 0, 0, mod); }
    void OnMouseUp(float x, float y, const IMouseMod& mod) override { log("up", x, y, 0, 0, mod); }
    void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override {
        log("drag", x, y, dX, dY, mod);
    }
    void OnMouseDblClick(float x, float y, const IMouseMod& mod) override { log("dbl", x, y, 0, 0, mod); }
    // The wheel's amount goes in the place of dX, so a test reads it from dx.
    void OnMouseWheel(float x, float y, const IMouseMod& mod, float d) override { log("wheel", x, y, d, 0, mod); }
    void OnMouseOver(float x, float y, const IMouseMod& mod) override {
        log("over", x, y, 0, 0, mod);
        IControl::OnMouseOver(x, y, mod);
    }
    void OnMouseOut() override {
        // Adds to events alone while log() fills dx, dy and alt as well, so after an "out" one
        // index no longer means the same event in all four vectors.
        events.push_back("out");
        IControl::OnMouseOut();
    }
    void OnPopupMenuSelection(IPopupMenu* menu, int valIdx) override {
        ++selections;
        chosenMenu = menu;
        chosenValIdx = valIdx;
    }
    void OnTextEntryCompletion(const char* str, int valIdx) override {
        completed.push_back(str);
        IControl::OnTextEntryCompletion(str, valIdx);
    }

    std::vector<std::string> events;
    std::vector<float> dx, dy;
    std::vector<bool> alt;
    std::vector<std::string> completed;
    int draws = 0;
    int selections = 0;
    IPopupMenu* chosenMenu = nullptr;
    int chosenValIdx = -2;

private:
    void log(const char* what, float, float, float a, float b, const IMouseMod& mod) {
        events.push_back(what);
        dx.push_back(a);
        dy.push_back(b);
        alt.push_back(mod.A);
    }
    // Runs whenever the control is drawn, so what it captures by reference must live until the
    // last frame.
    std::function<void(IGraphics&, IControl&)> draw_;
};

inline std::string join(const std::vector<std::string>& v) {
    std::string all;
    for (const std::string& s : v) all += (all.empty() ? "" : " ") + s;
    return all;
}

// Fonts from the bundle's resources folder of the build.
inline void useBuildResources() {
    SetResourceDir(SORVO_RESOURCES_DIR);
}

}  // namespace graphicstest
