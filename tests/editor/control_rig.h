#pragma once
// A real plug-in instance with an editor surface (no window, no drawing) for the controls' tests: the
// host's edits are recorded, events go in through IGraphics in design units as a window would send them.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/igraphics.h"
#include "framework/iparam.h"
#include "plugin/sorvo_auto_mixer.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace controltest {

using namespace iplug::igraphics;

// The host's side of the edits: "b<id>", "p<id>=<value>" and "e<id>", space-separated, in order.
class HostEdits : public Steinberg::Vst::IComponentHandler {
public:
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override {
        return add("b" + std::to_string(id));
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue v) override {
        char text[64];
        std::snprintf(text, sizeof(text), "p%u=%.4f", static_cast<unsigned>(id), v);
        return add(text);
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override { return add("e" + std::to_string(id)); }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Everything since the last take, then forgotten.
    std::string take() {
        std::string all;
        for (const std::string& e : edits_) all += (all.empty() ? "" : " ") + e;
        edits_.clear();
        return all;
    }

private:
    Steinberg::tresult add(std::string e) {
        edits_.push_back(std::move(e));
        return Steinberg::kResultOk;
    }
    std::vector<std::string> edits_;
};

// "p<id>=<normalised>" of a plain value, as the host would see it.
inline std::string perform(const iplug::IPlugVST3& plug, int param, double plain) {
    char text[64];
    std::snprintf(text, sizeof(text), "p%d=%.4f", param, plug.GetParam(param)->ToNormalized(plain));
    return text;
}

// One plug-in instance and an open editor surface at scale 1 with mouse-over tracking.
class Rig {
public:
    Rig() {
        plug.setComponentHandler(&host);
        plug.SetUI(&ui);
        ui.EnableMouseOver(true);
    }
    ~Rig() {
        plug.SetUI(nullptr);
        plug.setComponentHandler(nullptr);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    template <class C>
    C* attach(C* control, int tag = kNoTag, const char* group = "") {
        ui.AttachControl(control, tag, group);
        return control;
    }
    double value(int param) const { return plug.GetParam(param)->Value(); }
    void set(int param, double plain) {
        plug.GetParam(param)->Set(plain);
        plug.SendParameterValueFromDelegate(param, plug.GetParam(param)->GetNormalized(), true);
    }

    // Events, design units, left button unless said.
    void down(float x, float y, IMouseMod mod = IMouseMod(true)) { ui.OnMouseDown(x, y, mod); }
    void up(float x, float y, IMouseMod mod = IMouseMod(true)) { ui.OnMouseUp(x, y, mod); }
    void drag(float x, float y, float dX, float dY, IMouseMod mod = IMouseMod(true)) {
        ui.OnMouseDrag(x, y, dX, dY, mod);
    }
    void click(float x, float y, IMouseMod mod = IMouseMod(true)) {
        down(x, y, mod);
        up(x, y, mod);
    }
    // A double click as the window reports it: press, release, second press as a double click, release.
    void doubleClick(float x, float y) {
        click(x, y);
        ui.OnMouseDblClick(x, y, IMouseMod(true));
        up(x, y);
    }
    void hover(float x, float y) { ui.OnMouseOver(x, y, IMouseMod()); }
    // Commits the open text entry after replacing its text.
    void type(const std::string& text) {
        ui.OnKeyDown(0.f, 0.f, IKeyPress("", kVK_END));
        for (int i = 0; i < 64; ++i) ui.OnKeyDown(0.f, 0.f, IKeyPress("", kVK_BACK));
        size_t i = 0;
        while (i < text.size()) {
            size_t n = 1;
            while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
            ui.OnKeyDown(0.f, 0.f, IKeyPress(text.substr(i, n).c_str(), kVK_NONE));
            i += n;
        }
        ui.OnKeyDown(0.f, 0.f, IKeyPress("", kVK_RETURN));
    }
    void commitEntry() { ui.OnKeyDown(0.f, 0.f, IKeyPress("", kVK_RETURN)); }

    SorvoAutoMixer plug{iplug::InstanceInfo{}};
    HostEdits host;
    IGraphics ui{plug, 542, 428};
};

// Layout colours: wN = (N, 250, 250, 250), gN = (255, N, N, N).
constexpr IColor w(int a) {
    return IColor(a, 250, 250, 250);
}
constexpr IColor gr(int n) {
    return IColor(255, n, n, n);
}
inline const IColor kAccent(255, 0, 184, 255);

}  // namespace controltest
