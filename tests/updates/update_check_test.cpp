/*
 * Drives UpdateCheck against a feed server on this machine, a fresh temporary folder and a clock
 * the tests set by hand. A test typically prepares the record or the server's answer, builds a
 * check from config(), calls checkIfDue and then reload, and looks at the record file, the notice,
 * the revision and the number of fetches. Instances share nothing but the files in the data
 * folder, which is how one check learns of another's stamp. The server answers on its own threads,
 * so what it reads sits behind a mutex of the fixture, while the check's visible state is read
 * under the check's own mutex.
 */
#include "updates/update_check.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include "support/local_http_server.h"
#include "updates/json.h"

namespace {

namespace fs = std::filesystem;
using sorvolith::updates::Config;
using sorvolith::updates::Notice;
using sorvolith::updates::UpdateCheck;
using sorvotest::HttpReply;
using sorvotest::HttpRequest;
using sorvotest::LocalHttpServer;

// Where the settable clock starts, in seconds. The value is also written out by hand in the
// expected record line and as 1.765e9 in a stamp row, so those must change along with it.
constexpr long long kNow = 1765000000;

// Builds a feed with two products, where the entry "other" carries a higher version that would
// show up if the wrong entry were taken. Version and page are pasted in as they stand, so a caller
// must pass text already escaped for JSON.
std::string feedFor(const std::string& version, const std::string& page = "/sorvoauto-mixer") {
    return R"({"other":{"version":"9.9.9","page":"/other"},"sorvoauto-mixer":{"version":")" + version +
           R"(","page":")" + page + R"("}})";
}

// Reads the raw bytes without line-end conversion. A missing file gives an empty string, the same
// as an empty file, so tests that care about the difference ask fs::exists or entries.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the missing parent folders and overwrites in place. The stream is a temporary, so the
// file is closed before the function returns.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Names only, as a set, because a directory is listed in no particular order. The iterator throws
// if the folder does not exist.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Gives each test its own folder, server and clock. The callbacks built here capture the fixture,
// so a check must not outlive the test that made it.
class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Proxy settings or a feed address in the developer's environment would send the requests
        // elsewhere, so they go before anything else is set up.
        sorvotest::dropProxySettings();
        ::unsetenv("SORVOLITH_UPDATES_URL");
        // mkdtemp overwrites the six X in place, hence a writable array and not a pointer to a
        // literal.
        char pattern[] = "/tmp/sorvo-updates-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        folder = sorvolith::updates::dataFolder(root);
        // The answer is in place before the server starts, so even the first request finds one.
        setAnswer(sorvotest::reply(200, feedFor("1.0.1")));
        server = std::make_unique<LocalHttpServer>([this](const HttpRequest& req) {
            ++served;
            // The lock stays held while onRequest runs and the answer is copied. An onRequest
            // function must therefore not call setAnswer or setOnRequest, which would wait for the
            // same mutex for good.
            std::lock_guard<std::mutex> lock(serverMutex);
            if (onRequest) onRequest(req);
            return answer;
        });
    }
    void TearDown() override {
        // The server goes first: its handler uses members of this fixture, and onRequest may read
        // files below root.
        server.reset();
        std::error_code ec;
        // Gives the owner full access again so that the removal can enter root. Both calls take an
        // error code, so cleaning up does not throw.
        fs::permissions(root, fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }

    // Needs the running server, because its address goes into feedUrl. Tests change single fields
    // of the returned copy before they hand it to a check.
    Config config() {
        Config c;
        c.product = "sorvoauto-mixer";
        c.version = "1.0.0";
        c.folder = folder;
        c.feedUrl = server->url("/feed.json");
        // Reads the member at each call, so advancing now also moves the clock of checks that
        // already exist.
        c.clock = [this] { return now; };
        c.fetch = [this](const std::string& url) {
            // Counts the attempt and then goes through the platform's real HTTP code, so status,
            // size and redirect handling are tested along with the check.
            ++fetches;
            return platform::getJson(url, 5);
        };
        return c;
    }

    // The exact bytes expected of a record: recordLine(5, "") is
    // {"version":1,"checked_at":5,"feed":""} and a newline. The feed is a quoted string inside the
    // record, not a nested object.
    std::string recordLine(long long stamp, const std::string& feed) {
        return "{\"version\":1,\"checked_at\":" + std::to_string(stamp) +
               ",\"feed\":" + sorvolith::updates::json::quote(feed) + "}\n";
    }

    // Returns a copy made under the lock, so the caller may look at it after the mutex is free
    // again. Calling this or its two neighbours with that mutex already held would deadlock.
    static std::optional<Notice> noticeOf(UpdateCheck& check) {
        std::lock_guard<std::mutex> lock(check.mutex);
        return check.notice;
    }
    static int revisionOf(UpdateCheck& check) {
        std::lock_guard<std::mutex> lock(check.mutex);
        return check.revision;
    }
    static bool enabledOf(UpdateCheck& check) {
        std::lock_guard<std::mutex> lock(check.mutex);
        return check.enabled;
    }

    fs::path root;
    fs::path folder;
    long long now = kNow;
    // Counts calls of the fetch callback, whereas served counts requests that reached the server.
    // A test that leaves the callback empty has only served to go by.
    int fetches = 0;
    std::atomic<int> served{0};
    // What the feed server answers; set between requests, read on the server's threads.
    void setAnswer(HttpReply reply) {
        std::lock_guard<std::mutex> lock(serverMutex);
        answer = std::move(reply);
    }
    void setOnRequest(std::function<void(const HttpRequest&)> f) {
        std::lock_guard<std::mutex> lock(serverMutex);
        onRequest = std::move(f);
    }

    // Guards answer and onRequest. The server is declared after them and is therefore destroyed
    // before them.
    std::mutex serverMutex;
    HttpReply answer;
    std::function<void(const HttpRequest&)> onRequest;
    std::unique_ptr<LocalHttpServer> server;
};

TEST_F(UpdateCheckTest, FirstCheckStampsTheRecordBeforeFetchingThenShowsTheNotice) {
    UpdateCheck check(config());
    EXPECT_TRUE(enabledOf(check));
    EXPECT_FALSE(noticeOf(check).has_value());
    EXPECT_EQ(revisionOf(check), 0);

    // Filled on a server thread while the check waits for its reply, and read only after
    // checkIfDue has returned.
    std::string seenDuringFetch;
    setOnRequest([&](const HttpRequest&) { seenDuringFetch = slurp(check.recordFile()); });
    check.checkIfDue();
    check.reload();

    EXPECT_EQ(fetches, 1);
    // The new stamp is on disk before the request is answered, with an empty feed because there
    // was no earlier record. Another instance that starts during the fetch thus finds a fresh
    // stamp and is not due.
    EXPECT_EQ(seenDuringFetch, recordLine(kNow, ""));
    EXPECT_EQ(slurp(check.recordFile()), recordLine(kNow, feedFor("1.0.1")));
    const auto notice = noticeOf(check);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->version, "1.0.1");
    EXPECT_EQ(notice->url, std::string(sorvolith::updates::kSiteBaseAddress) + "/sorvoauto-mixer");
    // Exactly one step from 0, although the record was written twice.
    EXPECT_EQ(revisionOf(check), 1);
    EXPECT_EQ(entries(folder), (std::set<std::string>{"updates.json"}));
}

// The expected lines are spelled out instead of built with recordLine, so a change in the quoting
// shows here. The feed already holds escapes, and they are escaped once more: its backslash and n
// become two backslashes and n, while the slash stays as it is.
TEST_F(UpdateCheckTest, RecordIsOneExactLine) {
    UpdateCheck check(config());
    const std::string feed = "{\"a\":\"line\\nbreak \\\"q\\\" \\\\ /\"}";
    struct Case {
        long long stamp;
        std::string feed;
        std::string line;
    } cases[] = {
        {0, "", "{\"version\":1,\"checked_at\":0,\"feed\":\"\"}\n"},
        {-5, "[]", "{\"version\":1,\"checked_at\":-5,\"feed\":\"[]\"}\n"},
        {kNow, feed,
         "{\"version\":1,\"checked_at\":1765000000,\"feed\":\"{\\\"a\\\":\\\"line\\\\nbreak \\\\\\\"q\\\\\\\" "
         "\\\\\\\\ /\\\"}\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        ASSERT_TRUE(check.writeRecord({c.stamp, c.feed}));
        EXPECT_EQ(slurp(check.recordFile()), c.line);
        // Reading back must undo the escaping exactly and keep a negative stamp.
        const auto back = check.readRecord();
        EXPECT_EQ(back.checkedAt, c.stamp);
        EXPECT_EQ(back.feed, c.feed);
    }
}

// A feed of the largest size the check accepts is stored escaped, which makes the record larger than the
// feed; the record must still read back whole, or the notice and the shared stamp would be lost.
TEST_F(UpdateCheckTest, RecordOfAFullSizeFeedReadsBack) {
    // Blanks around the document are escaped to two bytes each: a record of about twice the feed.
    std::string feed = feedFor("1.0.1");
    std::string blanks;
    // Fills up to exactly 65536 bytes. The feed itself has 109, so 65427 blanks are added,
    // alternating newline and tab.
    for (std::size_t i = 0; blanks.size() + feed.size() < 65536; ++i) blanks += i % 2 ? '\t' : '\n';
    feed = blanks + feed;
    ASSERT_EQ(feed.size(), 65536u);
    setAnswer(sorvotest::reply(200, feed));

    UpdateCheck first(config());
    first.checkIfDue();
    ASSERT_EQ(fetches, 1);
    // Each blank takes one byte more in the record than in the feed, which alone adds over 65000
    // bytes.
    EXPECT_GT(slurp(first.recordFile()).size(), 65536u + 65000u);
    EXPECT_EQ(first.readRecord().feed, feed);

    UpdateCheck second(config());  // loads the stored notice
    const auto notice = noticeOf(second);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->version, "1.0.1");
    // One second short of due. The clock belongs to the fixture and moves for both instances.
    now += 599;
    second.checkIfDue();
    EXPECT_EQ(fetches, 1);  // the shared stamp still holds

    // The worst case writeRecord can produce, every feed byte escaped to six, is still readable as a file.
    ASSERT_TRUE(first.writeRecord({std::numeric_limits<long long>::min(), std::string(65536, '\x01')}));
    const auto text = UpdateCheck::readFile(first.recordFile());
    ASSERT_TRUE(text.has_value());
    // The smallest stamp is also the longest, at 20 characters. With 65536 × 6 = 393216 bytes of
    // feed and the fixed text around them the record has exactly the permitted size, so the limit
    // has to move if the record's layout or the feed limit does.
    EXPECT_EQ(text->size(), UpdateCheck::kMaxRecordBytes);
}

// A stamp holds the check back only if it is a whole number from 0 to 599 seconds old. A stamp in
// the future is due, or a clock once set wrong could silence the check for years. Forms such as
// 10.0 and 1.765e9 count as whole, while a fraction, a string or a number beyond 64 bits counts as
// no stamp. For the smallest 64-bit stamp a plain now - stamp would overflow, yet the row must be
// due.
TEST_F(UpdateCheckTest, DueOnlyAfter600SecondsOrWhenTheClockWentBack) {
    struct Case {
        const char* name;
        std::string record;  // empty: no record file
        bool due;
    } cases[] = {
        {"no record", "", true},
        {"600 s ago", recordLine(kNow - 600, ""), true},
        {"599 s ago", recordLine(kNow - 599, ""), false},
        {"just now", recordLine(kNow, ""), false},
        {"clock went back", recordLine(kNow + 1, ""), true},
        {"fractional stamp", "{\"checked_at\":" + std::to_string(kNow) + ".5}", true},
        {"stamp with zero fraction", "{\"checked_at\":" + std::to_string(kNow - 10) + ".0}", false},
        {"stamp with exponent", "{\"checked_at\":1.765e9}", false},
        {"stamp as a string", "{\"checked_at\":\"" + std::to_string(kNow) + "\"}", true},
        {"no stamp", "{\"feed\":\"{}\"}", true},
        {"first stamp counts", "{\"checked_at\":1, \"checked_at\":" + std::to_string(kNow) + "}", true},
        {"members in any order, blanks", " { \"x\" : [1] , \"checked_at\" : " + std::to_string(kNow) + " }\n", false},
        {"stamp beyond 64 bits", "{\"checked_at\":1e30}", true},
        {"stamp far in the past", "{\"checked_at\":-9223372036854775808}", true},
        {"record not JSON", "checked_at=" + std::to_string(kNow), true},
        {"record an array", "[" + std::to_string(kNow) + "]", true},
        {"record too large",
         "{\"checked_at\":" + std::to_string(kNow) + ",\"pad\":\"" + std::string(UpdateCheck::kMaxRecordBytes, 'x') +
             "\"}",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the record the previous row left, which would otherwise decide this one, above
        // all the row without a record.
        fs::remove_all(folder);
        if (!c.record.empty()) put(folder / "updates.json", c.record);
        fetches = 0;
        UpdateCheck check(config());
        check.checkIfDue();
        EXPECT_EQ(fetches, c.due ? 1 : 0);
        if (c.due) {
            // The new stamp replaces whatever was there, also one that lay in the future.
            EXPECT_EQ(check.readRecord().checkedAt, kNow);
        } else {
            EXPECT_EQ(slurp(folder / "updates.json"), c.record);  // untouched
        }
    }
}

// Both instances exist before the first check, so the second can only learn of the stamp by
// reading the record again when it is asked.
TEST_F(UpdateCheckTest, NotDueAgainWithin600SecondsAcrossInstances) {
    UpdateCheck first(config());
    UpdateCheck second(config());
    first.checkIfDue();
    now += 599;
    second.checkIfDue();
    first.checkIfDue();
    EXPECT_EQ(fetches, 1);
    // Now exactly 600 seconds after the stamp, the first moment that is due again.
    now += 1;
    second.checkIfDue();
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(second.readRecord().checkedAt, kNow + 600);
}

// A failed fetch still uses up the interval, so a broken server is not asked again at once, and
// the last good feed goes on giving its notice. Several rows carry version 2.0.0 in the refused
// body: if status, shape or size were ignored, the notice would change from 1.2.0.
TEST_F(UpdateCheckTest, FailedFetchKeepsTheNewStampAndThePreviousFeed) {
    const std::string previous = feedFor("1.2.0");
    struct Case {
        const char* name;
        HttpReply reply;
    } cases[] = {
        {"not found", sorvotest::reply(404, feedFor("2.0.0"))},
        {"server error", sorvotest::reply(500, "{}")},
        {"array", sorvotest::reply(200, "[" + feedFor("2.0.0") + "]")},
        {"not JSON", sorvotest::reply(200, "version 2.0.0")},
        {"empty body", sorvotest::reply(200, "")},
        {"body over 65536 bytes", sorvotest::reply(200, feedFor("2.0.0") + std::string(65537, ' '))},
        {"redirect",
         [] {
             // The target is on the same server, so following the redirect would be possible; the
             // test expects it to count as a failure.
             HttpReply r = sorvotest::reply(302, "");
             r.headers.emplace_back("Location", "/elsewhere");
             return r;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stamped 1000 seconds ago, so the check is due and has an earlier feed to keep.
        put(folder / "updates.json", recordLine(kNow - 1000, previous));
        setAnswer(c.reply);
        UpdateCheck check(config());
        // The notice is there before any check, because the constructor loads the stored record.
        ASSERT_TRUE(noticeOf(check).has_value());
        EXPECT_EQ(noticeOf(check)->version, "1.2.0");
        const int revision = revisionOf(check);
        check.checkIfDue();
        check.reload();
        // Only the stamp has moved; the feed is byte for byte the previous one.
        EXPECT_EQ(slurp(check.recordFile()), recordLine(kNow, previous));
        ASSERT_TRUE(noticeOf(check).has_value());
        EXPECT_EQ(noticeOf(check)->version, "1.2.0");
        EXPECT_EQ(revisionOf(check), revision);
    }
}

// The data folder lies below a path that is a plain file here, so it cannot be created. Fetching
// without a stored stamp would mean asking the server again at every opportunity, so the check
// gives up before the request.
TEST_F(UpdateCheckTest, NoFetchWhenTheStampCannotBeStored) {
    put(root / "Sorvolith", "a file where the maker's folder should be");
    UpdateCheck check(config());
    check.checkIfDue();
    EXPECT_EQ(fetches, 0);
    EXPECT_EQ(served.load(), 0);
}

TEST_F(UpdateCheckTest, NoFetchWhenTheNetworkIsNotAllowed) {
    Config c = config();
    c.networkAllowed = [] { return false; };
    put(folder / "updates.json", recordLine(kNow - 1000, feedFor("1.0.1")));
    UpdateCheck check(std::move(c));
    check.checkIfDue();
    check.reload();
    EXPECT_EQ(fetches, 0);
    // The old stamp stays as well. The permission is asked before stamping, so the check is still
    // due once the network is allowed.
    EXPECT_EQ(slurp(folder / "updates.json"), recordLine(kNow - 1000, feedFor("1.0.1")));
    EXPECT_TRUE(noticeOf(check).has_value());  // the stored feed still speaks
}

TEST_F(UpdateCheckTest, EnvironmentAddressReplacesTheFeedAddress) {
    Config c = config();
    // A name under a reserved ending that does not resolve. The constructor must have replaced it
    // by the time the config is looked at.
    c.feedUrl = "https://example.invalid/feed.json";
    ::setenv("SORVOLITH_UPDATES_URL", server->url("/from-env.json").c_str(), 1);
    UpdateCheck fromEnv(std::move(c));
    EXPECT_EQ(fromEnv.config.feedUrl, server->url("/from-env.json"));

    ::setenv("SORVOLITH_UPDATES_URL", "", 1);
    // A variable that is set but empty counts as not set, and the address from the config stays.
    Config d = config();
    d.feedUrl = server->url("/own.json");
    UpdateCheck emptyEnv(std::move(d));
    EXPECT_EQ(emptyEnv.config.feedUrl, server->url("/own.json"));
    ::unsetenv("SORVOLITH_UPDATES_URL");

    // Defaults for callbacks left empty: the wall clock and the real network permission.
    Config e = config();
    e.clock = nullptr;
    e.networkAllowed = nullptr;
    e.fetch = nullptr;
    UpdateCheck defaults(std::move(e));
    const long long wall =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The five seconds leave room for the time between the two clock readings on a slow machine.
    EXPECT_NEAR(static_cast<double>(defaults.config.clock()), static_cast<double>(wall), 5.0);
    EXPECT_TRUE(defaults.config.networkAllowed());
    defaults.checkIfDue();
    // The counting callback was cleared, so only the server can tell that the default fetch did
    // its work.
    EXPECT_EQ(served.load(), 1);
}

TEST_F(UpdateCheckTest, NoticeOnlyForANewerVersionWithAValidEntry) {
    UpdateCheck check(config());
    const std::string base = sorvolith::updates::kSiteBaseAddress;
    // A version needs exactly three groups of one to four digits and must be newer than the
    // running 1.0.0. Its text is kept as written, so 02.0.0 is shown with its zero. Where a key
    // occurs twice the first one decides, even if it is unusable: an entry without a page is not
    // rescued by a complete second one. A url member in the entry has no effect, because the
    // address is built from the site's base.
    struct Case {
        const char* name;
        std::string feed;
        std::optional<std::string> version;  // of the notice; nothing = no notice
    } cases[] = {
        {"patch newer", feedFor("1.0.1"), "1.0.1"},
        {"minor newer", feedFor("1.1.0"), "1.1.0"},
        {"major newer", feedFor("2.0.0"), "2.0.0"},
        {"same", feedFor("1.0.0"), std::nullopt},
        {"older", feedFor("0.9.9"), std::nullopt},
        {"leading zero kept", feedFor("02.0.0"), "02.0.0"},
        {"five digits", feedFor("10000.0.0"), std::nullopt},
        {"two groups", feedFor("1.1"), std::nullopt},
        {"four groups", feedFor("1.0.1.0"), std::nullopt},
        {"suffix", feedFor("1.0.1-beta"), std::nullopt},
        {"leading blank", feedFor(" 1.0.1"), std::nullopt},
        {"empty group", feedFor("1..1"), std::nullopt},
        {"leading letter", feedFor("v1.0.1"), std::nullopt},
        {"empty version", feedFor(""), std::nullopt},
        {"empty feed", "", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"array feed", "[" + feedFor("1.0.1") + "]", std::nullopt},
        {"no entry", R"({"other":{"version":"2.0.0","page":"/x"}})", std::nullopt},
        {"key in other case", R"({"SorvoAuto-mixer":{"version":"2.0.0","page":"/x"}})", std::nullopt},
        {"entry not an object", R"({"sorvoauto-mixer":"2.0.0"})", std::nullopt},
        {"version a number", R"({"sorvoauto-mixer":{"version":2,"page":"/x"}})", std::nullopt},
        {"no page", R"({"sorvoauto-mixer":{"version":"2.0.0"}})", std::nullopt},
        {"first entry counts though invalid",
         R"({"sorvoauto-mixer":{"version":"2.0.0"},"sorvoauto-mixer":{"version":"2.0.0","page":"/x"}})", std::nullopt},
        {"first version member counts", R"({"sorvoauto-mixer":{"version":"2.0.0","version":"0.1.0","page":"/x"}})",
         "2.0.0"},
        {"extra members ignored",
         R"({"sorvoauto-mixer":{"notes":[1,{"a":null}],"version":"1.0.1","page":"/x","url":"https://evil.example"}})",
         "1.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto notice = check.noticeFrom({kNow, c.feed});
        // Stops here on a mismatch, since the version is dereferenced just below.
        ASSERT_EQ(notice.has_value(), c.version.has_value());
        if (notice) {
            EXPECT_EQ(notice->version, *c.version);
            // rfind with position 0 tests for a prefix: it gives 0 only if the address begins with
            // the base.
            EXPECT_EQ(notice->url.rfind(base, 0), 0u);
        }
    }
    // The added blanks are valid JSON, so it is the size alone, over 65536 bytes, that makes this
    // feed unusable.
    EXPECT_FALSE(check.noticeFrom({kNow, feedFor("1.0.1") + std::string(65536, ' ')}).has_value());
}

TEST_F(UpdateCheckTest, VersionsCompareNumerically) {
    Config c = config();
    // Compared as text, 1.0.10 would sort before 1.0.9. Group by group it is 10 against 9 and
    // newer, while 08 is 8 and older.
    c.version = "1.0.9";
    UpdateCheck check(std::move(c));
    EXPECT_TRUE(check.noticeFrom({kNow, feedFor("1.0.10")}).has_value());
    EXPECT_FALSE(check.noticeFrom({kNow, feedFor("1.0.08")}).has_value());

    using sorvolith::updates::parseVersion;
    EXPECT_EQ(parseVersion("01.002.0003"), (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(parseVersion("9999.9999.9999"), (std::array<int, 3>{9999, 9999, 9999}));
    for (const char* bad : {"", "1", "1.0", "1.0.0.", ".1.0", "1.0.0 ", "+1.0.0", "-1.0.0", "1.0.x", "1,0,0"}) {
        EXPECT_FALSE(parseVersion(bad).has_value()) << bad;
    }
    Config broken = config();
    // If the running version cannot be parsed there is nothing to compare with, and even 9.0.0
    // gives no notice.
    broken.version = "dev";
    UpdateCheck running(std::move(broken));
    EXPECT_FALSE(running.noticeFrom({kNow, feedFor("9.0.0")}).has_value());
}

TEST_F(UpdateCheckTest, PagePathPassesOnlyItsCharacterTest) {
    UpdateCheck check(config());
    const std::string base = sorvolith::updates::kSiteBaseAddress;
    // A path passes with one leading slash, no second one right after it, at most 100 bytes and
    // only permitted characters; letters, digits, slash, hyphen, underscore and hash are among
    // them. The backslash row needs four in the source: C++ makes two of them and the JSON reader
    // one. With fewer, JSON would read \b as a backspace and the row would test something else.
    struct Case {
        const char* name;
        std::string page;
        bool passes;
    } cases[] = {
        {"single slash", "/", true},
        {"usual path", "/products/sorvoauto-mixer#whats_new-2", true},
        {"100 bytes", "/" + std::string(99, 'a'), true},
        {"101 bytes", "/" + std::string(100, 'a'), false},
        {"slashes later on", "/a//b", true},
        {"starts with two slashes", "//evil.example/x", false},
        {"no leading slash", "products", false},
        {"empty", "", false},
        {"dot", "/a.html", false},
        {"blank", "/a b", false},
        {"query", "/a?b", false},
        {"equals", "/a=b", false},
        {"percent", "/a%20", false},
        {"colon", "/a:b", false},
        {"backslash", "/a\\\\b", false},
        {"non-ASCII", "/caf\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto notice = check.noticeFrom({kNow, feedFor("1.0.1", c.page)});
        ASSERT_EQ(notice.has_value(), c.passes);
        if (notice) {
            // The path is appended to the base without any change.
            EXPECT_EQ(notice->url, base + c.page);
        }
    }
}

TEST_F(UpdateCheckTest, StoredFeedMustBeAStringHoldingJson) {
    UpdateCheck check(config());
    const std::string good = sorvolith::updates::json::quote(feedFor("1.0.1"));
    // Only the first feed member counts, and it must be a string of at most 65536 bytes that is
    // itself JSON; otherwise the feed reads as empty. The array row shows that the record reader
    // does not ask for an object, which is left to noticeFrom. The last row holds 65536 blanks and
    // two brackets, 65538 bytes.
    struct Case {
        const char* name;
        std::string record;
        std::string feed;
    } cases[] = {
        {"feed kept", "{\"feed\":" + good + "}", feedFor("1.0.1")},
        {"array document kept", "{\"feed\":\"[1,2]\"}", "[1,2]"},
        {"first feed a number", "{\"feed\":5,\"feed\":" + good + "}", ""},
        {"first feed a plain word", "{\"feed\":\"hello\",\"feed\":" + good + "}", ""},
        {"feed as a nested object", "{\"feed\":" + feedFor("1.0.1") + "}", ""},
        {"feed over 65536 bytes", "{\"feed\":\"[" + std::string(65536, ' ') + "]\"}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(check.recordFile(), c.record);
        EXPECT_EQ(check.readRecord().feed, c.feed);
    }
}

// What lies at the marker's path does not matter as long as it exists: an empty file, a folder
// with content or a link that leads to a file. The stored record is due and holds a newer version,
// so a check that overlooked the marker would fetch and show a notice.
TEST_F(UpdateCheckTest, MarkerSwitchesEverythingOff) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"file", [](const fs::path& p) { put(p, ""); }},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
        {"link to a file",
         [](const fs::path& p) {
             put(p.parent_path() / "target", "x");
             // The relative target is resolved from the link's own folder, where the line before
             // has just created it.
             fs::create_symlink("target", p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        put(folder / "updates.json", recordLine(kNow - 1000, feedFor("1.0.1")));
        c.make(folder / "updates-off");
        fetches = 0;
        UpdateCheck check(config());
        EXPECT_FALSE(enabledOf(check));
        EXPECT_FALSE(noticeOf(check).has_value());
        check.checkIfDue();
        check.reload();
        EXPECT_EQ(fetches, 0);
        // Being off also means no new stamp, so the check is due as soon as it is switched on
        // again.
        EXPECT_EQ(slurp(folder / "updates.json"), recordLine(kNow - 1000, feedFor("1.0.1")));
        EXPECT_FALSE(enabledOf(check));
    }
    // Checked once after the loop, because served is not set back between rows.
    EXPECT_EQ(served.load(), 0);
}

// The marker is looked up through links, so a link that leads nowhere or round in a circle does
// not count as one. The check then stays on and fetches.
TEST_F(UpdateCheckTest, MarkerThatCannotBeExaminedCountsAsAbsent) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"dangling link", [](const fs::path& p) { fs::create_symlink("missing", p); }},
        {"link loop",
         [](const fs::path& p) {
             // The two links point at each other, and the marker's path leads into that circle.
             fs::create_symlink("loop-b", p.parent_path() / "loop-a");
             fs::create_symlink("loop-a", p.parent_path() / "loop-b");
             fs::create_symlink("loop-a", p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make(folder / "updates-off");
        fetches = 0;
        UpdateCheck check(config());
        EXPECT_TRUE(enabledOf(check));
        check.checkIfDue();
        EXPECT_EQ(fetches, 1);
    }
}

TEST_F(UpdateCheckTest, SwitchingOffAndOnWritesAndRemovesTheMarker) {
    UpdateCheck check(config());
    // Building a check alone must not create the data folder.
    ASSERT_FALSE(fs::exists(folder));
    check.setEnabled(true);  // nothing to remove: nothing changes
    EXPECT_EQ(revisionOf(check), 0);

    check.setEnabled(false);  // creates the missing folders
    EXPECT_EQ(slurp(check.offFile()), "The Sorvolith plug-ins do not check for updates while this file is here.\n");
    EXPECT_FALSE(enabledOf(check));
    EXPECT_EQ(revisionOf(check), 1);
    check.setEnabled(false);
    // Switching off twice is no visible change, so the revision stays.
    EXPECT_EQ(revisionOf(check), 1);

    check.setEnabled(true);
    EXPECT_FALSE(fs::exists(check.offFile()));
    EXPECT_TRUE(enabledOf(check));
    EXPECT_EQ(revisionOf(check), 2);
    // The folder itself remains, with neither marker nor temporary file in it.
    EXPECT_EQ(entries(folder), (std::set<std::string>{}));

    // A marker that cannot be removed keeps the check off.
    fs::create_directories(check.offFile() / "keep");
    check.reload();
    // The marker was put there behind the check's back as a folder with content; reload notices it
    // and switches off, which is the third change.
    EXPECT_EQ(revisionOf(check), 3);
    check.setEnabled(true);
    // Removal fails on the folder that is not empty. The state follows what is on disk rather than
    // what was asked for, so nothing visible changes.
    EXPECT_FALSE(enabledOf(check));
    EXPECT_EQ(revisionOf(check), 3);
}

TEST_F(UpdateCheckTest, RevisionRisesExactlyOnVisibleChanges) {
    UpdateCheck check(config());
    // The steps run in order on one check and build on each other's files, so the number is the
    // total so far and a new step shifts the ones after it. What counts is the notice and the
    // on/off state, not the record's text: a new stamp or a change to other products leaves the
    // number alone. Switching off hides the notice as well but counts once. The step "notice gone"
    // can only rise if switching on had brought the notice back.
    struct Step {
        const char* name;
        std::function<void()> act;
        int revision;
    } steps[] = {
        {"start", [] {}, 0},
        {"reload, nothing stored", [&] { check.reload(); }, 0},
        {"feed with no notice",
         [&] {
             check.writeRecord({kNow, feedFor("1.0.0")});
             check.reload();
         },
         0},
        {"notice appears",
         [&] {
             check.writeRecord({kNow, feedFor("1.0.1")});
             check.reload();
         },
         1},
        {"same again", [&] { check.reload(); }, 1},
        {"other stamp, same notice",
         [&] {
             check.writeRecord({kNow + 5, feedFor("1.0.1")});
             check.reload();
         },
         1},
        {"other products change",
         [&] {
             check.writeRecord({kNow, R"({"sorvoauto-mixer":{"version":"1.0.1","page":"/sorvoauto-mixer"}})"});
             check.reload();
         },
         1},
        {"version changes",
         [&] {
             check.writeRecord({kNow, feedFor("1.0.2")});
             check.reload();
         },
         2},
        {"page changes",
         [&] {
             check.writeRecord({kNow, feedFor("1.0.2", "/new")});
             check.reload();
         },
         3},
        {"switched off", [&] { check.setEnabled(false); }, 4},
        {"reload while off", [&] { check.reload(); }, 4},
        {"switched on, notice back", [&] { check.setEnabled(true); }, 5},
        {"notice gone",
         [&] {
             check.writeRecord({kNow, feedFor("1.0.0")});
             check.reload();
         },
         6},
        {"record deleted",
         [&] {
             fs::remove(check.recordFile());
             check.reload();
         },
         6},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(revisionOf(check), s.revision);
    }
}

TEST_F(UpdateCheckTest, ReadFileRefusesWhatIsNotASmallRegularFile) {
    const fs::path p = root / "f";
    put(p, "");
    // An empty file is a valid result, an empty string, and must be distinguishable from a file
    // that cannot be read.
    EXPECT_EQ(UpdateCheck::readFile(p), std::string());
    put(p, std::string(UpdateCheck::kMaxRecordBytes, 'a'));
    EXPECT_EQ(UpdateCheck::readFile(p)->size(), UpdateCheck::kMaxRecordBytes);
    // The limit is inclusive: one byte more and the whole file is refused, not cut short.
    put(p, std::string(UpdateCheck::kMaxRecordBytes + 1, 'a'));
    EXPECT_FALSE(UpdateCheck::readFile(p).has_value());
    put(p, std::string("a\r\n\0b", 5));
    // Line ends and the zero byte come through unchanged.
    EXPECT_EQ(UpdateCheck::readFile(p), std::string("a\r\n\0b", 5));
    EXPECT_FALSE(UpdateCheck::readFile(root / "missing").has_value());
    EXPECT_FALSE(UpdateCheck::readFile(root).has_value());
    const fs::path fifo = root / "fifo";
    // Opening a FIFO for reading normally waits for a writer, and there is none here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(UpdateCheck::readFile(fifo).has_value());  // returns at once instead of blocking
}

TEST_F(UpdateCheckTest, WriteFileReplacesWholeFilesAndLeavesNoTemporaryBehind) {
    // Neither a nor b exists yet, so the write has to create both.
    const fs::path target = root / "a" / "b" / "record";
    EXPECT_TRUE(UpdateCheck::writeFile(target, "first"));
    EXPECT_EQ(slurp(target), "first");
    // The shorter text must leave nothing of the longer one behind.
    EXPECT_TRUE(UpdateCheck::writeFile(target, ""));
    EXPECT_EQ(slurp(target), "");
    EXPECT_EQ(entries(target.parent_path()), (std::set<std::string>{"record"}));

    // The rename fails onto a folder that is not empty: false, nothing left over.
    const fs::path busy = root / "a" / "busy";
    fs::create_directories(busy / "x");
    EXPECT_FALSE(UpdateCheck::writeFile(busy, "text"));
    // The temporary is created beside the target, so a forgotten one would show in this listing.
    EXPECT_EQ(entries(root / "a"), (std::set<std::string>{"b", "busy"}));

    // Under a file instead of a folder nothing can be written.
    EXPECT_FALSE(UpdateCheck::writeFile(target / "below", "text"));
}

TEST_F(UpdateCheckTest, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
    const fs::path target = folder / "updates.json";
    put(target, "old record");
    // A child process whose file-size limit stops the write part-way.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of killing
        // the child, and writeFile gets the chance to clean up.
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Lowers only the soft limit. The text of 100000 bytes then breaks off after 4096.
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Exit code 0 stands for the expected failure, 1 for a write that went through. The child
        // leaves by _exit so that it does not run the test program's own shutdown.
        const bool ok = UpdateCheck::writeFile(target, std::string(100000, 'n'));
        ::_exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Being ended by a signal would leave no exit code to judge.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
    EXPECT_EQ(slurp(target), "old record");
    EXPECT_EQ(entries(folder), (std::set<std::string>{"updates.json"}));
}

// Without an absolute data folder (no home known) the check never runs and no file is read or written
// relative to the working folder.
TEST_F(UpdateCheckTest, NoAbsoluteFolderNeverChecksNorWritesAnything) {
    EXPECT_EQ(sorvolith::updates::dataFolder(""), fs::path());
    EXPECT_EQ(sorvolith::updates::dataFolder("relative"), fs::path());

    const fs::path before = fs::current_path();
    // With root as the working folder, anything written to a relative path would land there and be
    // found at the end. The working folder belongs to the whole process, so it is put back before
    // TearDown removes root.
    fs::current_path(root);
    for (const fs::path& relative : {fs::path(), fs::path("Sorvolith") / "Updates"}) {
        SCOPED_TRACE(relative.string());
        Config c = config();
        c.folder = relative;
        UpdateCheck check(std::move(c));
        check.checkIfDue();
        check.reload();
        // Without a usable folder the marker cannot be stored, so switching off has no effect and
        // the state stays on.
        check.setEnabled(false);
        EXPECT_TRUE(enabledOf(check));
        EXPECT_FALSE(noticeOf(check).has_value());
    }
    fs::current_path(before);
    EXPECT_EQ(fetches, 0);
    // Holds only because nothing else in this test writes below root.
    EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
