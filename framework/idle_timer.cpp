#include "framework/idle_timer.h"

#include "pluginterfaces/gui/iplugview.h"

namespace iplug {

using namespace Steinberg;

class IdleTimer::RunLoopHandler : public Linux::ITimerHandler {
public:
  explicit RunLoopHandler(IdleTimer& owner) : owner_(&owner) {}
  virtual ~RunLoopHandler() = default;
  void PLUGIN_API onTimer() override {
    if (IdleTimer* owner = owner_.load(std::memory_order_acquire)) owner->tickNow();
  }
  void disconnect() { owner_.store(nullptr, std::memory_order_release); }
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (FUnknownPrivate::iidEqual(iid, Linux::ITimerHandler::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
      addRef();
      *obj = static_cast<Linux::ITimerHandler*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++refs_; }
  uint32 PLUGIN_API release() override {
    const uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
  }

private:
  std::atomic<IdleTimer*> owner_;
  std::atomic<uint32> refs_{1};
};

IdleTimer::IdleTimer(std::function<void()> tick, std::chrono::milliseconds period)
    : tick_(std::move(tick)), period_(period) {}

IdleTimer::~IdleTimer() { stop(); }

void IdleTimer::start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(waitMutex_);
    stopRequested_ = false;
  }
  stopped_.store(false, std::memory_order_release);
  thread_ = std::thread([this] { threadMain(); });
}

void IdleTimer::stop() {
  detachRunLoop();
  stopped_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(waitMutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard wait(tickMutex_);  // a run-loop tick in progress ends before we return
}

bool IdleTimer::attachRunLoop(Linux::IRunLoop* runLoop) {
  if (!runLoop) return false;
  detachRunLoop();
  auto* handler = new RunLoopHandler(*this);
  if (runLoop->registerTimer(handler, static_cast<Linux::TimerInterval>(period_.count())) != kResultOk) {
    handler->release();
    return false;
  }
  runLoop->addRef();
  runLoop_ = runLoop;
  handler_ = handler;
  runLoopAttached_.store(true, std::memory_order_release);
  return true;
}

void IdleTimer::detachRunLoop() {
  if (!runLoop_) return;
  runLoop_->unregisterTimer(handler_);
  if (tickingThread_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    runLoopAttached_.store(false, std::memory_order_release);  // called from inside a tick: no other runs
  } else {
    std::lock_guard lock(tickMutex_);  // no tick from the loop after this
    runLoopAttached_.store(false, std::memory_order_release);
  }
  handler_->disconnect();  // a late call from a loop that keeps the handler does nothing
  handler_->release();
  runLoop_->release();
  handler_ = nullptr;
  runLoop_ = nullptr;
}

void IdleTimer::tickNow() {
  std::lock_guard lock(tickMutex_);
  if (stopped_.load(std::memory_order_acquire)) return;
  tickingThread_.store(std::this_thread::get_id(), std::memory_order_release);
  tick_();
  tickingThread_.store(std::thread::id(), std::memory_order_release);
}

void IdleTimer::threadMain() {
  std::unique_lock lock(waitMutex_);
  auto next = std::chrono::steady_clock::now() + period_;
  while (!stopRequested_) {
    if (wake_.wait_until(lock, next, [this] { return stopRequested_; })) break;
    next += period_;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + period_;  // after a long tick, do not try to catch up
    lock.unlock();
    if (!runLoopAttached_.load(std::memory_order_acquire)) tickNow();
    lock.lock();
  }
}

}  // namespace iplug
