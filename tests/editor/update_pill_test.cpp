// The update pill against a real update check that fetches its feed from a server on 127.0.0.1: no
// notice, a notice with its text and rectangle, hover and cursor, the link opened through the URL opener
// (intercepted), the rectangle callback as the pill comes and goes, and the settings-menu item.

#include "editor/update_pill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/editor_events.h"
#include "support/local_http_server.h"
#include "support/temp_folder.h"
#include "updates/http.h"
#include "updates/update_check.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using namespace editortest;
using sorvolith::controls::UpdatePillControl;
using sorvolith::updates::UpdateCheck;

// Builds the JSON answer for one product. The page is a path without a host; the link tests below
// expect it joined to the site's address. The version goes in unescaped, so it must hold no quotes
// or backslashes.
std::string feedFor(const std::string& version) {
    return R"({"sorvoauto-mixer":{"version":")" + version + R"(","page":"/sorvoauto-mixer/news"}})";
}

// 160 wide and 30 high. The pill sits against the right edge, so the expected rectangles below are
// worked out from 246.
const IRECT kBounds(86, 43, 246, 73);
const IText kPillText(11.f, COLOR_BLACK, "Roboto-Regular");

class UpdatePill : public ::testing::Test {
protected:
    void SetUp() override {
        sorvotest::dropProxySettings();
        ::unsetenv("SORVOLITH_UPDATES_URL");
        // The handler reads feed when a request comes in, so one server can give a different
        // answer to each check. The lock pairs with the one in runCheck, which replaces the
        // string.
        server = std::make_unique<sorvotest::LocalHttpServer>([this](const sorvotest::HttpRequest&) {
            std::lock_guard lock(feedMutex);
            return sorvotest::reply(200, feed);
        });
        sorvolith::updates::Config c;
        c.product = "sorvoauto-mixer";
        c.version = "1.0.0";
        c.folder = sorvolith::updates::dataFolder(folder.path());
        c.feedUrl = server->url("/feed.json");
        // Reads the fixture's now at the time of the call, so the tests move time by changing that
        // field instead of waiting.
        c.clock = [this] { return now; };
        c.fetch = [](const std::string& url) { return platform::getJson(url, 5); };
        c.networkAllowed = [] { return true; };
        check = std::make_unique<UpdateCheck>(std::move(c));

        graphics = std::make_unique<IGraphics>(delegate, 542, 428);
        graphics->SetPlatform(&platform);
        graphics->EnableMouseOver(true);
        loadFonts(*graphics);
        // SetURLOpener hands back the opener it replaces. That one is kept for TearDown, because
        // this lambda captures the fixture and must not stay installed after the test.
        previousOpener = SetURLOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        SetURLOpener(previousOpener);
        // The pill refers to check and its callback writes to pillRects, so the graphics goes
        // while both still exist.
        graphics.reset();
    }

    // One run of the worker's hook, 600 s after the last.
    void runCheck(const std::string& answer) {
        {
            std::lock_guard lock(feedMutex);
            feed = answer;
        }
        // The clock has to move before checkIfDue, which decides from it whether a check is due.
        // The first run therefore happens at 1765000600.
        now += 600;
        check->checkIfDue();
        // An attached pill is not told anything here. It takes over the result at its next
        // IsDirty, which is why the tests poll after runCheck.
        check->reload();
    }
    // The graphics owns the control once it is attached, so pill is a plain pointer that is good
    // until TearDown. The callback appends each rectangle it is told, empty ones included, so the
    // size of pillRects counts the notifications.
    UpdatePillControl& attachPill() {
        pill =
            new UpdatePillControl(kBounds, kPillText, IColor(255, 252, 120, 92), IColor(255, 253, 146, 124),
                                  IColor(255, 10, 10, 10), *check, [this](const IRECT& r) { pillRects.push_back(r); });
        graphics->AttachControl(pill);
        return *pill;
    }
    // Measures with the same graphics and font as the pill, so the expected widths do not depend
    // on hard-coded font metrics.
    float labelWidth(const std::string& label, const IText& text = kPillText) {
        IRECT r;
        graphics->MeasureText(text, label.c_str(), r);
        return r.R - r.L;
    }

    TempFolder folder;
    std::mutex feedMutex;
    std::string feed;
    long long now = 1765000000;
    // Declared after feed and feedMutex and so destroyed before them; the handler uses both.
    std::unique_ptr<sorvotest::LocalHttpServer> server;
    std::unique_ptr<UpdateCheck> check;
    BareDelegate delegate;
    StandInPlatform platform;
    std::unique_ptr<IGraphics> graphics;
    URLOpener previousOpener;
    std::vector<std::string> opened;
    UpdatePillControl* pill = nullptr;
    std::vector<IRECT> pillRects;
};

TEST_F(UpdatePill, WithoutANoticeThereIsNoPillAndNothingTakesTheMouse) {
    runCheck(feedFor("1.0.0"));  // not newer
    attachPill();
    EXPECT_TRUE(pill->IsDirty());  // the first poll always takes over the revision
    EXPECT_TRUE(pill->pillRect().Empty());
    EXPECT_TRUE(pill->labelText().empty());
    for (float x = 80; x < 250; x += 4)
        for (float y = 40; y < 76; y += 4) EXPECT_FALSE(pill->IsHit(x, y)) << x << "," << y;
    // This point lies inside the bounds near the right edge, where a pill would be if there were a
    // notice.
    click(*graphics, 240, 58);
    hover(*graphics, 240, 58);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(platform.cursors.empty());
    EXPECT_TRUE(pillRects.empty());
}

TEST_F(UpdatePill, ANoticeShowsThePillFlushRightOnce) {
    // Attached and polled before the check has run, which uses up the first poll. The IsDirty
    // after runCheck can then be true only because of the notice.
    attachPill();
    pill->IsDirty();
    EXPECT_TRUE(pill->pillRect().Empty());

    runCheck(feedFor("1.2.0"));
    EXPECT_TRUE(pill->IsDirty());
    EXPECT_EQ(pill->labelText(), "1.2.0 AVAILABLE");
    EXPECT_EQ(pill->linkText(), "https://www.sorvolith.com/sorvoauto-mixer/news");
    // The padding is a third of the height on either side: 2 * 30 / 3 = 20, plus the measured
    // label.
    const float width = 2.f * 30.f / 3.f + labelWidth("1.2.0 AVAILABLE");
    // Fails early if the label measures as nothing, since the rectangle would then be padding
    // alone.
    ASSERT_GT(width, 20.f);
    const IRECT expected(246.f - width, 43.f, 246.f, 73.f);
    EXPECT_EQ(pill->pillRect(), expected);
    ASSERT_EQ(pillRects.size(), 1u);
    EXPECT_EQ(pillRects[0], expected);

    // Polling again with nothing new tells nobody.
    pill->IsDirty();
    // Laying out again arrives at the same rectangle, and the callback is made only for a changed
    // one.
    pill->relayout();
    EXPECT_EQ(pillRects.size(), 1u);

    // Only the pill takes the mouse.
    EXPECT_TRUE(pill->IsHit(expected.L, 43.f));
    EXPECT_TRUE(pill->IsHit(245.9f, 72.9f));
    // The rectangle is half open: the left and top edges belong to the pill, x = 246 and y = 73 do
    // not. The nextafter below tries the closest float left of the pill.
    EXPECT_FALSE(pill->IsHit(246.f, 58.f));
    EXPECT_FALSE(pill->IsHit(std::nextafter(expected.L, 0.f), 58.f));
    EXPECT_FALSE(pill->IsHit(200.f, 73.f));
}

TEST_F(UpdatePill, HoverSetsTheHandCursorOnceAndAClickOpensTheLink) {
    runCheck(feedFor("2.0.0"));
    attachPill();
    pill->IsDirty();
    const IRECT r = pill->pillRect();
    ASSERT_FALSE(r.Empty());

    hover(*graphics, r.MW(), r.MH());
    hover(*graphics, r.MW() + 1.f, r.MH());
    EXPECT_TRUE(pill->isHovered());
    EXPECT_EQ(graphics->GetMouseCursor(), ECursor::HAND);
    hover(*graphics, r.L - 5.f, r.MH());  // inside the bounds, beside the pill
    EXPECT_FALSE(pill->isHovered());
    EXPECT_EQ(graphics->GetMouseCursor(), ECursor::ARROW);
    // Three moves, two entries: the second move inside the pill set no cursor again.
    EXPECT_EQ(platform.cursors, (std::vector<ECursor>{ECursor::HAND, ECursor::ARROW}));

    click(*graphics, r.L - 5.f, r.MH());
    EXPECT_TRUE(opened.empty());
    click(*graphics, r.MW(), r.MH());
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.sorvolith.com/sorvoauto-mixer/news"});

    // Leaving the window restores the arrow.
    hover(*graphics, r.MW(), r.MH());
    graphics->OnMouseOut();
    EXPECT_FALSE(pill->isHovered());
    EXPECT_EQ(graphics->GetMouseCursor(), ECursor::ARROW);
}

TEST_F(UpdatePill, ThePillFollowsTheCheckTheBoundsAndTheText) {
    runCheck(feedFor("1.0.1"));
    attachPill();
    pill->IsDirty();
    ASSERT_EQ(pillRects.size(), 1u);
    const float width = pill->pillRect().W();

    // A resize tells the new rectangle even though the notice did not change.
    pill->SetTargetAndDrawRECTs(IRECT(100, 50, 300, 80));
    ASSERT_EQ(pillRects.size(), 2u);
    // Compared with a tolerance because the width came from a subtraction near 246 and is now
    // subtracted from 300, which can round differently.
    EXPECT_NEAR(pillRects[1].L, 300.f - width, 1e-3);
    EXPECT_EQ(pillRects[1].T, 50.f);
    EXPECT_EQ(pillRects[1].R, 300.f);
    EXPECT_EQ(pillRects[1].B, 80.f);

    // A large text makes the pill as wide as the control, starting at its left edge.
    pill->SetText(IText(40.f, COLOR_BLACK, "Roboto-Regular"));
    // SetText lays the pill out by itself, without a poll. Padding plus label would exceed the 200
    // units of the control, so the width stops there.
    ASSERT_EQ(pillRects.size(), 3u);
    EXPECT_EQ(pillRects[2], IRECT(100, 50, 300, 80));

    // A newer version changes the label and the pill.
    pill->SetText(kPillText);
    runCheck(feedFor("1.10.0"));
    EXPECT_TRUE(pill->IsDirty());
    EXPECT_EQ(pill->labelText(), "1.10.0 AVAILABLE");
    EXPECT_NEAR(pill->pillRect().W(), 20.f + labelWidth("1.10.0 AVAILABLE"), 1e-3);

    // Switching the check off takes the pill away; on again brings it back.
    const size_t before = pillRects.size();
    check->setEnabled(false);
    EXPECT_TRUE(pill->IsDirty());
    EXPECT_TRUE(pill->pillRect().Empty());
    ASSERT_EQ(pillRects.size(), before + 1);
    // Disappearing is told as an empty rectangle, so a listener has to read that as "no pill".
    EXPECT_TRUE(pillRects.back().Empty());
    EXPECT_TRUE(pill->linkText().empty());
    // No runCheck comes in between: the notice found earlier shows again as soon as the check is
    // back on.
    check->setEnabled(true);
    EXPECT_TRUE(pill->IsDirty());
    EXPECT_FALSE(pill->pillRect().Empty());
    EXPECT_EQ(pillRects.size(), before + 2);
}

TEST_F(UpdatePill, MenuItemCarriesTheCheckMarkWhileUpdatesAreOn) {
    attachPill();
    IPopupMenu menu;
    menu.AddItem("Before");
    pill->addMenuItems(menu);
    // addMenuItems appends to what the menu already holds: "Before", then the item and a
    // separator.
    ASSERT_EQ(menu.NItems(), 3);
    EXPECT_STREQ(menu.GetItem(1)->GetText(), "Check for updates");
    EXPECT_TRUE(menu.GetItem(1)->GetChecked());
    EXPECT_TRUE(menu.GetItem(2)->GetIsSeparator());

    check->setEnabled(false);
    // The choice is kept as a file, which exists while the check is off.
    EXPECT_TRUE(fs::exists(check->offFile()));
    // The check mark is set when the items are added, so the new state needs a new menu.
    IPopupMenu off;
    pill->addMenuItems(off);
    ASSERT_EQ(off.NItems(), 2);
    EXPECT_FALSE(off.GetItem(0)->GetChecked());
}

}  // namespace
