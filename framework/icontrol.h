#pragma once
// The base of every editor control: its rectangles, optional parameter binding with a normalised value,
// tag and group, dirty state, mouse handlers, text style, tooltip and the link to its IGraphics.
//
// Threads: UI thread only (the host's run loop). Controls are created by the layout, attached to an
// IGraphics, which owns and deletes them.

#include <functional>
#include <string>
#include <vector>

#include "framework/igraphics_structs.h"
#include "framework/ipopup_menu.h"

namespace iplug {
class IPlugVST3;
class IParam;
}  // namespace iplug

namespace iplug::igraphics {

class IGraphics;
class IControl;

// The editor's delegate is the plug-in object itself.
using IGEditorDelegate = iplug::IPlugVST3;
using IActionFunction = std::function<void(IControl*)>;

class IControl {
public:
    IControl(const IRECT& bounds, int paramIdx = kNoParameter, IActionFunction actionFunc = nullptr);
    virtual ~IControl() = default;
    IControl(const IControl&) = delete;
    IControl& operator=(const IControl&) = delete;

    // ---- Events, coordinates in design units. The defaults do nothing unless said. ----
    virtual void OnMouseDown(float x, float y, const IMouseMod& mod);
    virtual void OnMouseUp(float x, float y, const IMouseMod& mod);
    virtual void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod);
    // The second press of a double click arrives here instead of OnMouseDown.
    virtual void OnMouseDblClick(float x, float y, const IMouseMod& mod);
    virtual void OnMouseWheel(float x, float y, const IMouseMod& mod, float d);
    // Default: sets the mouse-over flag and redraws.
    virtual void OnMouseOver(float x, float y, const IMouseMod& mod);
    // Default: clears the mouse-over flag and redraws.
    virtual void OnMouseOut();
    // The popup opened for this control closed; menu holds the chosen item, null when dismissed.
    virtual void OnPopupMenuSelection(IPopupMenu* menu, int valIdx);
    // A text entry opened for this control was committed. Default: with a parameter and valIdx >= 0 the
    // text is read with the parameter's StringToValue and sent to the host as one gesture.
    virtual void OnTextEntryCompletion(const char* str, int valIdx);
    virtual void OnMsgFromDelegate(int /*msgTag*/, int /*dataSize*/, const void* /*data*/) {}
    // The rectangles changed (SetTargetAndDrawRECTs, SetRECT) or the control was attached.
    virtual void OnResize() {}
    virtual void Draw(IGraphics& g) = 0;
    virtual bool IsHit(float x, float y) const { return mTargetRECT.Contains(x, y); }
    virtual bool IsDirty() { return mDirty; }
    // Marks the control for redrawing; with triggerAction the value goes to the bound parameter (and the
    // host) and the action function runs.
    virtual void SetDirty(bool triggerAction = true, int valIdx = kNoValIdx);
    // Marks only a part of the control (design units) for redrawing, for a display whose change stays inside
    // known rectangles. Parts marked before the next frame add up; marking the whole control wins.
    void SetDirtyArea(const IRECT& area);
    // A value from the plug-in side: stored and redrawn without being sent back.
    virtual void SetValueFromDelegate(double value, int valIdx = 0);
    virtual void SetText(const IText& text) {
        mText = text;
        SetDirty(false);
    }
    virtual void Hide(bool hide);
    virtual void SetDisabled(bool disable) {
        mDisabled = disable;
        SetDirty(false);
    }

    // ---- Value: normalised 0..1, one per control ----
    void SetValue(double value, int valIdx = 0);
    double GetValue(int valIdx = 0) const;
    // The bound parameter's default (normalised), sent to the host as one gesture.
    void SetValueToDefault(int valIdx = kNoValIdx);
    int NVals() const { return 1; }
    int GetParamIdx(int valIdx = 0) const;
    // The bound parameter, none without a binding or before attaching.
    IParam* GetParam(int valIdx = 0) const;

    // ---- Identity and state ----
    int GetTag() const { return mTag; }
    const char* GetGroup() const { return mGroup.c_str(); }
    const IRECT& GetRECT() const { return mRECT; }
    void SetRECT(const IRECT& r);
    const IRECT& GetTargetRECT() const { return mTargetRECT; }
    void SetTargetRECT(const IRECT& r) { mTargetRECT = r; }
    // Both rectangles at once; clears the mouse-over flag and calls OnResize.
    void SetTargetAndDrawRECTs(const IRECT& r);
    bool IsHidden() const { return mHide; }
    bool IsDisabled() const { return mDisabled; }
    bool GetIgnoreMouse() const { return mIgnoreMouse; }
    void SetIgnoreMouse(bool ignore) { mIgnoreMouse = ignore; }
    bool GetMouseIsOver() const { return mMouseIsOver; }
    void SetTooltip(const char* text) { mTooltip = text ? text : ""; }
    const char* GetTooltip() const { return mTooltip.c_str(); }
    // Most characters a text entry opened for this control takes.
    void SetTextEntryLength(int length) { mTextEntryLength = length; }
    int GetTextEntryLength() const { return mTextEntryLength; }
    const IText& GetText() const { return mText; }
    // A display the idle refresh feeds (a meter, a light): its redraws may wait for the meters' slower pace.
    void SetRefreshDisplay(bool display) { mRefreshDisplay = display; }
    bool IsRefreshDisplay() const { return mRefreshDisplay; }
    const IBlend* GetBlend() const { return &mBlend; }
    void SetBlend(const IBlend& blend) { mBlend = blend; }
    void SetActionFunction(IActionFunction f) { mActionFunc = std::move(f); }
    // The graphics this control is attached to; none before AttachControl.
    IGraphics* GetUI() const { return mGraphics; }
    IGEditorDelegate* GetDelegate() const { return mDelegate; }

    // Called by IGraphics::AttachControl.
    void attach(IGraphics& graphics, IGEditorDelegate& delegate, int tag, const char* group);

protected:
    friend class IGraphics;  // clears the dirty flag after drawing

    IRECT mRECT;
    IRECT mTargetRECT;
    IText mText;
    IBlend mBlend;
    bool mMouseIsOver = false;
    bool mDirty = true;
    bool mHide = false;
    bool mDisabled = false;
    bool mIgnoreMouse = false;
    bool mRefreshDisplay = false;
    int mTextEntryLength = DEFAULT_TEXT_ENTRY_LEN;

private:
    int mParamIdx = kNoParameter;
    double mValue = 0.0;
    int mTag = kNoTag;
    std::string mGroup;
    std::string mTooltip;
    IActionFunction mActionFunc;
    IGraphics* mGraphics = nullptr;
    IGEditorDelegate* mDelegate = nullptr;
    IRECT mDrawnRECT;  // where the backing store holds this control's pixels (empty: nowhere)
    // With mDirty, the only parts that changed; empty: all of it. Whoever sets mDirty for the whole control
    // clears it.
    std::vector<IRECT> mDirtyAreas;
};

}  // namespace iplug::igraphics
