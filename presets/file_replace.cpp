#include "presets/file_replace.h"

#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>

namespace sorvolith::files {
namespace {

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool fsyncRetrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

int openRetrying(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

constexpr int kTemporaryAttempts = 64;
constexpr size_t kTokenLength = 12;
// Between the target's file name and the token; no other program names its files like this.
constexpr std::string_view kTemporaryMark = ".~sorvolith-";
constexpr std::string_view kTemporarySuffix = ".partial";
// A temporary file this old belongs to a writer that was killed or crashed: a write takes moments.
constexpr time_t kStaleTemporarySeconds = 5 * 60;

bool isTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Our own temporary names only: "<file name>.~sorvolith-<twelve letters or digits>.partial".
bool isOwnTemporaryName(const std::string& name) {
    const size_t ownPart = kTemporaryMark.size() + kTokenLength + kTemporarySuffix.size();
    if (name.size() <= ownPart || !name.ends_with(kTemporarySuffix)) return false;
    const size_t mark = name.size() - ownPart;
    if (name.compare(mark, kTemporaryMark.size(), kTemporaryMark) != 0) return false;
    const size_t token = mark + kTemporaryMark.size();
    for (size_t i = token; i < token + kTokenLength; ++i)
        if (!isTokenCharacter(name[i])) return false;
    return true;
}

// Removes temporary files that earlier writers into dir left behind when they were killed midway: regular
// files (never links) with our own naming, last written minutes ago. Errors are ignored; the write goes on.
void removeStaleTemporaries(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    const time_t staleBefore = ::time(nullptr) - kStaleTemporarySeconds;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        if (!isOwnTemporaryName(path.filename().string())) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < staleBefore) ::unlink(path.c_str());
    }
}

// Letters or digits that another writer, in this or another process, is most unlikely to draw.
std::string randomToken() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits[2] = {};
    if (::getrandom(bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        bits[0] = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  (static_cast<std::uint64_t>(::getpid()) << 32);
        bits[1] = (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
    }
    std::string token(kTokenLength, 'a');
    for (size_t i = 0; i < token.size(); ++i) {
        std::uint64_t& b = bits[i % 2];
        token[i] = kChars[b % (sizeof kChars - 1)];
        b /= sizeof kChars - 1;
    }
    return token;
}

// Creates a new temporary file next to path: path + ".~sorvolith-" + token + ".partial". It is created exclusively and
// never through a link, so an existing file (another writer's temporary, or a link planted at the name) is
// never truncated or followed; a name that is taken is simply drawn again. -1 when none could be created.
int createTemporary(const std::filesystem::path& path, std::filesystem::path& tmp) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        tmp = path;
        tmp += std::string(kTemporaryMark);
        tmp += randomToken();
        tmp += std::string(kTemporarySuffix);
        const int fd = openRetrying(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    tmp.clear();
    return -1;
}

// Writes the temporary file and forces its data to disk before it may be renamed over the target.
bool writeDurably(int fd, const std::string& text) {
    bool ok = writeAll(fd, text) && fsyncRetrying(fd);
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Makes the rename itself durable. Some file systems refuse fsync on folders; the new content is in
// place by then, so that is not a failed write.
void syncFolder(const std::filesystem::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsyncRetrying(fd);
    ::close(fd);
}

}  // namespace

namespace {

// Moves tmp to path; with noReplace only while nothing is at path (EEXIST otherwise, tmp left alone).
// Where the file system has no renaming that refuses to replace, a hard link does the same and tmp is
// removed after it. Where it has no hard links either, an empty file created exclusively at path reserves
// the name and tmp is renamed over it; readers see that empty file as no preset meanwhile.
int placeFile(const std::filesystem::path& tmp, const std::filesystem::path& path, bool noReplace) {
    if (!noReplace) return ::rename(tmp.c_str(), path.c_str());
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    if (::link(tmp.c_str(), path.c_str()) == 0) {
        ::unlink(tmp.c_str());
        return 0;
    }
    if (errno == EEXIST) return -1;
    const int fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat reserved {};
    const bool known = ::fstat(fd, &reserved) == 0;
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) == 0) return 0;
    const int renameError = errno;
    // Remove the reservation, but only while it is still the file made here.
    struct stat now {};
    if (known && ::lstat(path.c_str(), &now) == 0 && now.st_dev == reserved.st_dev && now.st_ino == reserved.st_ino)
        ::unlink(path.c_str());
    errno = renameError == EEXIST ? EIO : renameError;  // not "taken": the name was ours
    return -1;
}

// Who may use a file that is being replaced: its owner, group, permission bits and POSIX access list.
struct KeptAccess {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;         // permission bits only; set-id bits are dropped
    std::string accessList;  // the raw "system.posix_acl_access" value; empty when the file has none
};

constexpr const char* kAccessListAttribute = "system.posix_acl_access";

// The access list of the file at path, as the kernel stores it. A file without one, or on a file system
// without them, gives an empty text; false only when the list exists but cannot be read.
bool readAccessList(const std::filesystem::path& path, std::string& list) {
    list.clear();
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::getxattr(path.c_str(), kAccessListAttribute, nullptr, 0);
        if (size < 0) return errno == ENODATA || errno == ENOTSUP;
        list.resize(static_cast<size_t>(size));
        const ssize_t got = ::getxattr(path.c_str(), kAccessListAttribute, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: the list grew in between
    }
    return false;
}

// Narrows the permissions of every entry of the list tagged tag to allowed (ACL_READ | ACL_WRITE | ...);
// other reads the permissions of the list's "other" entry instead. False for a list of a form the kernel
// does not write.
bool narrowAccessList(std::string& list, std::uint16_t tag, std::uint16_t allowed) {
    using Header = posix_acl_xattr_header;
    using Entry = posix_acl_xattr_entry;
    if (list.size() < sizeof(Header) || (list.size() - sizeof(Header)) % sizeof(Entry) != 0) return false;
    Header header;
    std::memcpy(&header, list.data(), sizeof header);
    if (le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION) return false;
    for (size_t at = sizeof(Header); at < list.size(); at += sizeof(Entry)) {
        Entry entry;
        std::memcpy(&entry, list.data() + at, sizeof entry);
        if (le16toh(entry.e_tag) != tag) continue;
        entry.e_perm = htole16(static_cast<std::uint16_t>(le16toh(entry.e_perm) & allowed));
        std::memcpy(list.data() + at, &entry, sizeof entry);
    }
    return true;
}

// Gives the temporary file fd the access of the file it replaces, before any content is in it, as the
// desktop's atomic saves do: the owner where the saver may give it (root), the group where the saver
// belongs to it, the permission bits and the access list. Where the owner or the group cannot be kept, the
// new owner (the saver) or the new group gets no permission the old file did not give it: the saver keeps
// what it could do to the old file, the new group what the old file gave everyone else. So a save never
// widens access. An access list the folder gave the new file is removed where the old file had none.
bool giveKeptAccess(int fd, const std::filesystem::path& target, KeptAccess kept) {
    if (::fchown(fd, kept.owner, kept.group) != 0) {
        // Not root: the group alone, where the saver belongs to it; else the saver's group stays.
        [[maybe_unused]] const int groupGiven = ::fchown(fd, static_cast<uid_t>(-1), kept.group);
    }
    // What the file has now is what counts: some file systems give every file one owner and refuse changes.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const bool ownerKept = st.st_uid == kept.owner;
    const bool groupKept = st.st_gid == kept.group;
    const bool hasList = !kept.accessList.empty();
    if (!ownerKept) {
        // Write was checked before; the saver now owns the file and keeps only what it could do.
        mode_t saverMay = S_IWUSR;
        if (::access(target.c_str(), R_OK) == 0) saverMay |= S_IRUSR;
        if (::access(target.c_str(), X_OK) == 0) saverMay |= S_IXUSR;
        kept.mode &= ~S_IRWXU | saverMay;
        if (hasList && !narrowAccessList(kept.accessList, ACL_USER_OBJ, static_cast<std::uint16_t>(saverMay >> 6)))
            return false;
    }
    if (!groupKept) {
        // The saver's group: its members were among everyone else to the old file.
        const mode_t others = kept.mode & S_IRWXO;
        if (hasList) {
            // With a list the group bits are its mask; the owning group's own entry is what changes hands.
            if (!narrowAccessList(kept.accessList, ACL_GROUP_OBJ, static_cast<std::uint16_t>(others))) return false;
        } else {
            kept.mode &= ~S_IRWXG | (others << 3);
        }
    }
    if (hasList) {
        if (::fsetxattr(fd, kAccessListAttribute, kept.accessList.data(), kept.accessList.size(), 0) != 0) return false;
    } else if (::fremovexattr(fd, kAccessListAttribute) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return false;
    }
    return ::fchmod(fd, kept.mode) == 0;
}

// The file a replacement puts its content into: path itself, or the file the link at path leads to,
// resolved once through every link. Empty when path is a link that leads nowhere or round in a loop.
std::filesystem::path replacementTarget(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::filesystem::path target(resolved);
    std::free(resolved);
    return target;
}

// lost: the file was not put in place because what is at its name is no longer what the caller found
// (something appeared there for a new file, or stillReplaceable said no); no error text then.
bool writeFile(const std::filesystem::path& path, const std::string& text, std::string& error, bool noReplace,
               const ReplaceCheck* stillReplaceable, bool& lost) {
    lost = false;
    const std::filesystem::path target = noReplace ? path : replacementTarget(path);
    if (target.empty()) {
        if (stillReplaceable)
            lost = true;
        else
            error = "could not write " + path.string();
        return false;
    }
    // A replacement keeps who may use the file it replaces (a private preset stays private, a team's stays
    // the team's), and a file its user may not write is not replaced at all, though the folder would allow
    // the rename.
    KeptAccess kept;
    bool keepAccess = false;
    if (!noReplace) {
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            if (::access(target.c_str(), W_OK) != 0 || !readAccessList(target, kept.accessList)) {
                error = "could not write " + target.string();
                return false;
            }
            kept.owner = st.st_uid;
            kept.group = st.st_gid;
            kept.mode = st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
            keepAccess = true;
        }
    }
    std::error_code ec;
    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);  // a failure shows in the write
        removeStaleTemporaries(parent);
    }

    std::filesystem::path tmp;
    int fd = createTemporary(target, tmp);
    // Before any content is in it.
    if (fd >= 0 && keepAccess && !giveKeptAccess(fd, target, kept)) {
        ::close(fd);
        fd = -1;
    }
    bool ok = fd >= 0 && writeDurably(fd, text);
    if (ok && stillReplaceable && !(*stillReplaceable)(target)) {
        ok = false;
        lost = true;
    } else if (ok && placeFile(tmp, target, noReplace) != 0) {
        ok = false;
        lost = noReplace && errno == EEXIST;
    }
    if (!ok) {
        if (!tmp.empty()) ::unlink(tmp.c_str());  // only the file this call created
        if (!lost) error = "could not write " + target.string();
        return false;
    }
    syncFolder(parent);
    return true;
}

}  // namespace

bool replaceFile(const std::filesystem::path& path, const std::string& text, std::string& error) {
    bool lost = false;
    return writeFile(path, text, error, false, nullptr, lost);
}

bool replaceFile(const std::filesystem::path& path, const std::string& text, std::string& error,
                 const ReplaceCheck& stillReplaceable, bool& refused) {
    return writeFile(path, text, error, false, &stillReplaceable, refused);
}

bool createFile(const std::filesystem::path& path, const std::string& text, std::string& error, bool& taken) {
    return writeFile(path, text, error, true, nullptr, taken);
}

bool deleteNamedFile(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    const bool removed = std::filesystem::remove(path, ec);
    if (!removed || ec) {
        error = "could not delete " + path.filename().string();
        return false;
    }
    return true;
}

}  // namespace sorvolith::files
