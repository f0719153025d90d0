/*
 * Runs one callback at a fixed period from the best place available: an attached view's run loop,
 * the host context's loop, or one thread shared by the whole process. Starting, stopping,
 * attaching or changing a loop ends in placeTicks, which compares where ticks should run with
 * where they run now and moves them. Each route arrives at tickNow, where Hold lets one thread
 * through at a time. Locks are taken in the order placeMutex_, then the handler's or shared
 * thread's mutex, then tickMutex_; taking them in reverse can deadlock.
 */
#include "framework/idle_timer.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"

namespace iplug {

using namespace Steinberg;

namespace {
// Set once by SharedIdleThread::run for its own thread, so every other thread reads false without
// any locking.
thread_local bool tOnFrameworkThread = false;
}

// The timer object a run loop holds. The loop may keep it after unregistering; a disconnected handler
// does nothing, and disconnecting waits for a tick in progress on another thread.
class IdleTimer::RunLoopHandler : public Linux::ITimerHandler {
public:
    explicit RunLoopHandler(IdleTimer& owner) : owner_(&owner) {}
    virtual ~RunLoopHandler() = default;
    void PLUGIN_API onTimer() override {
        // Held for the whole tick, which is what makes disconnect on another thread wait until the
        // owner is no longer in use.
        std::lock_guard lock(mutex_);
        if (IdleTimer* owner = owner_.load(std::memory_order_acquire)) owner->tickNow();
    }
    void disconnect(bool fromInsideTick) {
        if (fromInsideTick) {
            owner_.store(nullptr, std::memory_order_release);  // onTimer may be below us on this thread
            return;
        }
        std::lock_guard lock(mutex_);
        owner_.store(nullptr, std::memory_order_release);
    }
    // Answers for ITimerHandler and FUnknown alone. The reference is added before the pointer is
    // handed out, so the caller must release it.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, Linux::ITimerHandler::iid) ||
            FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<Linux::ITimerHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override {
        // The count is copied to a local because the object, refs_ included, is gone after the
        // delete.
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::mutex mutex_;
    // Atomic because a disconnect from inside a tick clears it without taking mutex_, which this
    // thread already holds through onTimer.
    std::atomic<IdleTimer*> owner_;
    // Starts at 1 for the creator. That reference is dropped by unregisterFrom, or by registerOn
    // when the loop refuses.
    std::atomic<uint32> refs_{1};
};

// One thread for every instance of the process that has no host run loop. It exists while at least one
// timer is registered.
class SharedIdleThread {
public:
    static SharedIdleThread& instance() {
        // Destroyed when the module is unloaded (or the process ends), after its last instance.
        static SharedIdleThread shared;
        return shared;
    }

    ~SharedIdleThread() {
        std::thread running;
        {
            std::lock_guard lock(mutex_);
            entries_.clear();
            quit_ = true;
            wake_.notify_all();
            // Moved out so the join happens after the lock is released; run needs mutex_ to wake,
            // see quit_ and leave.
            running = std::move(thread_);
        }
        if (running.joinable()) {
            if (running.get_id() == std::this_thread::get_id())
                running.detach();
            else
                running.join();
        }
    }

    void add(IdleTimer* timer) {
        std::unique_lock lock(mutex_);
        // A timer already listed is left alone, so a repeated add neither doubles its ticks nor
        // moves its deadline.
        if (std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.timer == timer; }) !=
            entries_.end())
            return;
        // The first tick comes one full period after registration, not at once.
        entries_.push_back({timer, std::chrono::steady_clock::now() + timer->period()});
        if (!thread_.joinable()) {
            quit_ = false;
            // The new thread blocks on mutex_ at the top of run until add returns, so it sees the
            // entry just pushed.
            thread_ = std::thread([this] { run(); });
            threads_.store(1);
        }
        wake_.notify_all();
    }

    // After this returns the timer is never ticked from this thread again. Not from inside its own tick.
    void remove(IdleTimer* timer) {
        std::thread finished;
        {
            std::unique_lock lock(mutex_);
            entries_.erase(
                std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.timer == timer; }),
                entries_.end());
            if (entries_.empty() && thread_.joinable()) {
                quit_ = true;
                wake_.notify_all();
                if (thread_.get_id() == std::this_thread::get_id()) {
                    thread_.detach();  // the last instance went away from inside a tick
                } else {
                    // Joined below, outside the lock, for the same reason as in the destructor.
                    // With other timers still listed the thread is kept and nothing is joined.
                    finished = std::move(thread_);
                }
            }
        }
        if (finished.joinable()) {
            finished.join();
            threads_.store(0);
        }
    }

    int threads() const { return threads_.load(); }

private:
    struct Entry {
        IdleTimer* timer;
        std::chrono::steady_clock::time_point next;
    };

    void run() {
        tOnFrameworkThread = true;
        std::unique_lock lock(mutex_);
        while (!quit_) {
            auto next = std::chrono::steady_clock::time_point::max();
            // Sleeps until the earliest deadline among all timers, so timers with different
            // periods share the thread.
            for (const auto& e : entries_) next = std::min(next, e.next);
            if (wake_.wait_until(lock, next, [this] { return quit_; })) break;
            const auto now = std::chrono::steady_clock::now();
            // The lock stays held while ticking, so remove() waits for a tick in progress.
            for (auto& e : entries_) {
                if (e.next > now) continue;
                // Deadlines advance from the planned time, not from now, so small delays don't add
                // up. With a 20 ms period, due at 100 and woken at 107, the next is 120; woken at
                // 150, 120 is already past, so it becomes 170.
                e.next += e.timer->period();
                if (e.next < now) e.next = now + e.timer->period();  // after a long tick, no catching up
                e.timer->tickNow();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Entry> entries_;
    bool quit_ = false;
    std::thread thread_;
    std::atomic<int> threads_{0};
};

IdleTimer::IdleTimer(std::function<void()> tick, std::chrono::milliseconds period)
    : tick_(std::move(tick)), period_(period) {}

IdleTimer::~IdleTimer() {
    stop();
    std::lock_guard lock(placeMutex_);
    if (viewLoop_) unregisterFrom(viewLoop_, viewHandler_);
    if (hostLoop_) {
        hostLoop_->release();
        hostLoop_ = nullptr;
    }
}

bool IdleTimer::onFrameworkThread() {
    return tOnFrameworkThread;
}

int IdleTimer::frameworkThreadCount() {
    return SharedIdleThread::instance().threads();
}

bool IdleTimer::registerOn(Linux::IRunLoop* loop, RunLoopHandler*& handler) {
    auto* h = new RunLoopHandler(*this);
    // On refusal the handler is released and the caller's pointer stays untouched, so a non-null
    // handler means a registration exists.
    if (loop->registerTimer(h, static_cast<Linux::TimerInterval>(period_.count())) != kResultOk) {
        h->release();
        return false;
    }
    handler = h;
    return true;
}

// Both arguments are references to the caller's fields and end up null. The loop is told first,
// then the handler is cut off, then our reference goes; the loop may still hold its own, so the
// disconnect is what protects this timer.
void IdleTimer::unregisterFrom(Linux::IRunLoop*& loop, RunLoopHandler*& handler) {
    if (loop && handler) loop->unregisterTimer(handler);
    if (handler) {
        handler->disconnect(tickingThread_.load(std::memory_order_acquire) == std::this_thread::get_id());
        handler->release();
    }
    handler = nullptr;
    loop = nullptr;
}

void IdleTimer::placeTicks() {
    const bool wanted = started_.load(std::memory_order_acquire);
    // The host context's loop whenever no view loop is attached; the shared thread only without either.
    const bool useHost = wanted && !viewLoop_ && hostLoop_;
    // hostLoopUsed_ is passed rather than hostLoop_ because unregisterFrom nulls its argument;
    // hostLoop_ must survive so the ticks can return to it when the view goes.
    if (!useHost && hostHandler_) {
        unregisterFrom(hostLoopUsed_, hostHandler_);
        hostLoopActive_ = false;
    }
    if (useHost && !hostHandler_) {
        hostLoopActive_ = registerOn(hostLoop_, hostHandler_);
        if (hostLoopActive_) hostLoopUsed_ = hostLoop_;
    }
    // Tests hostLoopActive_, not hostLoop_, so a host loop that refused the timer falls back to
    // the shared thread. Since hostHandler_ is then still null, the next call tries the host loop
    // again.
    const bool useShared = wanted && !viewLoop_ && !hostLoopActive_;
    if (useShared && !onSharedThread_.load()) {
        SharedIdleThread::instance().add(this);
        onSharedThread_.store(true);
    } else if (!useShared && onSharedThread_.load()) {
        SharedIdleThread::instance().remove(this);
        onSharedThread_.store(false);
    }
    onLoop_.store(viewLoop_ != nullptr || hostLoopActive_, std::memory_order_release);
}

void IdleTimer::start() {
    std::lock_guard lock(placeMutex_);
    if (started_.load()) return;
    // Cleared before the ticks are placed, or tickNow would drop an early one.
    stopped_.store(false, std::memory_order_release);
    started_.store(true, std::memory_order_release);
    placeTicks();
}

void IdleTimer::stop() {
    {
        std::lock_guard lock(placeMutex_);
        // Set before tickMutex_ is taken below: a tick already past the check is waited for, and
        // one still queued on the mutex sees the flag and returns.
        stopped_.store(true, std::memory_order_release);
        started_.store(false, std::memory_order_release);
        // The view registration goes too, so a later start uses the host loop or shared thread
        // until attachRunLoop is called again.
        if (viewLoop_) unregisterFrom(viewLoop_, viewHandler_);
        placeTicks();
    }
    std::lock_guard wait(tickMutex_);  // a tick in progress ends before we return
}

bool IdleTimer::attachRunLoop(Linux::IRunLoop* runLoop) {
    if (!runLoop) return false;
    std::lock_guard lock(placeMutex_);
    if (viewLoop_) unregisterFrom(viewLoop_, viewHandler_);
    // The old view loop is already unregistered here, so after a refusal viewLoop_ is null and
    // placeTicks picks the host loop or the shared thread.
    if (!registerOn(runLoop, viewHandler_)) {
        placeTicks();
        return false;
    }
    // Set before placeTicks, which reads it to take the ticks off the other places. Both may fire
    // briefly in between; Hold keeps them from overlapping.
    viewLoop_ = runLoop;
    placeTicks();
    return true;
}

void IdleTimer::detachRunLoop() {
    std::lock_guard lock(placeMutex_);
    if (!viewLoop_) return;
    unregisterFrom(viewLoop_, viewHandler_);
    placeTicks();
}

void IdleTimer::setHostRunLoop(Linux::IRunLoop* runLoop) {
    std::lock_guard lock(placeMutex_);
    if (runLoop == hostLoop_) return;
    // Unregistered while our reference still keeps the old loop alive; the release comes after.
    if (hostHandler_) {
        unregisterFrom(hostLoopUsed_, hostHandler_);
        hostLoopActive_ = false;
    }
    if (runLoop) runLoop->addRef();
    if (hostLoop_) hostLoop_->release();
    hostLoop_ = runLoop;
    placeTicks();
}

void IdleTimer::tickNow() {
    Hold hold(*this);
    // Checked after the hold is taken, since stop may have run while this call waited for the
    // mutex.
    if (stopped_.load(std::memory_order_acquire)) return;
    tick_();
}

IdleTimer::Hold::Hold(IdleTimer& timer) {
    // This thread already holds tickMutex_, which is not recursive. timer_ stays null, so the
    // destructor of this nested hold unlocks nothing.
    if (timer.tickingThread_.load(std::memory_order_acquire) == std::this_thread::get_id()) return;
    timer.tickMutex_.lock();
    timer.tickingThread_.store(std::this_thread::get_id(), std::memory_order_release);
    timer_ = &timer;
}

IdleTimer::Hold::~Hold() {
    if (!timer_) return;
    // Cleared before the unlock; afterwards it could wipe the id the next holder has just stored.
    timer_->tickingThread_.store(std::thread::id(), std::memory_order_release);
    timer_->tickMutex_.unlock();
}

}  // namespace iplug
