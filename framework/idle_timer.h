#pragma once
// The per-instance idle tick, always on the host's user-interface thread when the host offers one:
//   1. the run loop of an attached view's IPlugFrame (attachRunLoop), else
//   2. the run loop of the host context (setHostRunLoop: the context given to initialize, or the one
//      IPluginFactory3::setHostContext gave), else
//   3. one framework thread shared by every instance of the process. Code on that thread must not call
//      the host's component handler (onFrameworkThread tells it apart).
// Ticks never overlap, and holdTicks keeps them away while the host restores a state.
//
// Threads: start, stop, attachRunLoop, detachRunLoop and setHostRunLoop are called from the host's
// threads (creation, view attach/remove, initialize), never from the audio thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace Steinberg::Linux {
class IRunLoop;
}

namespace iplug {

class IdleTimer {
public:
    explicit IdleTimer(std::function<void()> tick, std::chrono::milliseconds period = std::chrono::milliseconds(20));
    ~IdleTimer();
    IdleTimer(const IdleTimer&) = delete;
    IdleTimer& operator=(const IdleTimer&) = delete;

    // Starts ticking, on the best place available (see above).
    void start();
    // Stops the ticks and waits for a running one to end. Must not be called from inside a tick.
    void stop();
    bool running() const { return started_.load(std::memory_order_acquire); }

    // Moves the ticks onto a view's run loop; false (ticks stay where they were) when the loop refuses.
    bool attachRunLoop(Steinberg::Linux::IRunLoop* runLoop);
    // Back to the host-context loop or the shared thread. Safe when nothing is attached.
    void detachRunLoop();
    bool onRunLoop() const { return onLoop_.load(std::memory_order_acquire); }
    // The host context's run loop (null: none). Used whenever no view loop is attached.
    void setHostRunLoop(Steinberg::Linux::IRunLoop* runLoop);

    // One tick now, serialised with every other tick.
    void tickNow();
    // Keeps ticks (and every other holder) away while it lives. The user-interface work that is not a tick
    // (the editor's events and frames) holds it too, and so does a host restoring a state. Nested holds on
    // one thread, and holds inside a tick, take nothing.
    class [[nodiscard]] Hold {
    public:
        explicit Hold(IdleTimer& timer);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        IdleTimer* timer_ = nullptr;  // null when this hold took nothing
    };
    Hold holdTicks() { return Hold(*this); }

    std::chrono::milliseconds period() const { return period_; }

    // True on the framework's shared idle thread (no host run loop).
    static bool onFrameworkThread();
    // Number of framework idle threads running in the process (0 or 1); for tests.
    static int frameworkThreadCount();

private:
    class RunLoopHandler;
    friend class SharedIdleThread;
    bool registerOn(Steinberg::Linux::IRunLoop* loop, RunLoopHandler*& handler);
    void unregisterFrom(Steinberg::Linux::IRunLoop*& loop, RunLoopHandler*& handler);
    void placeTicks();  // (re)starts the ticks on the best place; call with placeMutex_ held

    std::function<void()> tick_;
    std::chrono::milliseconds period_;
    std::mutex tickMutex_;   // held during each tick
    std::mutex placeMutex_;  // guards where the ticks run
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{true};
    std::atomic<std::thread::id> tickingThread_{};  // the thread inside a tick, if any
    Steinberg::Linux::IRunLoop* viewLoop_ = nullptr;
    RunLoopHandler* viewHandler_ = nullptr;
    Steinberg::Linux::IRunLoop* hostLoop_ = nullptr;  // the host context's loop, referenced
    Steinberg::Linux::IRunLoop* hostLoopUsed_ = nullptr;
    RunLoopHandler* hostHandler_ = nullptr;
    bool hostLoopActive_ = false;
    std::atomic<bool> onSharedThread_{false};  // registered with the shared thread and ticking there
    std::atomic<bool> onLoop_{false};          // ticking from a view's or the host context's run loop
};

}  // namespace iplug
