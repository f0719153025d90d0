#pragma once
// The per-instance idle tick. It runs on a thread of its own, or, while the host's run loop is
// attached (an open editor on Linux), from that run loop's timer instead. Ticks never overlap.

#include <atomic>
#include <chrono>
#include <condition_variable>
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

  void start();
  // Stops the ticks and waits for a running one to end. Must not be called from inside a tick.
  void stop();
  bool running() const { return thread_.joinable(); }

  // Moves the ticks onto the host's run loop; false (thread keeps ticking) when the loop refuses.
  bool attachRunLoop(Steinberg::Linux::IRunLoop* runLoop);
  // Back to the thread. Safe to call when nothing is attached, and from inside a tick.
  void detachRunLoop();
  bool onRunLoop() const { return runLoopAttached_.load(std::memory_order_acquire); }

  // One tick now, serialised with every other tick (used by the run-loop handler).
  void tickNow();

  std::chrono::milliseconds period() const { return period_; }

private:
  class RunLoopHandler;
  void threadMain();

  std::function<void()> tick_;
  std::chrono::milliseconds period_;
  std::mutex tickMutex_;  // held during each tick
  std::mutex waitMutex_;
  std::condition_variable wake_;
  bool stopRequested_ = false;
  std::atomic<bool> runLoopAttached_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<std::thread::id> tickingThread_{};  // the thread inside a tick, if any
  Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
  RunLoopHandler* handler_ = nullptr;
  std::thread thread_;
};

}  // namespace iplug
