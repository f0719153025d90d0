/*
 * Keeps the state editor controls share: a normalised value, the rectangles and what needs
 * redrawing. A change made in the editor goes through SetValue, which only stores it, and then
 * SetDirty(true), which sends it to the host, passes it to other controls of the same parameter
 * and runs the action function. Values from the plug-in side enter through SetValueFromDelegate
 * and are not sent back. Parameter lookups return null until attach has set the delegate.
 */
#include "framework/icontrol.h"

#include <algorithm>

#include "framework/igraphics.h"
#include "framework/igraphics_private.h"
#include "framework/iparam.h"
#include "framework/iplug_vst3.h"

namespace iplug::igraphics {

IControl::IControl(const IRECT& bounds, int paramIdx, IActionFunction actionFunc)
    : mRECT(bounds), mTargetRECT(bounds), mParamIdx(paramIdx), mActionFunc(std::move(actionFunc)) {}

void IControl::OnMouseDown(float, float, const IMouseMod&) {}
void IControl::OnMouseUp(float, float, const IMouseMod&) {}
void IControl::OnMouseDrag(float, float, float, float, const IMouseMod&) {}
void IControl::OnMouseDblClick(float, float, const IMouseMod&) {}
void IControl::OnMouseWheel(float, float, const IMouseMod&, float) {}

void IControl::OnMouseOver(float, float, const IMouseMod&) {
    if (!mMouseIsOver) {
        mMouseIsOver = true;
        SetDirty(false);
    }
}

void IControl::OnMouseOut() {
    if (mMouseIsOver) {
        mMouseIsOver = false;
        SetDirty(false);
    }
}

void IControl::OnPopupMenuSelection(IPopupMenu*, int) {}

void IControl::OnTextEntryCompletion(const char* str, int valIdx) {
    IParam* param = GetParam();
    if (!param || valIdx < 0 || !str) return;
    double plain = 0.0;
    if (!param->StringToValue(str, plain)) return;
    // A press on a control of this parameter already brackets the gesture.
    const bool own = !(mGraphics && mGraphics->overlay_->gestureParam == mParamIdx);
    // A non-null GetParam() above implies that mDelegate is set, so it is used unchecked from here
    // on.
    if (own) mDelegate->BeginInformHostOfParamChangeFromUI(mParamIdx);
    SetValue(param->ToNormalized(param->Constrain(plain)));
    SetDirty(true, valIdx);
    if (own) mDelegate->EndInformHostOfParamChangeFromUI(mParamIdx);
}

void IControl::SetDirtyArea(const IRECT& area) {
    // Dirty with an empty list means the whole control is due. An area is therefore added only to
    // a list that already has one; pushing it onto an empty list would shrink a full redraw to
    // that part.
    if (!mDirty) {
        mDirty = true;
        mDirtyAreas.assign(1, area);
    } else if (!mDirtyAreas.empty()) {
        mDirtyAreas.push_back(area);
    }
}

void IControl::SetDirty(bool triggerAction, int) {
    mDirty = true;
    mDirtyAreas.clear();
    if (!triggerAction) return;
    if (mParamIdx != kNoParameter && mDelegate) {
        mDelegate->SendParameterValueFromUI(mParamIdx, mValue);
        // Other controls of the same parameter follow without sending it again.
        if (mGraphics) {
            const double value = mValue;
            // IControl's SetValueFromDelegate ends in SetDirty(false), which returns before this
            // loop, so an update does not bounce between controls sharing a parameter.
            mGraphics->ForControlWithParam(mParamIdx, [this, value](IControl& peer) {
                if (&peer != this) peer.SetValueFromDelegate(value);
            });
        }
    }
    // Runs for controls without a parameter too, which makes it their way to report a change.
    if (mActionFunc) mActionFunc(this);
}

void IControl::SetValueFromDelegate(double value, int valIdx) {
    if (GetValue(valIdx) == value) return;
    SetValue(value, valIdx);
    SetDirty(false);
}

void IControl::Hide(bool hide) {
    if (mHide == hide) return;
    mHide = hide;
    if (hide) mMouseIsOver = false;
    // Dirty while hidden too: the window must redraw what the control covered.
    mDirty = true;
    mDirtyAreas.clear();
}

void IControl::SetValue(double value, int) {
    mValue = std::clamp(value, 0.0, 1.0);
}

double IControl::GetValue(int) const {
    return mValue;
}

void IControl::SetValueToDefault(int valIdx) {
    IParam* param = GetParam();
    if (!param) return;
    // A press on a control of this parameter already brackets the gesture.
    const bool own = !(mGraphics && mGraphics->overlay_->gestureParam == mParamIdx);
    if (own) mDelegate->BeginInformHostOfParamChangeFromUI(mParamIdx);
    SetValue(param->GetDefault(true));
    SetDirty(true, valIdx);
    if (own) mDelegate->EndInformHostOfParamChangeFromUI(mParamIdx);
}

int IControl::GetParamIdx(int) const {
    return mParamIdx;
}

IParam* IControl::GetParam(int) const {
    if (mParamIdx == kNoParameter || !mDelegate) return nullptr;
    return mDelegate->GetParam(mParamIdx);
}

void IControl::SetRECT(const IRECT& r) {
    // mTargetRECT is left alone, so the default hit area stays where it was; SetTargetAndDrawRECTs
    // moves both.
    mRECT = r;
    OnResize();
    SetDirty(false);
}

void IControl::SetTargetAndDrawRECTs(const IRECT& r) {
    mRECT = r;
    mTargetRECT = r;
    mMouseIsOver = false;
    OnResize();
    SetDirty(false);
}

void IControl::attach(IGraphics& graphics, IGEditorDelegate& delegate, int tag, const char* group) {
    mGraphics = &graphics;
    mDelegate = &delegate;
    mTag = tag;
    mGroup = group ? group : "";
    // Needs mDelegate from above. Loading the value before OnResize lets an override lay itself
    // out from the current value.
    if (IParam* param = GetParam()) mValue = param->GetNormalized();
    OnResize();
    mDirty = true;
    mDirtyAreas.clear();
}

}  // namespace iplug::igraphics
