// The overlays IGraphics draws above every control: popup menu, text entry and tooltip.

#include "framework/igraphics_private.h"

namespace iplug::igraphics {

void IGraphics::Overlay::openPopup(IGraphics& g, IControl& control, IPopupMenu& menu, const IRECT& anchor, int valIdx) {
    (void)g;
    popup = std::make_unique<Popup>();
    popup->control = &control;
    popup->menu = &menu;
    popup->anchor = anchor;
    popup->valIdx = valIdx;
    redrawNeeded = true;
}

void IGraphics::Overlay::closePopup(IPopupMenu* chosen) {
    if (!popup) return;
    std::unique_ptr<Popup> closing = std::move(popup);
    redrawNeeded = true;
    closing->control->OnPopupMenuSelection(chosen, closing->valIdx);
}

void IGraphics::Overlay::openEntry(IGraphics& g, IControl& control, const IText& text, const IRECT& bounds,
                                   const char* str, int valIdx) {
    entry = std::make_unique<Entry>();
    entry->control = &control;
    entry->text = text;
    entry->bounds = bounds;
    entry->str = str ? str : "";
    entry->caret = entry->str.size();
    entry->maxChars = control.GetTextEntryLength();
    entry->valIdx = valIdx;
    redrawNeeded = true;
    if (g.platform_) g.platform_->SetKeyboardFocus(true);
}

void IGraphics::Overlay::commitEntry(IGraphics& g) {
    if (!entry) return;
    std::unique_ptr<Entry> closing = std::move(entry);
    redrawNeeded = true;
    if (g.platform_) g.platform_->SetKeyboardFocus(false);
    closing->control->OnTextEntryCompletion(closing->str.c_str(), closing->valIdx);
}

void IGraphics::Overlay::cancelEntry(IGraphics& g) {
    if (!entry) return;
    entry.reset();
    redrawNeeded = true;
    if (g.platform_) g.platform_->SetKeyboardFocus(false);
}

void IGraphics::Overlay::dropAll(IGraphics& g) {
    popup.reset();
    if (entry) cancelEntry(g);
    hoverControl = nullptr;
    tooltipShown = false;
}

bool IGraphics::Overlay::mouseDown(IGraphics& g, float, float) {
    if (popup) {
        closePopup(nullptr);
        return true;
    }
    if (entry) {
        commitEntry(g);
        return true;
    }
    return false;
}

bool IGraphics::Overlay::mouseMove(IGraphics&, float, float) {
    return popup != nullptr;
}
bool IGraphics::Overlay::mouseWheel(IGraphics&, float, float, float) {
    return popup != nullptr;
}

bool IGraphics::Overlay::keyDown(IGraphics& g, const IKeyPress& key) {
    if (popup) {
        if (key.VK == kVK_ESCAPE) closePopup(nullptr);
        return true;
    }
    if (entry) {
        if (key.VK == kVK_RETURN)
            commitEntry(g);
        else if (key.VK == kVK_ESCAPE)
            cancelEntry(g);
        return true;
    }
    return false;
}

void IGraphics::Overlay::draw(IGraphics&) {}

}  // namespace iplug::igraphics
