// A replacement keeps who may use the file: owner, group, permission bits and access list, saved by the
// file's owner, by a colleague, by root. Each save runs in a child process that has dropped to the saver's
// user and group ids (ids of no real account), so the kernel judges it as it would judge that user.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "presets/file_replace.h"
#include "support/access_interposer.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using sorvolith::files::replaceFile;

constexpr uid_t kRoot = 0, kAlice = 61001, kBob = 61002, kCarol = 61003;
constexpr gid_t kAlices = 61001, kBobs = 61002, kCarols = 61003, kTeam = 61010;

struct Saver {
    uid_t uid;
    std::vector<gid_t> groups;  // the first is the primary group
};
const Saver kAsRoot{kRoot, {0}};
const Saver kAsAlice{kAlice, {kAlices, kTeam}};
const Saver kAsBob{kBob, {kBobs, kTeam}};
const Saver kAsCarol{kCarol, {kCarols}};
const Saver kAsAliceAlone{kAlice, {kAlices}};

// replaceFile as saver, in a child process; returns "" on success, else the error text.
std::string saveAs(const Saver& saver, const fs::path& path, const std::string& text) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string result;
        if (saver.uid != kRoot && (::setgroups(saver.groups.size(), saver.groups.data()) != 0 ||
                                   ::setresgid(saver.groups[0], saver.groups[0], saver.groups[0]) != 0 ||
                                   ::setresuid(saver.uid, saver.uid, saver.uid) != 0)) {
            result = "could not take the saver's ids";
        } else {
            std::string error;
            result = replaceFile(path, text, error) ? "" : "failed: " + error;
        }
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "the saver's process died";
    return result;
}

// getfacl's numeric listing of the entries, without its header and blank lines.
std::string accessListOf(const fs::path& path) {
    const std::string command = "getfacl -n -E -p --omit-header -- '" + path.string() + "' 2>&1";
    std::FILE* out = ::popen(command.c_str(), "r");
    if (!out) return "no getfacl";
    std::string text;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    ::pclose(out);
    while (text.ends_with("\n\n")) text.pop_back();
    return text;
}

void setAccessList(const fs::path& path, const char* entries) {
    const std::string command = "setfacl -m '" + std::string(entries) + "' -- '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Access {
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Access& a) {
    return os << a.owner << ":" << a.group << " 0" << std::oct << a.mode << std::dec;
}

Access accessOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

struct Case {
    const char* what;
    Access folder;
    const char* folderList;  // setfacl entries for the folder, set after the file was made; nullptr: none
    Access file;
    const char* fileList;  // nullptr: none
    const Saver* saver;
    bool saves;
    Access after;
    const char* afterList;  // getfacl's entries after the save
    const Saver* next;      // then saves too, and must be let; nullptr: nobody
};

// clang-format off
const Case kCases[] = {
    {"A: the owner saves a file whose list gives a colleague write",
     {kAlice, kAlices, 0755}, "u:61002:rwx", {kAlice, kAlices, 0640}, "u:61002:rw", &kAsAlice,
     true, {kAlice, kAlices, 0660}, "user::rw-\nuser:61002:rw-\ngroup::r--\nmask::rw-\nother::---\n", &kAsBob},
    {"B: a team member saves a colleague's file in the team folder",
     {kRoot, kTeam, 0775}, nullptr, {kAlice, kTeam, 0664}, nullptr, &kAsBob,
     true, {kBob, kTeam, 0664}, "user::rw-\ngroup::rw-\nother::r--\n", &kAsAlice},
    {"C: the host runs once as root",
     {kAlice, kAlices, 0755}, nullptr, {kAlice, kAlices, 0644}, nullptr, &kAsRoot,
     true, {kAlice, kAlices, 0644}, "user::rw-\ngroup::r--\nother::r--\n", &kAsAlice},
    // The saver's own group takes the file's group entry: it gets what everyone else had.
    {"D: a colleague outside the group saves through the list",
     {kRoot, kTeam, 0775}, "u:61003:rwx", {kAlice, kTeam, 0640}, "u:61003:rw", &kAsCarol,
     true, {kCarol, kCarols, 0660}, "user::rw-\nuser:61003:rw-\ngroup::---\nmask::rw-\nother::---\n", &kAsCarol},
    {"the owner has left the file's group",
     {kAlice, kAlices, 0755}, nullptr, {kAlice, kTeam, 0664}, nullptr, &kAsAliceAlone,
     true, {kAlice, kAlices, 0644}, "user::rw-\ngroup::r--\nother::r--\n", &kAsAliceAlone},
    // The new owner keeps only what it could do before.
    {"E: a team that may write but not read",
     {kRoot, kTeam, 0775}, nullptr, {kAlice, kTeam, 0620}, nullptr, &kAsBob,
     true, {kBob, kTeam, 0220}, "user::-w-\ngroup::-w-\nother::---\n", nullptr},
    {"F: a default list given to the folder later reaches no saved file",
     {kAlice, kAlices, 0755}, "d:u:61002:rw", {kAlice, kAlices, 0600}, nullptr, &kAsAlice,
     true, {kAlice, kAlices, 0600}, "user::rw-\ngroup::---\nother::---\n", &kAsAlice},
    {"a private file",
     {kAlice, kAlices, 0755}, nullptr, {kAlice, kAlices, 0600}, nullptr, &kAsAlice,
     true, {kAlice, kAlices, 0600}, "user::rw-\ngroup::---\nother::---\n", &kAsAlice},
    {"a file protected from writing",
     {kAlice, kAlices, 0755}, nullptr, {kAlice, kAlices, 0444}, nullptr, &kAsAlice,
     false, {kAlice, kAlices, 0444}, "user::r--\ngroup::r--\nother::r--\n", nullptr},
};
// clang-format on

TEST(ReplaceFile, KeepsWhoMayUseTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking other users' ids needs root";
    const mode_t umaskBefore = ::umask(022);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempFolder top;
        ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
        const fs::path folder = top / "Presets";
        const fs::path file = folder / "Live.sapreset";
        fs::create_directory(folder);
        writeWholeFile(file, "old");
        ASSERT_EQ(::chown(file.c_str(), c.file.owner, c.file.group), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.file.mode), 0);
        if (c.fileList) setAccessList(file, c.fileList);
        ASSERT_EQ(::chown(folder.c_str(), c.folder.owner, c.folder.group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder.mode), 0);
        if (c.folderList) setAccessList(folder, c.folderList);

        const std::string result = saveAs(*c.saver, file, "new");
        if (c.saves) {
            EXPECT_EQ(result, "");
            EXPECT_EQ(readWholeFile(file), "new");
        } else {
            EXPECT_EQ(result, "failed: could not write " + file.string());
            EXPECT_EQ(readWholeFile(file), "old");
        }
        EXPECT_EQ(accessOf(file), c.after);
        EXPECT_EQ(accessListOf(file), c.afterList);
        EXPECT_EQ(fs::directory_iterator(folder)->path(), file) << "a temporary file was left";

        if (c.next) {
            EXPECT_EQ(saveAs(*c.next, file, "newer"), "");
            EXPECT_EQ(readWholeFile(file), "newer");
        }
    }
    ::umask(umaskBefore);
}

}  // namespace
