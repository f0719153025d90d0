// The plug-in's editor-delegate side: values and messages to the open editor's controls, and the editor's
// creation and closing. UI thread only.

#include "framework/igraphics.h"
#include "framework/iplug_vst3.h"

namespace iplug {

void IPlugVST3::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) {
    igraphics::IGraphics* ui = GetUI();
    const IParam* param = GetParam(paramIdx);
    if (!ui || !param) return;
    const double n = normalized ? value : param->ToNormalized(value);
    ui->ForControlWithParam(paramIdx, [n](igraphics::IControl& c) { c.SetValueFromDelegate(n); });
}

void IPlugVST3::SendControlValueFromDelegate(int ctrlTag, double normalizedValue) {
    igraphics::IGraphics* ui = GetUI();
    if (!ui) return;
    if (igraphics::IControl* c = ui->GetControlWithTag(ctrlTag)) c->SetValueFromDelegate(normalizedValue);
}

void IPlugVST3::SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* data) {
    igraphics::IGraphics* ui = GetUI();
    if (!ui) return;
    if (igraphics::IControl* c = ui->GetControlWithTag(ctrlTag)) c->OnMsgFromDelegate(msgTag, dataSize, data);
}

igraphics::IGraphics* IPlugVST3::CreateGraphics() {
    return makeGraphicsFunc_ ? makeGraphicsFunc_() : nullptr;
}

void IPlugVST3::OpenEditor(igraphics::IGraphics* graphics) {
    if (!graphics) return;
    if (GetUI() && GetUI() != graphics) CloseEditor();
    // Published first: the layout may ask for the editor (to hide a view, to move the title).
    SetUI(graphics);
    if (layoutFunc_) layoutFunc_(graphics);
}

void IPlugVST3::CloseEditor() {
    igraphics::IGraphics* graphics = GetUI();
    if (!graphics) return;
    SetUI(nullptr);
    graphics->RemoveAllControls();
    delete graphics;
}

}  // namespace iplug
