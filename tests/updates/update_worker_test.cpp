#include "updates/update_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace {

using sorvolith::updates::UpdateWorker;

// Makes every new thread of the process ask for a stack larger than the address space, so thread creation
// fails; the previous default comes back when the scope ends.
class ThreadsCannotStart {
public:
    ThreadsCannotStart() {
        saved_ = ::pthread_getattr_default_np(&old_) == 0;
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        ::pthread_attr_setstacksize(&huge, std::size_t{1} << 47);
        set_ = saved_ && ::pthread_setattr_default_np(&huge) == 0;
        ::pthread_attr_destroy(&huge);
    }
    ~ThreadsCannotStart() {
        if (set_) ::pthread_setattr_default_np(&old_);
        if (saved_) ::pthread_attr_destroy(&old_);
    }
    bool active() const { return set_; }

private:
    pthread_attr_t old_{};
    bool saved_ = false;
    bool set_ = false;
};

bool plainThreadStarts() {
    try {
        std::thread([] {}).join();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// A plug-in constructor starts the worker; a process out of threads must not make that constructor throw.
TEST(UpdateWorker, StartWithoutAThreadLeavesAQuietWorker) {
    std::atomic<int> runs{0};
    {
        ThreadsCannotStart limit;
        if (!limit.active() || plainThreadStarts()) GTEST_SKIP() << "thread creation cannot be made to fail here";
        UpdateWorker worker;
        EXPECT_NO_THROW(worker.start([&] { ++runs; }));
        EXPECT_NO_THROW(worker.stop());
    }
    EXPECT_EQ(runs.load(), 0);
    ASSERT_TRUE(plainThreadStarts());
}

}  // namespace
