#include "updates/update_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <system_error>

#include "updates/json.h"

namespace sorvolith::updates {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxDocument = platform::kMaxBody;
constexpr int kTemporaryAttempts = 16;
// A temporary file this old belongs to a writer that was killed or crashed: a write takes moments.
constexpr time_t kStaleTemporarySeconds = 5 * 60;

// Our own temporary names only: "<file name>.tmp-<1 to 10 digits>".
bool isOwnTemporaryName(const std::string& name) {
    const size_t mark = name.rfind(".tmp-");
    if (mark == std::string::npos || mark == 0) return false;
    const size_t digits = name.size() - mark - 5;
    if (digits < 1 || digits > 10) return false;
    for (size_t i = mark + 5; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// Removes temporary files that earlier writers into folder left behind when they were killed midway:
// regular files (never links) with our own naming, last written minutes ago. Errors are ignored.
void removeStaleTemporaries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    const time_t staleBefore = ::time(nullptr) - kStaleTemporarySeconds;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (!isOwnTemporaryName(path.filename().string())) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < staleBefore) ::unlink(path.c_str());
    }
}

long long systemSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

bool pageAllowed(const std::string& page) {
    if (page.empty() || page.size() > 100 || page[0] != '/') return false;
    if (page.size() >= 2 && page[1] == '/') return false;
    for (char c : page) {
        const bool ok = c == '/' || c == '#' || c == '-' || c == '_' || (c >= '0' && c <= '9') ||
                        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!ok) return false;
    }
    return true;
}

// A stamp outside the signed 64-bit range (only a hand-edited record has one) counts as never checked.
long long stampFrom(const json::Value& v) {
    if (v.kind != json::Value::Number || std::isnan(v.number) || v.number != std::trunc(v.number)) return 0;
    if (!(v.number >= -9223372036854775808.0 && v.number < 9223372036854775808.0)) return 0;
    return static_cast<long long>(v.number);
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

fs::path dataFolder(const fs::path& base) {
    return base.is_absolute() ? base / kMakerFolder / kDataFolder : fs::path();
}

std::optional<std::array<int, 3>> parseVersion(const std::string& text) {
    std::array<int, 3> out{};
    std::size_t p = 0;
    for (int group = 0; group < 3; ++group) {
        if (group > 0) {
            if (p >= text.size() || text[p] != '.') return std::nullopt;
            ++p;
        }
        int value = 0;
        int digits = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            if (++digits > 4) return std::nullopt;
            value = value * 10 + (text[p] - '0');
            ++p;
        }
        if (digits == 0) return std::nullopt;
        out[static_cast<std::size_t>(group)] = value;
    }
    if (p != text.size()) return std::nullopt;
    return out;
}

UpdateCheck::UpdateCheck(Config c) : config(std::move(c)) {
    if (!config.clock) config.clock = systemSeconds;
    if (!config.fetch) config.fetch = [](const std::string& url) { return platform::getJson(url, 8); };
    if (!config.networkAllowed) config.networkAllowed = platform::mayUseNetwork;
    if (const char* url = std::getenv("SORVOLITH_UPDATES_URL"); url != nullptr && url[0] != '\0') {
        config.feedUrl = url;
    }
    reload();
}

fs::path UpdateCheck::offFile() const {
    return config.folder / "updates-off";
}
fs::path UpdateCheck::recordFile() const {
    return config.folder / "updates.json";
}

// Present when the path (links followed) exists as anything at all; a dangling link, or a path whose
// status cannot be found out, counts as absent.
bool UpdateCheck::markerPresent() const {
    if (!hasFolder()) return false;
    std::error_code ec;
    const fs::file_status st = fs::status(offFile(), ec);
    return !ec && fs::exists(st);
}

void UpdateCheck::reload() {
    const bool newEnabled = !markerPresent();
    std::optional<Notice> newNotice;
    if (newEnabled) newNotice = noticeFrom(readRecord());

    std::lock_guard<std::mutex> lock(mutex);
    bool visible = enabled != newEnabled || notice.has_value() != newNotice.has_value();
    if (!visible && notice && newNotice) {
        visible = notice->version != newNotice->version || notice->url != newNotice->url;
    }
    enabled = newEnabled;
    notice = std::move(newNotice);
    if (visible) ++revision;
}

void UpdateCheck::checkIfDue() {
    if (!hasFolder() || markerPresent()) return;
    if (!config.networkAllowed()) return;
    Record record = readRecord();
    const long long now = config.clock();
    bool due = now < record.checkedAt;
    if (!due) {
        long long elapsed = 0;
        due = __builtin_sub_overflow(now, record.checkedAt, &elapsed) || elapsed >= kCheckInterval;
    }
    if (!due) return;

    // The stamp goes down first: a check whose stamp cannot be stored is never started.
    record.checkedAt = now;
    if (!writeRecord(record)) return;

    const platform::HttpResult res = config.fetch(config.feedUrl);
    if (res.status != 200 || res.body.size() > kMaxDocument) return;
    const auto doc = json::read(res.body);
    if (!doc || doc->kind != json::Value::Object) return;
    record.feed = res.body;
    (void)writeRecord(record);
}

void UpdateCheck::setEnabled(bool on) {
    if (!hasFolder()) {
        // Nowhere to keep the marker.
    } else if (on) {
        std::error_code ec;
        fs::remove(offFile(), ec);
    } else {
        (void)writeFile(offFile(), kMarkerText);
    }
    reload();
}

UpdateCheck::Record UpdateCheck::readRecord() const {
    Record record;
    if (!hasFolder()) return record;
    const auto text = readFile(recordFile());
    if (!text) return record;
    const auto doc = json::read(*text);
    if (!doc || doc->kind != json::Value::Object) return record;

    bool stampSeen = false;
    bool feedSeen = false;
    for (const auto& [key, value] : doc->members) {
        if (!stampSeen && key == "checked_at") {
            stampSeen = true;
            record.checkedAt = stampFrom(value);
        } else if (!feedSeen && key == "feed") {
            feedSeen = true;
            if (value.kind == json::Value::String && value.text.size() <= kMaxDocument && json::read(value.text)) {
                record.feed = value.text;
            }
        }
    }
    return record;
}

bool UpdateCheck::writeRecord(const Record& record) const {
    std::string line = "{\"version\":1,\"checked_at\":";
    line += std::to_string(record.checkedAt);
    line += ",\"feed\":";
    line += json::quote(record.feed);
    line += "}\n";
    return writeFile(recordFile(), line);
}

std::optional<Notice> UpdateCheck::noticeFrom(const Record& record) const {
    if (record.feed.size() > kMaxDocument) return std::nullopt;
    const auto doc = json::read(record.feed);
    if (!doc || doc->kind != json::Value::Object || doc->members.empty()) return std::nullopt;

    const json::Value* entry = nullptr;
    for (const auto& [key, value] : doc->members) {
        if (key == config.product) {
            entry = &value;
            break;
        }
    }
    if (entry == nullptr) return std::nullopt;
    const auto version = entry->string("version");
    const auto page = entry->string("page");
    if (!version || !page || !pageAllowed(*page)) return std::nullopt;

    const auto newest = parseVersion(*version);
    const auto running = parseVersion(config.version);
    if (!newest || !running || !(*running < *newest)) return std::nullopt;
    return Notice{*version, std::string(kSiteBaseAddress) + *page};
}

std::optional<std::string> UpdateCheck::readFile(const fs::path& path) {
    // Only a regular file is opened at all (a FIFO, a device or a terminal at the path is refused unopened),
    // and the open neither blocks nor takes a terminal as the controlling one should the entry change
    // between the test and the open; the opened file is tested again.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxRecordBytes) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

bool UpdateCheck::writeFile(const fs::path& path, const std::string& text) {
    const fs::path folder = path.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        removeStaleTemporaries(folder);
    }

    // A new temporary file, created exclusively and never through a link: an existing file at the drawn
    // name (another writer's temporary, or a link planted there) is neither truncated nor followed, and a
    // taken name is drawn again.
    fs::path tmp;
    int fd = -1;
    try {
        std::random_device device("/dev/urandom");
        for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
            tmp = path;
            tmp += ".tmp-" + std::to_string(static_cast<std::uint32_t>(device()));
            do {
                fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0 && errno != EEXIST) break;
        }
    } catch (...) {
        return false;
    }
    if (fd < 0) return false;
    // The data reaches the disk before the rename and the rename before success is reported, so a crash
    // leaves either the old file or the complete new one.
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

}  // namespace sorvolith::updates
