// The preset strip: layout, mouse, the list popup, the name entry and drawing.

#include "editor/preset_bar.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "presets/preset_file.h"

namespace sorvolith::controls {

using namespace iplug::igraphics;

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026
constexpr int kNameEntryLength = 80;

// Drops the last whole UTF-8 character: its continuation bytes, then the byte that starts it.
void dropLastCharacter(std::string& s) {
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    if (!s.empty()) s.pop_back();
}

float textWidth(IGraphics& g, const IText& text, const std::string& s) {
    IRECT r;
    g.MeasureText(text, s.c_str(), r);
    return r.R - r.L;
}

}  // namespace

PresetBarControl::PresetBarControl(const IRECT& bounds, Style style, PresetHooks hooks,
                                   std::function<void(const IRECT&)> openMenu)
    : IControl(bounds, kNoParameter, nullptr),
      style(std::move(style)),
      hooks(std::move(hooks)),
      openMenu(std::move(openMenu)),
      listMenu("") {}

PresetBarControl::~PresetBarControl() = default;

float PresetBarControl::margin() const {
    // 18% of the bar's height, but at least 2 units: a height of 40 gives 7.2, a height of 10
    // gives 2 and not 1.8.
    return std::max(2.f, 0.18f * (mRECT.B - mRECT.T));
}

// Derives all regions from the bar's rectangle and the style. Nothing is stored, and hit testing,
// popups and drawing all call this, so they agree on where things are. The menu button is placed
// from the right, the rest from the left, and the name field absorbs the difference.
PresetBarControl::Rects PresetBarControl::layout() const {
    const float L = mRECT.L, T = mRECT.T, R = mRECT.R, B = mRECT.B;
    const float m = margin();
    const float top = T + m, bottom = B - m;
    const float d = bottom - top;  // height of every region, and side of the arrows and the menu button
    const float e = 0.5f * d;      // gap before the buttons and before the menu button
    const float t = 0.16f * d;     // gap between buttons
    const float u = 3.4f * d;      // button width

    Rects r;
    float right = R - style.rightInset;
    if (openMenu) {
        // The square is pushed 0.27 d past the inset because the drawn bars reach only 0.23 d from
        // its centre; their right ends then land exactly on the inset.
        r.menuButton = IRECT(right - d + 0.27f * d, top, right + 0.27f * d, bottom);
        right = r.menuButton.L - e;
    }
    // The arrow's triangle starts 0.28 d inside its square (half the side less 0.22 d), so this
    // shift puts its visible tip, not the square, on the inset.
    float x0 = L + style.leftInset - 0.28f * d;
    if (!style.label.empty()) x0 += 120.f * style.uiScale;
    // Everything right of x0 except the name field: two gaps between buttons, three buttons, two
    // arrows and the gap before "Save".
    const float need = 2.f * t + 3.f * u + 2.f * d + e;
    // The name field gets the room left over, at most 210 scaled units and at least d. For a bar
    // 600 x 40 with a menu, no label, scale 1 and insets of 28, need is about 333 and right - x0
    // about 520, so the field is about 186 wide. On a very narrow bar the minimum wins and the
    // buttons run past the right limit.
    const float nameW = std::max(d, std::min(210.f * style.uiScale + need, right - x0) - need);

    r.prevArrow = IRECT(x0, top, x0 + d, bottom);
    r.nameField = IRECT(r.prevArrow.R, top, r.prevArrow.R + nameW, bottom);
    r.nextArrow = IRECT(r.nameField.R, top, r.nameField.R + d, bottom);
    r.saveButton = IRECT(r.nextArrow.R + e, top, r.nextArrow.R + e + u, bottom);
    r.saveAsButton = IRECT(r.saveButton.R + t, top, r.saveButton.R + t + u, bottom);
    r.deleteButton = IRECT(r.saveAsButton.R + t, top, r.saveAsButton.R + t + u, bottom);
    return r;
}

int PresetBarControl::regionAt(float x, float y) const {
    const Rects r = layout();
    // The order must follow the Region enum, since the answer is the index plus one. Neighbours
    // share an edge, and the first match wins there.
    const IRECT* regions[] = {&r.prevArrow,  &r.nameField,    &r.nextArrow,
                              &r.saveButton, &r.saveAsButton, &r.deleteButton};
    for (int i = 0; i < 6; ++i)
        if (regions[i]->Contains(x, y)) return i + 1;
    if (openMenu && r.menuButton.Contains(x, y)) return kMenu;
    return kNone;
}

// Rebuilds the list with the factory presets first and the user presets after them; openList
// relies on that order to split the two groups. The returned reference is to the member, so the
// next call changes what it shows.
const std::vector<PresetBarControl::Entry>& PresetBarControl::refreshNames() {
    entries.clear();
    if (hooks.factoryNames && hooks.loadFactory)
        for (auto& name : hooks.factoryNames()) entries.push_back({std::move(name), true});
    if (hooks.names)
        for (auto& name : hooks.names()) entries.push_back({std::move(name), false});
    hasEntries = !entries.empty();
    namesLoaded = true;
    return entries;
}

std::string PresetBarControl::currentName() const {
    return hooks.current ? hooks.current() : std::string();
}

bool PresetBarControl::currentIsFactory() const {
    return hooks.isFactory ? hooks.isFactory() : false;
}

void PresetBarControl::loadEntry(const Entry& entry) {
    const auto& hook = entry.factory ? hooks.loadFactory : hooks.load;
    if (hook) hook(entry.name);
}

bool PresetBarControl::disarm() {
    if (armedDelete.empty()) return false;
    armedDelete.clear();
    return true;
}

void PresetBarControl::step(int direction) {
    // A copy, so that a refreshNames call made while the hooks run cannot change the list under
    // this method.
    const std::vector<Entry> list = refreshNames();
    if (list.empty()) return;
    const int n = static_cast<int>(list.size());
    const std::string name = currentName();
    int found = -1;
    if (!name.empty()) {
        // The factory flag is compared as well as the name, so a user preset that shares a factory
        // preset's name is found at its own place.
        const Entry current{name, currentIsFactory()};
        const auto it = std::find(list.begin(), list.end(), current);
        if (it != list.end()) found = static_cast<int>(it - list.begin());
    }
    int target;
    // Wraps at both ends. The second + n is needed because % keeps the sign in C++: from entry 0
    // of 5, stepping back gives -1, then 4. With no current entry in the list, back starts at the
    // last one and forward at the first.
    if (found >= 0)
        target = ((found + direction) % n + n) % n;
    else
        target = direction <= 0 ? n - 1 : 0;
    loadEntry(list[static_cast<size_t>(target)]);
    SetDirty(false);
}

void PresetBarControl::openList() {
    // Kept apart from entries because the item tags index this list, and hovering the bar may
    // rebuild entries before a choice comes back.
    shown = refreshNames();
    if (shown.empty()) return;
    listMenu.Clear(true);
    const Entry current{currentName(), currentIsFactory()};

    auto itemFor = [&](size_t i) {
        const int flags = shown[i] == current ? IPopupMenu::Item::kChecked : IPopupMenu::Item::kNoFlags;
        return new IPopupMenu::Item(shown[i].name.c_str(), flags, static_cast<int>(i));
    };
    size_t i = 0;
    // Factory entries lead the list, so the first one tells whether there are any. They go into a
    // submenu but keep their index in shown as tag, while the submenu's title and the separator
    // carry -1, which the selection handler rejects. The separator is added only when user presets
    // follow.
    if (shown.front().factory) {
        auto* factory = new IPopupMenu("");
        for (; i < shown.size() && shown[i].factory; ++i) factory->AddItem(itemFor(i));
        listMenu.AddItem(new IPopupMenu::Item("Factory presets", factory, -1));
        if (i < shown.size()) listMenu.AddItem(new IPopupMenu::Item("", IPopupMenu::Item::kSeparator, -1));
    }
    for (; i < shown.size(); ++i) listMenu.AddItem(itemFor(i));

    if (IGraphics* ui = GetUI()) ui->CreatePopupMenu(*this, listMenu, layout().nameField, 0);
}

void PresetBarControl::promptForName() {
    const IRECT n = layout().nameField;
    // The entry is at least 220 scaled units wide and centred on the name field: over a field 180
    // wide at scale 1 it reaches 20 units past each side.
    const float w = std::max(220.f * style.uiScale, n.R - n.L);
    const float mid = 0.5f * (n.L + n.R);
    const IRECT entry(mid - 0.5f * w, n.T, mid + 0.5f * w, n.B);
    const std::string initial = currentName();
    SetTextEntryLength(kNameEntryLength);
    if (IGraphics* ui = GetUI()) ui->CreateTextEntry(*this, style.text, entry, initial.c_str(), 0);
}

void PresetBarControl::OnPopupMenuSelection(IPopupMenu* menu, int /*valIdx*/) {
    if (!menu) return;
    const IPopupMenu::Item* item = menu->GetChosenItem();
    if (!item) return;
    // The tag finds the entry, not the item's position, because positions start again inside the
    // factory submenu.
    const int tag = item->GetTag();
    if (tag < 0 || tag >= static_cast<int>(shown.size())) return;
    loadEntry(shown[static_cast<size_t>(tag)]);
    SetDirty(false);
}

void PresetBarControl::OnTextEntryCompletion(const char* text, int /*valIdx*/) {
    if (!text || !hooks.save) return;
    // The name is brought to its saved form before the check, so a text that leaves nothing of
    // itself saves nothing.
    const std::string name = sorvolith::presets::presetNameAsSaved(text);
    if (name.empty()) return;
    hooks.save(name);
    refreshNames();
    SetDirty(false);
}

// Shortens s with an ellipsis until it fits maxWidth, and remembers the last result so that
// repeated draws need not measure again. The font is not part of the remembered key, so calls must
// keep to one. The returned reference holds only until the next call.
const std::string& PresetBarControl::fitted(IGraphics& g, const IText& text, const std::string& s, float maxWidth) {
    // lastWidth stays as it was when the text was fitted, so many small changes in width still add
    // up and lead to a new fit once they reach half a unit.
    if (s == lastText && std::fabs(maxWidth - lastWidth) < 0.5f) return lastFitted;
    lastText = s;
    lastWidth = maxWidth;
    if (maxWidth >= textWidth(g, text, s)) {
        lastFitted = s;
        return lastFitted;
    }
    std::string c = s;
    while (!c.empty()) {
        dropLastCharacter(c);
        std::string candidate = c + kEllipsis;
        if (textWidth(g, text, candidate) <= maxWidth) {
            lastFitted = std::move(candidate);
            return lastFitted;
        }
    }
    // Even the ellipsis alone is too wide here; it is returned all the same, so the result may
    // exceed maxWidth.
    lastFitted = kEllipsis;
    return lastFitted;
}

void PresetBarControl::OnMouseOver(float x, float y, const IMouseMod& /*mod*/) {
    const int r = regionAt(x, y);
    if (r == hovered) return;
    // Coming from no region, the list is read again, so the arrows show whether there is anything
    // to step through without asking the hooks for it at every draw.
    if (hovered == kNone) refreshNames();
    // Leaving the button withdraws the first click, so a later click on it has to be confirmed
    // anew.
    if (r != kDelete && hovered == kDelete) disarm();
    hovered = r;
    SetDirty(false);
}

void PresetBarControl::OnMouseOut() {
    if (hovered == kNone && armedDelete.empty()) return;
    hovered = kNone;
    disarm();
    SetDirty(false);
}

void PresetBarControl::OnMouseDown(float x, float y, const IMouseMod& /*mod*/) {
    const int r = regionAt(x, y);
    const std::string name = currentName();
    const bool user = !name.empty() && !currentIsFactory();

    if (r == kDelete) {
        if (!user) return;
        // The armed name is compared, not just a flag: if "A" was armed and the current preset has
        // since become "B", this click arms "B" and removes nothing.
        if (armedDelete == name) {
            disarm();
            if (hooks.remove) hooks.remove(name);
            refreshNames();
        } else {
            armedDelete = name;
        }
        SetDirty(false);
        return;
    }

    // A press anywhere else on the bar also withdraws a pending delete, before its own action
    // runs.
    if (disarm()) SetDirty(false);
    switch (r) {
        case kPrev:
            step(-1);
            break;
        case kName:
            openList();
            break;
        case kNext:
            step(+1);
            break;
        case kSave:
            // With a factory preset or none at all, there is no user preset to overwrite and the
            // click saves nothing.
            if (user && hooks.save) hooks.save(name);
            SetDirty(false);
            break;
        case kSaveAs:
            promptForName();
            break;
        case kMenu:
            if (openMenu) openMenu(layout().menuButton);
            break;
        default:
            break;
    }
}

void PresetBarControl::drawHamburger(IGraphics& g, const IRECT& r, bool hot) {
    const float h = r.B - r.T, w = r.R - r.L;
    if (hot) g.FillRoundRect(style.hoverFill, r, 0.25f * h, GetBlend());
    const IColor& colour = hot ? style.textColour : style.dimTextColour;
    // Bars are 8.5% of the height thick but never under 1 unit, so they stay visible on a small
    // bar.
    const float th = std::max(1.f, 0.085f * h);
    const float cx = r.MW(), cy = r.MH();
    for (const float centre : {cy - 0.21f * h, cy, cy + 0.21f * h})
        g.FillRoundRect(colour, IRECT(cx - 0.23f * w, centre - 0.5f * th, cx + 0.23f * w, centre + 0.5f * th),
                        0.5f * th, GetBlend());
}

void PresetBarControl::Draw(IGraphics& g) {
    // Only the first draw reads the names; afterwards the mouse handlers, the list and saving
    // refresh them.
    if (!namesLoaded) refreshNames();
    const std::string name = currentName();
    const bool user = !name.empty() && !currentIsFactory();
    const Rects rects = layout();
    const float m = margin();
    const IBlend* blend = GetBlend();
    auto textIn = [&](const IColor& c) { return style.text.WithFGColor(c).WithAlign(EAlign::Center); };
    auto radius = [](const IRECT& r) { return 0.25f * (r.B - r.T); };
    auto box = [&](const IRECT& r, bool hot, const IColor& outline) {
        g.FillRoundRect(style.fieldFill, r, radius(r), blend);
        if (hot) g.FillRoundRect(style.hoverFill, r, radius(r), blend);
        g.DrawRoundRect(outline, r, radius(r), blend, 1.f);
    };

    // Background and bottom line.
    g.FillRect(style.background, mRECT, blend);
    g.FillRect(style.bottomLine, IRECT(mRECT.L, mRECT.B - 1.f, mRECT.R, mRECT.B), blend);

    // Label.
    if (!style.label.empty()) {
        const IRECT labelRect(mRECT.L + style.leftInset, mRECT.T, rects.prevArrow.L - m, mRECT.B);
        if (labelRect.R > labelRect.L)
            g.DrawText(style.text.WithFGColor(style.dimTextColour).WithAlign(EAlign::Near), style.label.c_str(),
                       labelRect, blend);
    }

    // Name field.
    box(rects.nameField, hovered == kName, style.outline);
    const IRECT textRect(rects.nameField.L + m, rects.nameField.T, rects.nameField.R - m, rects.nameField.B);
    if (!name.empty()) {
        const IText lit = textIn(style.textColour);
        const bool modified = hooks.modified && hooks.modified();
        const std::string suffix(modified ? 1 : 0, '*');
        // The asterisk's width is set aside before the name is fitted, so a long name loses
        // characters but the mark of a modified preset stays visible.
        const float suffixWidth = modified ? textWidth(g, lit, suffix) : 0.f;
        const std::string shownName = fitted(g, lit, name, (textRect.R - textRect.L) - suffixWidth) + suffix;
        g.DrawText(lit, shownName.c_str(), textRect, blend);
    } else {
        g.DrawText(textIn(style.dimTextColour), "no preset", textRect, blend);
    }

    // Arrows: left, then right.
    auto arrow = [&](const IRECT& r, bool hot, float dir) {
        if (hot && hasEntries) g.FillRoundRect(style.hoverFill, r, radius(r), blend);
        const IColor& c = hasEntries ? style.textColour : style.dimTextColour;
        const float cx = r.MW(), cy = r.MH(), dx = 0.22f * (r.R - r.L), dy = 0.26f * (r.B - r.T);
        // The tip lies on the side dir points to: -1 puts it left of the centre and the upright
        // edge right, +1 the reverse.
        g.FillTriangle(c, cx - dir * dx, cy - dy, cx - dir * dx, cy + dy, cx + dir * dx, cy, blend);
    };
    arrow(rects.prevArrow, hovered == kPrev, -1.f);
    arrow(rects.nextArrow, hovered == kNext, +1.f);

    // Save, Save as, Delete.
    box(rects.saveButton, hovered == kSave && user, style.outline);
    g.DrawText(textIn(user ? style.textColour : style.dimTextColour), "Save", rects.saveButton, blend);

    box(rects.saveAsButton, hovered == kSaveAs, style.outline);
    g.DrawText(textIn(style.textColour), "Save as", rects.saveAsButton, blend);

    // Checked against the current name at each draw, so the question disappears when another
    // preset becomes current, even with armedDelete still set.
    const bool armed = user && armedDelete == name;
    box(rects.deleteButton, hovered == kDelete && user, armed ? style.danger : style.outline);
    const IColor& deleteColour = armed ? style.danger : user ? style.textColour : style.dimTextColour;
    g.DrawText(textIn(deleteColour), armed ? "Sure?" : "Delete", rects.deleteButton, blend);

    if (openMenu) drawHamburger(g, rects.menuButton, hovered == kMenu);
}

}  // namespace sorvolith::controls
