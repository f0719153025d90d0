// The overlays IGraphics draws above every control: popup menu, text entry and tooltip.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/igraphics_private.h"

namespace iplug::igraphics {

namespace {

// Popup geometry and colours, in design units.
constexpr float kItemH = 22.f;
constexpr float kSeparatorH = 9.f;
// Also the strip in which draw puts the 4-unit scroll arrows, so a smaller value would push them
// over the rows.
constexpr float kPadV = 4.f;
// A column of this width is left free in each row, ticked or not, so labels line up; layoutLevel
// and draw must both count it.
constexpr float kCheckW = 22.f;
constexpr float kArrowW = 18.f;
constexpr float kPadR = 12.f;
constexpr float kMargin = 2.f;
constexpr float kMenuTextSize = 13.f;
// The first argument is alpha, so the menu background is very slightly translucent.
constexpr IColor kMenuBG(250, 34, 34, 37);
constexpr IColor kMenuFrame(255, 78, 78, 84);
constexpr IColor kMenuText(255, 232, 232, 232);
constexpr IColor kMenuDisabled(255, 118, 118, 122);
constexpr IColor kMenuTitle(255, 150, 150, 156);
constexpr IColor kMenuHighlight(255, 62, 92, 150);
constexpr IColor kMenuSeparator(255, 64, 64, 70);
constexpr IColor kTipBG(245, 22, 22, 24);
constexpr IColor kTipFrame(255, 90, 90, 96);
constexpr IColor kTipText(255, 235, 235, 235);
constexpr float kTipTextSize = 12.f;

// Accepts null as "no". The highlight is set only to items that pass this test, so separators,
// titles and disabled items can't be lit or chosen.
bool selectable(const IPopupMenu::Item* item) {
    return item && item->GetEnabled() && !item->GetIsSeparator() && !item->GetIsTitle();
}

// Layout, hit testing, scrolling and drawing all take row heights from here, which keeps what is
// drawn and what is hit in step. The item must not be null.
float itemHeight(const IPopupMenu::Item* item) {
    return item->GetIsSeparator() ? kSeparatorH : kItemH;
}

std::string itemLabel(const IPopupMenu& menu, int index) {
    const IPopupMenu::Item* item = menu.GetItem(index);
    std::string text = item->GetText();
    const int digits = menu.GetPrefix();
    // The prefix count is the zero-padded width: with 2, the item at index 4 reads "05: " before
    // its text. Values outside 1 to 3 add no number.
    if (digits > 0 && digits <= 3 && !item->GetIsSeparator()) {
        char prefix[16];
        std::snprintf(prefix, sizeof(prefix), "%0*d: ", digits, index + 1);
        text = prefix + text;
    }
    return text;
}

// UTF-8 helpers over byte offsets.
bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Steps back over continuation bytes to a lead byte: in a string holding one two-byte character,
// offset 2 goes to 1, then to 0. Offset 0 stays put.
size_t prevChar(const std::string& s, size_t pos) {
    if (pos == 0) return 0;
    --pos;
    while (pos > 0 && isContinuation(s[pos])) --pos;
    return pos;
}

// Counterpart of prevChar. At or past the end it returns the size, so a loop using it has to test
// for the end itself.
size_t nextChar(const std::string& s, size_t pos) {
    if (pos >= s.size()) return s.size();
    ++pos;
    while (pos < s.size() && isContinuation(s[pos])) ++pos;
    return pos;
}

// Counts lead bytes only: one ASCII letter plus one two-byte character is 3 bytes but 2
// characters. The entry's length limit is in these units.
int countChars(const std::string& s) {
    int n = 0;
    for (char c : s)
        if (!isContinuation(c)) ++n;
    return n;
}

// A whole, well-formed UTF-8 character or more, without control characters.
bool printable(const char* utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    // Empty text counts as not printable, which is how keyDown drops keys that carry no text.
    if (!*p) return false;
    while (*p) {
        const unsigned char c = *p;
        int len = 0;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) return false;
            len = 1;
        } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            len = 4;
        } else {
            return false;
        }
        // The terminating zero fails the continuation test too, so a sequence cut short is
        // rejected before anything past the end is read.
        for (int i = 1; i < len; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += len;
    }
    return true;
}

// Called before a popup is laid out or an entry opened, since menu width and caret position both
// come from MeasureText.
void ensureFont(IGraphics& g) {
    IRECT r;
    // Any registered font will do; without one the bundle's default is loaded.
    if (g.MeasureText(DEFAULT_TEXT, "M", r) <= 0.f) g.LoadFont(DEFAULT_FONT, "Roboto-Regular.ttf");
}

}  // namespace

// ---- Popup menu ----

void IGraphics::Overlay::openPopup(IGraphics& g, IControl& control, IPopupMenu& menu, const IRECT& anchor, int valIdx) {
    // An open entry is committed rather than cancelled, so its control receives the typed text
    // before the menu takes over.
    if (entry) commitEntry(g);
    ensureFont(g);
    popup = std::make_unique<Popup>();
    // Control and menu are kept as plain pointers and used again when the popup closes, so both
    // must live until then.
    popup->control = &control;
    popup->menu = &menu;
    popup->anchor = anchor;
    popup->valIdx = valIdx;
    // Clears the choice left from an earlier opening; choose sets it again only when an item is
    // picked.
    menu.SetChosenItemIdx(-1);
    Level root;
    root.menu = &menu;
    layoutLevel(g, root, anchor, false);
    popup->levels.push_back(root);
    tooltipShown = false;
    hoverControl = nullptr;
    redrawNeeded = true;
    if (g.platform_) {
        // The menu takes the keyboard as an entry does, so arrows, Return and Escape reach it.
        g.platform_->SetKeyboardFocus(true);
        g.platform_->RequestRedraw();
    }
}

// Measures the level's items, then places its box inside the window and resets scroll and
// highlight. Three normal items and a separator give a content of 3 * 22 + 9 = 75 and a full
// height of 83; a widest label of 80 gives a width of 22 + 80 + 18 + 12 = 132.
void IGraphics::Overlay::layoutLevel(IGraphics& g, Level& level, const IRECT& anchor, bool toTheSide) {
    const IText text(kMenuTextSize, kMenuText, DEFAULT_FONT, EAlign::Near);
    float textW = 0.f, content = 0.f;
    for (int i = 0; i < level.menu->NItems(); ++i) {
        const IPopupMenu::Item* item = level.menu->GetItem(i);
        content += itemHeight(item);
        // A separator adds height but has no label to widen the menu.
        if (item->GetIsSeparator()) continue;
        IRECT r;
        textW = std::max(textW, g.MeasureText(text, itemLabel(*level.menu, i).c_str(), r));
    }
    const float winW = static_cast<float>(g.Width()), winH = static_cast<float>(g.Height());
    float w = std::ceil(kCheckW + textW + kArrowW + kPadR);
    // A menu dropped from an anchor is at least as wide as the anchor; a submenu keeps its natural
    // width.
    if (!toTheSide) w = std::max(w, anchor.W());
    w = std::min(w, winW - 2.f * kMargin);
    const float fullH = content + 2.f * kPadV;
    const float maxH = winH - 2.f * kMargin;
    // When the window is too low for all items the box is cut to fit and the rest is reached by
    // scrolling, which is why the uncut content height is stored in the level.
    const float h = std::min(fullH, maxH);

    float left, top;
    if (toTheSide) {
        // Beside the parent item, on the right when it fits, else on the left.
        left = anchor.R - 1.f;
        if (left + w > winW - kMargin) left = anchor.L - w + 1.f;
        // Moving up by the padding puts the submenu's first row level with the parent item, as
        // itemsTop then equals the top of the anchor.
        top = anchor.T - kPadV;
        if (top + h > winH - kMargin) top = winH - kMargin - h;
    } else {
        // Under the anchor when it fits, else over it, else as low as the window allows.
        left = anchor.L;
        top = anchor.B;
        if (top + h > winH - kMargin) {
            // With a window 400 high, an anchor from 360 to 380 and a menu of 83, the bottom would
            // be 463, past 398, so the menu goes above, at 277.
            top = anchor.T - h;
            if (top < kMargin) top = winH - kMargin - h;
        }
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires, even when the window is narrower than the menu.
    left = std::clamp(left, kMargin, std::max(kMargin, winW - kMargin - w));
    top = std::max(top, kMargin);
    level.rect = IRECT(left, top, left + w, top + h);
    level.contentH = content;
    // Stored without scroll; itemTop and itemAt subtract the scroll themselves.
    level.itemsTop = top + kPadV;
    level.scroll = 0.f;
    level.highlighted = -1;
}

// Sums the heights of the rows before the index, since separators are lower than other rows. The
// result includes scroll, so it may lie outside the visible box.
float IGraphics::Overlay::itemTop(const Level& level, int index) const {
    float y = level.itemsTop - level.scroll;
    for (int i = 0; i < index; ++i) y += itemHeight(level.menu->GetItem(i));
    return y;
}

// Returns -1 when no row is hit. The second test leaves out the padding strips, so a row scrolled
// partly under them can't be picked there.
int IGraphics::Overlay::itemAt(const Level& level, float x, float y) const {
    if (!level.rect.Contains(x, y)) return -1;
    if (y < level.rect.T + kPadV || y >= level.rect.B - kPadV) return -1;
    float top = level.itemsTop - level.scroll;
    for (int i = 0; i < level.menu->NItems(); ++i) {
        const float h = itemHeight(level.menu->GetItem(i));
        // The range is half open, so a point on the border of two rows belongs to the lower one
        // only.
        if (y >= top && y < top + h) return i;
        top += h;
    }
    return -1;
}

// Scrolls by the least amount that shows the whole row. With a box from 100 to 200 the rows show
// from 104 to 196; a row from 190 to 212 adds 16 to the scroll and ends at 174 to 196.
void IGraphics::Overlay::scrollTo(Level& level, int item) {
    const float visibleTop = level.rect.T + kPadV, visibleBottom = level.rect.B - kPadV;
    const float top = itemTop(level, item), bottom = top + itemHeight(level.menu->GetItem(item));
    if (top < visibleTop) level.scroll -= visibleTop - top;
    if (bottom > visibleBottom) level.scroll += bottom - visibleBottom;
}

void IGraphics::Overlay::openSubmenu(IGraphics& g, int levelIdx, int item) {
    // Closes all levels deeper than this one first, so a submenu always sits directly after its
    // parent in the list.
    popup->levels.resize(static_cast<size_t>(levelIdx) + 1);
    Level& parent = popup->levels[static_cast<size_t>(levelIdx)];
    parent.highlighted = item;
    IPopupMenu* submenu = parent.menu->GetItem(item)->GetSubmenu();
    if (!submenu) return;
    submenu->SetChosenItemIdx(-1);
    // Taken with the parent's current scroll, so the submenu opens beside the row as it is seen.
    const float top = itemTop(parent, item);
    Level child;
    child.menu = submenu;
    layoutLevel(g, child, IRECT(parent.rect.L, top, parent.rect.R, top + kItemH), true);
    // May move the levels in memory and leave parent dangling, so parent must not be used after
    // this. Callers holding a reference to a level must not use it either.
    popup->levels.push_back(child);
    redrawNeeded = true;
}

// Clicks can land on a separator, title or disabled item; those do nothing and leave the menu
// open. An item with a submenu opens it, another one ends the popup.
void IGraphics::Overlay::choose(IGraphics& g, int levelIdx, int item) {
    IPopupMenu* menu = popup->levels[static_cast<size_t>(levelIdx)].menu;
    const IPopupMenu::Item* chosen = menu->GetItem(item);
    if (!selectable(chosen)) return;
    if (chosen->GetSubmenu()) {
        openSubmenu(g, levelIdx, item);
        return;
    }
    menu->SetChosenItemIdx(item);
    // Passes the menu that holds the item, which for a nested choice is the submenu and not the
    // root.
    closePopup(g, menu);
}

// A null menu tells the control that the popup was dismissed without a choice. Calling it with no
// popup open does nothing.
void IGraphics::Overlay::closePopup(IGraphics& g, IPopupMenu* chosen) {
    if (!popup) return;
    // Closed before the control hears of it, so the control may open another popup or an entry.
    std::unique_ptr<Popup> closing = std::move(popup);
    redrawNeeded = true;
    // Focus is released before the callback; the other way round, it would be taken from an entry
    // or popup that the callback opens.
    if (g.platform_ && !entry) g.platform_->SetKeyboardFocus(false);
    closing->control->OnPopupMenuSelection(chosen, closing->valIdx);
}

// Works on the deepest open level and skips items that can't be selected, wrapping at both ends.
// At most one round is made, so a menu with nothing selectable ends the loop and keeps its
// highlight.
void IGraphics::Overlay::moveHighlight(int step) {
    Level& level = popup->levels.back();
    const int n = level.menu->NItems();
    int i = level.highlighted;
    for (int tries = 0; tries < n; ++tries) {
        // With no highlight, down starts at the first item and up at the last. Adding n keeps the
        // remainder from going negative: with 5 items, up from 0 gives (0 - 1 + 5) % 5 = 4.
        i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
        if (selectable(level.menu->GetItem(i))) {
            level.highlighted = i;
            scrollTo(level, i);
            redrawNeeded = true;
            return;
        }
    }
}

// ---- Text entry ----

void IGraphics::Overlay::openEntry(IGraphics& g, IControl& control, const IText& text, const IRECT& bounds,
                                   const char* str, int valIdx) {
    if (entry) commitEntry(g);
    // The popup's control hears of a dismissal. Closing it releases the keyboard focus, which is
    // requested again below once the new entry exists.
    if (popup) closePopup(g, nullptr);
    ensureFont(g);
    entry = std::make_unique<Entry>();
    entry->control = &control;
    entry->text = text;
    entry->bounds = bounds;
    // A null string opens an empty entry.
    entry->str = str ? str : "";
    // The whole text selected: typing replaces it.
    entry->anchor = 0;
    // Caret and anchor are byte offsets into the string and must rest on character boundaries,
    // whereas maxChars counts characters.
    entry->caret = entry->str.size();
    entry->maxChars = control.GetTextEntryLength();
    entry->valIdx = valIdx;
    tooltipShown = false;
    hoverControl = nullptr;
    redrawNeeded = true;
    if (g.platform_) {
        g.platform_->SetKeyboardFocus(true);
        g.platform_->RequestRedraw();
    }
}

void IGraphics::Overlay::commitEntry(IGraphics& g) {
    if (!entry) return;
    // The entry is taken out before the callback, so the control may open a new one from there.
    // The text passed on lives in closing and is valid only during the call.
    std::unique_ptr<Entry> closing = std::move(entry);
    redrawNeeded = true;
    if (g.platform_) g.platform_->SetKeyboardFocus(false);
    closing->control->OnTextEntryCompletion(closing->str.c_str(), closing->valIdx);
}

// Drops the typed text; unlike commitEntry, it does not call the control.
void IGraphics::Overlay::cancelEntry(IGraphics& g) {
    if (!entry) return;
    entry.reset();
    redrawNeeded = true;
    if (g.platform_) g.platform_->SetKeyboardFocus(false);
}

// Closes popup and entry without calling their controls, unlike closePopup and commitEntry.
void IGraphics::Overlay::dropAll(IGraphics& g) {
    const bool hadPopup = popup != nullptr;
    popup.reset();
    if (entry)
        cancelEntry(g);
    else if (hadPopup && g.platform_)
        g.platform_->SetKeyboardFocus(false);
    hoverControl = nullptr;
    tooltipShown = false;
    gestureParam = kNoParameter;
}

namespace {

// Where the entry's text starts so that its alignment holds and the caret stays inside the box.
float entryTextLeft(IGraphics& g, const IText& text, const IRECT& box, const std::string& str, size_t caret) {
    IRECT r;
    const float width = g.MeasureText(text, str.c_str(), r);
    const float caretX = g.MeasureText(text, str.substr(0, caret).c_str(), r);
    constexpr float pad = 3.f;
    float left = box.L + pad;
    if (text.mAlign == EAlign::Center) left = box.MW() - 0.5f * width;
    if (text.mAlign == EAlign::Far) left = box.R - pad - width;
    // Text too long for the box slides left: in a box from 0 to 100 with the caret 150 into the
    // text, left becomes 97 - 150 = -53 and the caret shows at 97.
    if (left + caretX > box.R - pad) left = box.R - pad - caretX;
    // Handles centred or right-aligned text that starts left of the box: with the caret at 0, left
    // is brought back to 3.
    if (left + caretX < box.L + pad) left = box.L + pad - caretX;
    return left;
}

}  // namespace

// ---- Events ----

bool IGraphics::Overlay::mouseDown(IGraphics& g, float x, float y) {
    if (popup) {
        // Deepest level first, the reverse of the drawing order, so where boxes overlap the one on
        // top gets the click.
        for (int l = static_cast<int>(popup->levels.size()) - 1; l >= 0; --l) {
            const Level& level = popup->levels[static_cast<size_t>(l)];
            if (!level.rect.Contains(x, y)) continue;
            const int item = itemAt(level, x, y);
            // May close the popup or rebuild its levels, so level must not be touched afterwards.
            if (item >= 0) choose(g, l, item);
            return true;
        }
        // A click outside the menus only dismisses them; it is reported as handled, so it does not
        // also count as a press elsewhere.
        closePopup(g, nullptr);
        return true;
    }
    if (entry) {
        if (entry->bounds.Contains(x, y)) {
            // The caret goes to the character boundary nearest the click.
            const float left = entryTextLeft(g, entry->text, entry->bounds, entry->str, entry->caret);
            size_t best = 0;
            float bestDist = 1e9f;
            for (size_t pos = 0;; pos = nextChar(entry->str, pos)) {
                IRECT r;
                const float cx = left + g.MeasureText(entry->text, entry->str.substr(0, pos).c_str(), r);
                if (std::fabs(cx - x) < bestDist) {
                    bestDist = std::fabs(cx - x);
                    best = pos;
                }
                // Tested after measuring, so the position behind the last character is a candidate
                // too; nextChar would otherwise return the end for ever.
                if (pos >= entry->str.size()) break;
            }
            entry->caret = best;
            entry->anchor = best;
            redrawNeeded = true;
            return true;
        }
        commitEntry(g);
        return true;
    }
    return false;
}

bool IGraphics::Overlay::mouseMove(IGraphics& g, float x, float y) {
    if (!popup) return false;
    for (int l = static_cast<int>(popup->levels.size()) - 1; l >= 0; --l) {
        Level& level = popup->levels[static_cast<size_t>(l)];
        if (!level.rect.Contains(x, y)) continue;
        const int item = itemAt(level, x, y);
        const IPopupMenu::Item* it = level.menu->GetItem(item);
        // On padding, separators and disabled items the highlight goes out, but a submenu already
        // open stays, so the pointer can cross them on its way.
        const int highlight = selectable(it) ? item : -1;
        if (highlight != level.highlighted) {
            level.highlighted = highlight;
            redrawNeeded = true;
        }
        // Pointing at an item of a parent level: its submenu opens, deeper ones close.
        const bool opensSub = highlight >= 0 && it->GetSubmenu();
        // Without this check each small move over the parent item would lay its submenu out anew
        // and lose that submenu's scroll and highlight.
        const bool alreadyOpen = opensSub && static_cast<int>(popup->levels.size()) > l + 1 &&
                                 popup->levels[static_cast<size_t>(l) + 1].menu == it->GetSubmenu();
        if (opensSub && !alreadyOpen) {
            openSubmenu(g, l, item);
        } else if (!opensSub && highlight >= 0 && static_cast<int>(popup->levels.size()) > l + 1) {
            popup->levels.resize(static_cast<size_t>(l) + 1);
            redrawNeeded = true;
        }
        return true;
    }
    // Outside all levels the highlights stay as they are, and the move still counts as handled
    // while the popup is open.
    return true;
}

bool IGraphics::Overlay::mouseWheel(IGraphics&, float x, float y, float delta) {
    if (!popup) return false;
    for (int l = static_cast<int>(popup->levels.size()) - 1; l >= 0; --l) {
        Level& level = popup->levels[static_cast<size_t>(l)];
        if (!level.rect.Contains(x, y)) continue;
        // Content beyond the visible height: a content of 660 in a box of 396 leaves 660 - 388 =
        // 272 to scroll, and 0 when everything fits.
        const float maxScroll = std::max(0.f, level.contentH - (level.rect.H() - 2.f * kPadV));
        const float scroll = std::clamp(level.scroll - delta * kItemH, 0.f, maxScroll);
        // At either end the scroll doesn't change, so open submenus are left alone.
        if (scroll != level.scroll) {
            level.scroll = scroll;
            // Levels opened from this one no longer sit beside their item.
            popup->levels.resize(static_cast<size_t>(l) + 1);
            redrawNeeded = true;
        }
        break;
    }
    return true;
}

bool IGraphics::Overlay::keyDown(IGraphics& g, const IKeyPress& key) {
    if (popup) {
        // Keys act on the deepest open level; its parents keep their highlight and get the keys
        // back when it closes.
        Level& level = popup->levels.back();
        switch (key.VK) {
            case kVK_ESCAPE:
                closePopup(g, nullptr);
                return true;
            case kVK_DOWN:
                moveHighlight(1);
                return true;
            case kVK_UP:
                moveHighlight(-1);
                return true;
            case kVK_RIGHT:
                if (level.highlighted >= 0 && level.menu->GetItem(level.highlighted)->GetSubmenu())
                    openSubmenu(g, static_cast<int>(popup->levels.size()) - 1, level.highlighted);
                return true;
            case kVK_LEFT:
                // The root level is never removed here; only Escape or a choice closes the popup
                // by keyboard.
                if (popup->levels.size() > 1) {
                    popup->levels.pop_back();
                    redrawNeeded = true;
                }
                return true;
            case kVK_RETURN:
            case kVK_SPACE:
                if (level.highlighted >= 0) choose(g, static_cast<int>(popup->levels.size()) - 1, level.highlighted);
                return true;
            default:
                return false;  // not a menu key: the host may have it
        }
    }
    if (!entry) return false;
    // Refers into the entry that commitEntry and cancelEntry take away, so their cases return at
    // once instead of reaching the code after the switch.
    Entry& e = *entry;
    // Typing or deleting replaces the selection.
    auto eraseSelection = [&e] {
        // The result tells Backspace and Delete whether a selection was removed; only if not do
        // they delete a single character.
        if (!e.hasSelection()) return false;
        const size_t from = e.selStart();
        e.str.erase(from, e.selEnd() - from);
        e.caret = e.anchor = from;
        return true;
    };
    // Caret moves: with Shift the selection grows from its anchor; without, a selection collapses.
    auto moveCaret = [&e, &key](size_t to) {
        e.caret = to;
        if (!key.S) e.anchor = to;
    };
    switch (key.VK) {
        case kVK_RETURN:
            commitEntry(g);
            return true;
        case kVK_ESCAPE:
            cancelEntry(g);
            return true;
        case kVK_BACK:
            if (!eraseSelection() && e.caret > 0) {
                const size_t from = prevChar(e.str, e.caret);
                e.str.erase(from, e.caret - from);
                e.caret = e.anchor = from;
            }
            break;
        case kVK_DELETE:
            if (!eraseSelection() && e.caret < e.str.size()) e.str.erase(e.caret, nextChar(e.str, e.caret) - e.caret);
            break;
        case kVK_LEFT:
            // Without Shift a selection collapses to its near edge: with bytes 2 to 5 selected,
            // Left lands on 2 and Right on 5, not one character further.
            if (e.hasSelection() && !key.S)
                moveCaret(e.selStart());
            else
                moveCaret(prevChar(e.str, e.caret));
            break;
        case kVK_RIGHT:
            if (e.hasSelection() && !key.S)
                moveCaret(e.selEnd());
            else
                moveCaret(nextChar(e.str, e.caret));
            break;
        case kVK_HOME:
        case kVK_UP:
            moveCaret(0);
            break;
        case kVK_END:
        case kVK_DOWN:
            moveCaret(e.str.size());
            break;
        default: {
            if (key.C && !key.A && (key.utf8[0] == 'a' || key.utf8[0] == 'A') && key.utf8[1] == '\0') {
                e.anchor = 0;
                e.caret = e.str.size();
                break;
            }
            // Space may arrive as a key code without text, so it is supplied here.
            const char* text = key.utf8[0] ? key.utf8 : (key.VK == kVK_SPACE ? " " : "");
            if (key.C || !printable(text)) break;
            const std::string add(text);
            // Counts what remains once the selection is replaced: at a limit of 8, a full text
            // with 3 characters selected keeps 5, so one more is accepted.
            const int kept = countChars(e.str) -
                             (e.hasSelection() ? countChars(e.str.substr(e.selStart(), e.selEnd() - e.selStart())) : 0);
            // Checked before anything is erased, so refused input leaves text and selection
            // intact. Input of several characters is refused whole, not shortened.
            if (kept + countChars(add) > e.maxChars) break;
            eraseSelection();
            e.str.insert(e.caret, add);
            e.caret += add.size();
            e.anchor = e.caret;
            break;
        }
    }
    // Reached by ignored keys too: while an entry is open, each key is reported as handled.
    redrawNeeded = true;
    return true;
}

// Selects the whole text, in the same state openEntry starts with. Double clicks outside the entry
// are left to the caller.
bool IGraphics::Overlay::doubleClick(IGraphics& g, float x, float y) {
    if (!entry || !entry->bounds.Contains(x, y)) return false;
    entry->anchor = 0;
    entry->caret = entry->str.size();
    redrawNeeded = true;
    if (g.platform_) g.platform_->RequestRedraw();
    return true;
}

// ---- Drawing ----

void IGraphics::Overlay::draw(IGraphics& g) {
    if (entry) {
        const Entry& e = *entry;
        g.PathClipRegion();
        g.FillRect(e.text.mTextEntryBGColor, e.bounds);
        g.PathClipRegion(e.bounds);
        const float left = entryTextLeft(g, e.text, e.bounds, e.str, e.caret);
        // The alignment is already contained in left, so the text is drawn from there as
        // left-aligned; keeping the original alignment would apply it twice.
        IText text = e.text.WithFGColor(e.text.mTextEntryFGColor).WithAlign(EAlign::Near);
        text.mAngle = 0.f;
        // Reaches far past the box so that long text has room on its line; the clip region does
        // the cutting at the box edge.
        const IRECT line(left, e.bounds.T, e.bounds.R + 10000.f, e.bounds.B);
        IRECT r;
        const float caretX = left + g.MeasureText(text, e.str.substr(0, e.caret).c_str(), r);
        // Half the height of caret and selection, kept within the box: a size of 14 in a box of 20
        // gives 7, in a box of 12 gives 5.
        const float half = 0.5f * std::min(e.text.mSize, e.bounds.H() - 2.f);
        float cy = e.bounds.MH();
        if (e.text.mVAlign == EVAlign::Top) cy = e.bounds.T + half;
        if (e.text.mVAlign == EVAlign::Bottom) cy = e.bounds.B - half;
        // Filled before the text is drawn, so the characters stay readable on top of it.
        if (e.hasSelection()) {
            const float x0 = left + g.MeasureText(text, e.str.substr(0, e.selStart()).c_str(), r);
            const float x1 = left + g.MeasureText(text, e.str.substr(0, e.selEnd()).c_str(), r);
            g.FillRect(kMenuHighlight, IRECT(x0, cy - half - 1.f, x1, cy + half + 1.f));
        }
        g.DrawText(text, e.str.c_str(), line);
        g.FillRect(e.text.mTextEntryFGColor, IRECT(caretX, cy - half, caretX + 1.f, cy + half));
        g.PathClipRegion();
    }
    if (popup) {
        const IText text(kMenuTextSize, kMenuText, DEFAULT_FONT, EAlign::Near, EVAlign::Middle);
        // Root first, so each submenu is painted over its parent.
        for (const Level& level : popup->levels) {
            const IRECT& box = level.rect;
            g.PathClipRegion();
            g.FillRoundRect(IColor(70, 0, 0, 0), box.GetVShifted(2.f).GetHShifted(1.f), 4.f);
            g.FillRoundRect(kMenuBG, box, 4.f);
            g.DrawRoundRect(kMenuFrame, box.GetPadded(-0.5f), 4.f);
            // Rows scrolled partly out of view are cut at the padding, the same limits itemAt uses
            // for hits.
            g.PathClipRegion(IRECT(box.L, box.T + kPadV, box.R, box.B - kPadV));
            for (int i = 0; i < level.menu->NItems(); ++i) {
                const IPopupMenu::Item* item = level.menu->GetItem(i);
                const float top = itemTop(level, i), h = itemHeight(item);
                if (top + h < box.T || top > box.B) continue;
                const IRECT row(box.L + 1.f, top, box.R - 1.f, top + h);
                if (item->GetIsSeparator()) {
                    g.FillRect(kMenuSeparator, IRECT(row.L + 6.f, row.MH() - 0.5f, row.R - 6.f, row.MH() + 0.5f));
                    continue;
                }
                const bool lit = i == level.highlighted;
                if (lit) g.FillRect(kMenuHighlight, row);
                // Disabled wins over title when an item is both.
                const IColor colour = !item->GetEnabled() ? kMenuDisabled : item->GetIsTitle() ? kMenuTitle : kMenuText;
                if (item->GetChecked()) {
                    // A tick in the check column.
                    const float cx = row.L + 0.5f * kCheckW, cy = row.MH();
                    g.DrawLine(colour, cx - 4.5f, cy + 0.5f, cx - 1.5f, cy + 3.5f, nullptr, 1.6f);
                    g.DrawLine(colour, cx - 1.5f, cy + 3.5f, cx + 4.5f, cy - 3.5f, nullptr, 1.6f);
                }
                // The label runs between the check and arrow columns that layoutLevel reserved: a
                // label of 80 in a menu of 132 gets 130 - 40 = 90.
                g.DrawText(text.WithFGColor(colour), itemLabel(*level.menu, i).c_str(),
                           IRECT(row.L + kCheckW, row.T, row.R - kArrowW, row.B));
                if (item->GetSubmenu()) {
                    const float ax = row.R - 0.5f * kArrowW, ay = row.MH();
                    g.FillTriangle(colour, ax - 2.5f, ay - 4.f, ax - 2.5f, ay + 4.f, ax + 2.5f, ay);
                }
            }
            // Arrows tell that more items lie above or below.
            const float maxScroll = std::max(0.f, level.contentH - (box.H() - 2.f * kPadV));
            // The scroll arrows lie in the padding strips, which the row clip would cut away.
            g.PathClipRegion();
            if (level.scroll > 0.f)
                g.FillTriangle(kMenuText, box.MW() - 4.f, box.T + 4.f, box.MW() + 4.f, box.T + 4.f, box.MW(), box.T);
            if (level.scroll < maxScroll)
                g.FillTriangle(kMenuText, box.MW() - 4.f, box.B - 4.f, box.MW() + 4.f, box.B - 4.f, box.MW(), box.B);
        }
        g.PathClipRegion();
    }
    if (tooltipShown && hoverControl && !popup) {
        const char* tip = hoverControl->GetTooltip();
        const IText text(kTipTextSize, kTipText, DEFAULT_FONT, EAlign::Near, EVAlign::Middle);
        IRECT r;
        // The extra 12 is the 6 units of padding on either side that the text is drawn with below.
        const float w = g.MeasureText(text, tip, r) + 12.f, h = kTipTextSize + 10.f;
        const float winW = static_cast<float>(g.Width()), winH = static_cast<float>(g.Height());
        float left = std::clamp(hoverX + 10.f, kMargin, std::max(kMargin, winW - kMargin - w));
        float top = hoverY + 18.f;
        // Near the bottom edge the tip flips above the pointer: in a window 400 high with the
        // pointer at 390, 408 + 22 passes 398, so the top becomes 390 - 8 - 22 = 360.
        if (top + h > winH - kMargin) top = hoverY - 8.f - h;
        top = std::max(top, kMargin);
        const IRECT box(left, top, left + w, top + h);
        g.FillRoundRect(kTipBG, box, 3.f);
        g.DrawRoundRect(kTipFrame, box.GetPadded(-0.5f), 3.f);
        g.DrawText(text, tip, box.GetPadded(6.f, 0.f, -6.f, 0.f));
    }
}

}  // namespace iplug::igraphics
