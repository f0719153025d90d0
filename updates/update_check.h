// The update check of one plug-in instance: whether a newer version of the product exists, worked out from
// the maker's update feed, fetched at most once per 600 seconds by all instances that share a data folder.
//
// Two files live in the data folder: the record "updates.json" (when the last check started and the last
// feed document accepted) and the opt-out marker "updates-off", whose mere presence switches everything
// off. Every failure is silent: the notice stays absent or unchanged and the schedule tries again later.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "updates/http.h"

namespace sorvolith::updates {

// Where the product's update feed lives; SORVOLITH_UPDATES_URL replaces it when set and not empty.
inline constexpr const char* kFeedAddress = "https://www.sorvolith.com/updates/feed.json";
// The maker's site; a notice links to this followed by the page path the feed names, never to the feed's
// own addresses.
inline constexpr const char* kSiteBaseAddress = "https://www.sorvolith.com";
// The data folder is <user data folder>/kMakerFolder/kDataFolder.
inline constexpr const char* kMakerFolder = "Sorvolith";
inline constexpr const char* kDataFolder = "Updates";
// Minimum seconds between two started checks, shared through the record's stamp.
inline constexpr long long kCheckInterval = 600;

// base / "Sorvolith" / the data sub-folder; empty when base is not absolute (no home folder known).
std::filesystem::path dataFolder(const std::filesystem::path& base);

struct Config {
    std::string product;               // the product's key in the feed
    std::string version;               // the running version, "major.minor.patch"
    std::filesystem::path folder;      // holds the record and the marker
    std::string feedUrl;               // the feed's address
    std::function<long long()> clock;  // seconds since the Unix epoch
    std::function<platform::HttpResult(const std::string& url)> fetch;
    std::function<bool()> networkAllowed;
};

struct Notice {
    std::string version;  // the newer version exactly as the feed writes it
    std::string url;      // kSiteBaseAddress followed by the feed's page path
};

// Three groups of 1 to 4 digits separated by single dots, nothing else; leading zeros are ignored.
std::optional<std::array<int, 3>> parseVersion(const std::string& text);

class UpdateCheck {
public:
    struct Record {
        long long checkedAt = 0;  // seconds since the epoch when the last check started; 0 = never
        std::string feed;         // the last accepted feed document, verbatim; empty = none
    };

    static constexpr const char* kMarkerText =
        "The Sorvolith plug-ins do not check for updates while this file is here.\n";

    // Installs defaults for empty callbacks, applies SORVOLITH_UPDATES_URL and loads the stored notice.
    explicit UpdateCheck(Config config);
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    // Re-derives enabled and notice from the files; revision rises when either changes visibly.
    void reload();
    // Stamps the record and fetches the feed when the last check started 600 s ago or more (or the clock
    // went back). Never touches the notice; reload() follows it.
    void checkIfDue();
    // Removes or writes the opt-out marker, then reload().
    void setEnabled(bool on);

    std::filesystem::path offFile() const;
    std::filesystem::path recordFile() const;
    Record readRecord() const;
    bool writeRecord(const Record& record) const;
    std::optional<Notice> noticeFrom(const Record& record) const;

    // The largest record writeRecord produces: a feed of 65536 bytes with every byte escaped as \u00XX,
    // inside the line with the smallest possible stamp.
    static constexpr std::size_t kMaxRecordBytes =
        std::char_traits<char>::length("{\"version\":1,\"checked_at\":-9223372036854775808,\"feed\":\"\"}\n") +
        6 * platform::kMaxBody;

    // Whole-file read of a regular file of at most kMaxRecordBytes (nothing when larger, not a regular file
    // or unreadable; never blocks on a FIFO) and atomic replacement, which also removes the temporary files
    // of earlier writes into the folder that were killed midway (our naming, older than five minutes).
    static std::optional<std::string> readFile(const std::filesystem::path& path);
    static bool writeFile(const std::filesystem::path& path, const std::string& text);

    // The check works only in an absolute folder; without one (no home folder known) it reads and writes
    // nothing and never fetches, instead of using the working folder.
    bool hasFolder() const { return config.folder.is_absolute(); }

    Config config;
    std::mutex mutex;              // guards notice, enabled and revision; never held during file or network work
    std::optional<Notice> notice;  // what the editor shows
    bool enabled = true;           // false while the marker exists
    int revision = 0;              // rises whenever enabled or the notice changes visibly

private:
    bool markerPresent() const;
};

}  // namespace sorvolith::updates
