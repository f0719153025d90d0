// The plug-in in a process that knows no home folder: no HOME, no XDG_DATA_HOME and an account without a
// password entry, as in a host's plug-in scanner started with a bare environment under a dynamic user.
// Saving fails with a message, listing shows nothing, the update check does not run, and nothing is ever
// written relative to the working folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/igraphics.h"
#include "plugin/sorvo_auto_mixer.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class RecordingBoxes : public iplug::IMessageBoxHandler {
public:
    iplug::EMsgBoxResult ShowMessageBox(const char* text, const char*, iplug::EMsgBoxType) override {
        shown.push_back(text);
        return iplug::EMsgBoxResult::kOK;
    }
    std::vector<std::string> shown;
};

bool writeText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// Makes this (single-threaded) process the account uid: root changes its ids; anyone else enters a user
// namespace of its own in which its ids are mapped to uid.
bool becomeAccount(uid_t uid) {
    if (geteuid() == 0) return setgid(uid) == 0 && setuid(uid) == 0;
    const std::string outerUid = std::to_string(getuid()), outerGid = std::to_string(getgid());
    if (unshare(CLONE_NEWUSER) != 0) return false;
    return writeText("/proc/self/setgroups", "deny") &&
           writeText("/proc/self/uid_map", std::to_string(uid) + " " + outerUid + " 1\n") &&
           writeText("/proc/self/gid_map", std::to_string(uid) + " " + outerGid + " 1\n") && getuid() == uid;
}

constexpr const char* kCannotBecome = "cannot become an account without a password entry here\n";

// Runs in the child, as an account without a password entry; every problem is one line of the result.
std::string runWithoutHome(const fs::path& work, uid_t uid) {
    std::string problems;
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("SORVOLITH_UPDATES_URL", "http://127.0.0.1:9/updates.json", 1);
    if (chdir(work.c_str()) != 0) return "could not enter the working folder\n";
    if (!becomeAccount(uid)) return kCannotBecome;
    {
        SorvoAutoMixer plugin(iplug::InstanceInfo{});
        iplug::igraphics::IGraphics editor(plugin, 542, 428);
        RecordingBoxes boxes;
        plugin.SetMessageBoxHandler(&boxes);
        plugin.SetUI(&editor);

        if (!plugin.presetDirectory().empty()) problems += "preset folder " + plugin.presetDirectory().string() + "\n";
        plugin.savePreset("Lectern", false);
        plugin.savePreset("Lectern", true);
        const std::string expected = "Could not save the preset: no folder for presets: the home folder is unknown";
        if (boxes.shown != std::vector<std::string>{expected, expected}) {
            problems += "boxes:";
            for (const auto& b : boxes.shown) problems += " [" + b + "]";
            problems += "\n";
        }
        if (plugin.presetName() != "") problems += "current name " + plugin.presetName() + "\n";
        if (!plugin.savedPresets().empty()) problems += "presets listed\n";
        if (!plugin.updateCheck->config.folder.empty())
            problems += "update folder " + plugin.updateCheck->config.folder.string() + "\n";
        plugin.updateCheck->checkIfDue();
        plugin.updateCheck->setEnabled(false);
        plugin.updateCheck->setEnabled(true);

        plugin.SetUI(nullptr);
        plugin.SetMessageBoxHandler(nullptr);
    }
    for (const auto& entry : fs::recursive_directory_iterator(work))
        problems += "written " + entry.path().string() + "\n";
    return problems;
}

TEST(NoHome, NothingIsSavedListedOrCheckedAndNothingWrittenInTheWorkingFolder) {
    uid_t uid = 61000;
    while (getpwuid(uid) != nullptr) ++uid;

    TempFolder work;
    fs::permissions(work.path(), fs::perms::all);  // the account could write here, were anything to try

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipeFds[0]);
        std::string problems;
        try {
            problems = runWithoutHome(work.path(), uid);
        } catch (const std::exception& e) {
            problems = std::string("exception: ") + e.what() + "\n";
        }
        (void)!write(pipeFds[1], problems.data(), problems.size());
        _exit(0);
    }
    close(pipeFds[1]);
    std::string problems;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) problems.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (problems == kCannotBecome) GTEST_SKIP() << problems;  // neither root nor user namespaces
    EXPECT_EQ(problems, "");
}

}  // namespace
