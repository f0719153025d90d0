/*
 * Keeps a menu as a tree: each menu owns its items and an item may own a submenu, so deleting the
 * root frees all of it. The overloads of AddItem and AddSeparator end in the one that takes a
 * finished item, which hands back a raw pointer for further set-up. Items are addressed by
 * position, and the choice is kept as a position too. GetItem checks that position and answers
 * null outside the list, which the choice and check calls build on.
 */
#pragma once
// A popup menu's content: items with text, flags, tag and an optional submenu, and the item the user
// chose. IGraphics::CreatePopupMenu shows it; the owner fills and reads it on the UI thread only.

#include <memory>
#include <string>
#include <vector>

namespace iplug::igraphics {

class IPopupMenu {
public:
    class Item {
    public:
        // Bits that combine in one int: a disabled, checked item holds 1 | 4 = 5.
        enum Flags { kNoFlags = 0, kDisabled = 1 << 0, kTitle = 1 << 1, kChecked = 1 << 2, kSeparator = 1 << 3 };

        explicit Item(const char* text, int flags = kNoFlags, int tag = -1)
            : text_(text ? text : ""), flags_(flags), tag_(tag) {}
        // Takes ownership of submenu.
        Item(const char* text, IPopupMenu* submenu, int tag = -1)
            : text_(text ? text : ""), tag_(tag), submenu_(submenu) {}

        const char* GetText() const { return text_.c_str(); }
        void SetText(const char* text) { text_ = text ? text : ""; }
        int GetFlags() const { return flags_; }
        bool GetEnabled() const { return (flags_ & kDisabled) == 0; }
        bool GetChecked() const { return (flags_ & kChecked) != 0; }
        bool GetIsTitle() const { return (flags_ & kTitle) != 0; }
        bool GetIsSeparator() const { return (flags_ & kSeparator) != 0; }
        int GetTag() const { return tag_; }
        void SetTag(int tag) { tag_ = tag; }
        IPopupMenu* GetSubmenu() const { return submenu_.get(); }
        void SetEnabled(bool on) { setFlag(kDisabled, !on); }
        void SetChecked(bool on) { setFlag(kChecked, on); }
        void SetTitle(bool on) { setFlag(kTitle, on); }

    private:
        // Changes one bit and leaves the rest: clearing kChecked (4) in 5 gives 1, still disabled.
        void setFlag(int flag, bool on) { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }
        std::string text_;
        int flags_ = kNoFlags;
        int tag_ = -1;
        std::unique_ptr<IPopupMenu> submenu_;
    };

    explicit IPopupMenu(const char* rootTitle = "", int prefix = 0, bool multicheck = false)
        : rootTitle_(rootTitle ? rootTitle : ""), prefix_(prefix), multicheck_(multicheck) {}
    IPopupMenu(const IPopupMenu&) = delete;
    IPopupMenu& operator=(const IPopupMenu&) = delete;

    // Takes ownership of item; index -1 appends.
    Item* AddItem(Item* item, int index = -1) {
        // Owned before the list grows, so the item is freed if the insertion throws.
        std::unique_ptr<Item> owned(item);
        // With three items, index 1 inserts before the second, while 3 or more appends just as -1
        // does.
        if (index < 0 || index >= NItems()) {
            items_.push_back(std::move(owned));
            return items_.back().get();
        }
        // The list holds pointers, so an item keeps its address when others are inserted or the
        // storage moves.
        return items_.insert(items_.begin() + index, std::move(owned))->get();
    }
    Item* AddItem(const char* text, int index = -1, int itemFlags = Item::kNoFlags) {
        return AddItem(new Item(text, itemFlags), index);
    }
    Item* AddItem(const char* text, IPopupMenu* submenu, int index = -1) {
        return AddItem(new Item(text, submenu), index);
    }
    Item* AddSeparator(int index = -1) { return AddItem(new Item("", Item::kSeparator), index); }

    // Removes every item and forgets the choice; with resetEverything also the prefix and multi-check mode.
    void Clear(bool resetEverything = true) {
        // Destroys the items with their submenus, so pointers from AddItem or GetItem end here.
        // The root title stays in both modes.
        items_.clear();
        chosen_ = -1;
        if (resetEverything) {
            prefix_ = 0;
            multicheck_ = false;
        }
    }

    int NItems() const { return static_cast<int>(items_.size()); }
    Item* GetItem(int index) const {
        return index >= 0 && index < NItems() ? items_[static_cast<size_t>(index)].get() : nullptr;
    }
    const char* GetRootTitle() const { return rootTitle_.c_str(); }
    void SetRootTitle(const char* title) { rootTitle_ = title ? title : ""; }

    // Stored unchecked; a position outside the list, like the initial -1, makes GetChosenItem
    // answer null.
    void SetChosenItemIdx(int index) { chosen_ = index; }
    int GetChosenItemIdx() const { return chosen_; }
    Item* GetChosenItem() const { return GetItem(chosen_); }

    // 0 no prefix, 1 "1: ", 2 "01: ", 3 "001: " before each item's text.
    void SetPrefix(int count) { prefix_ = count; }
    int GetPrefix() const { return prefix_; }
    void SetMultiCheck(bool multicheck) { multicheck_ = multicheck; }
    bool GetMultiCheck() const { return multicheck_; }
    // Touches one item and ignores a position outside the list; other checks stay, whatever the
    // multi-check mode.
    void CheckItem(int index, bool state) {
        if (Item* item = GetItem(index)) item->SetChecked(state);
    }
    bool IsItemChecked(int index) const {
        const Item* item = GetItem(index);
        return item && item->GetChecked();
    }

private:
    std::string rootTitle_;
    int prefix_ = 0;
    bool multicheck_ = false;
    int chosen_ = -1;
    std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace iplug::igraphics
