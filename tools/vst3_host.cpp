/*
 * Implements a small VST3 host on Linux: it opens a bundle's shared library, creates a plug-in
 * from its factory and drives it block by block. Module owns the library and must outlive each
 * Plugin made from it, since the plug-in's code lives there. Plugin hands the component a
 * HostApplication and the controller a ComponentHandler, then moves through start, process and
 * stop, with queued parameter changes consumed by the next block. RunLoop serves descriptors and
 * timers on whichever thread pumps it, and MemoryStream and AttributeList carry state and channel
 * data across the interface. Most host objects are reference-counted and start with one reference.
 */
#include "tools/vst3_host.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pluginterfaces/vst/ivstchannelcontextinfo.h"

namespace sorvo::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {
// Shared queryInterface body for host objects that expose one VST3 interface. FUnknown is answered
// through the same Interface base, so both queries yield the same pointer. The cast matters
// because these classes also derive from RefCounted, and the caller needs the address of the
// interface part.
template <class Interface, class Self>
tresult answer(Self* self, const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, Interface::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        // The caller receives its own reference and has to release it.
        self->addRef();
        *obj = static_cast<Interface*>(self);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
}  // namespace

std::string moduleFileOf(const std::string& bundlePath) {
    std::string path = bundlePath;
    while (!path.empty() && path.back() == '/') path.pop_back();
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name that consists of the suffix alone is kept, so the result never becomes a bare ".so"
    // for it.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0) name.resize(name.size() - 5);
    return path + "/Contents/x86_64-linux/" + name + ".so";
}

std::string findInVst3Path(const std::string& bundleName) {
    const char* list = std::getenv("VST3_PATH");
    if (!list) return {};
    const std::string folders = list;
    // The bound is inclusive, so a trailing colon leads to one more, empty segment, which is
    // skipped below. For "a:b" start goes 0, 2, 4 and the loop ends, because 4 exceeds the length
    // of 3.
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + bundleName;
        struct stat info {};
        // Only directories count, as a bundle is a folder; a plain file of that name lets the
        // search go on to the next entry.
        if (stat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return candidate;
    }
    return {};
}

std::string toUtf8(const TChar* text, int maxUnits) {
    std::string out;
    if (!text) return out;
    // Stops at the terminator or at maxUnits, whichever comes first, so a fixed-size field that is
    // completely filled is not read past its end.
    for (int i = 0; i < maxUnits && text[i]; ++i) {
        char32_t cp = static_cast<char16_t>(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < maxUnits && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // A surrogate pair gives ten bits from each half on top of 0x10000. D83D DE00 becomes
            // 0x10000 + 0xF400 + 0x200 = 0x1F600, which is written below as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(text[i + 1]) - 0xDC00);
            // The low half is used up here; otherwise the loop would encode it again as a
            // character of its own.
            ++i;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        // The lead byte tells how many continuation bytes follow. The input is expected to be
        // valid UTF-8, as any lead byte that fits no shorter form is taken as the start of four
        // bytes.
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
        // Keeps the payload bits of the lead byte: five, four or three of them for one, two or
        // three continuation bytes. E2 82 AC starts with 2, then grows to 0x82 and 0x20AC.
        if (extra) cp = c & (0x3F >> extra);
        // The size check keeps a sequence cut off at the end of the text from reading beyond it; i
        // then passes the end and the outer loop stops.
        for (int k = 1; k <= extra && i + static_cast<size_t>(k) < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0x3F);
        i += static_cast<size_t>(extra) + 1;
        if (cp >= 0x10000) {
            // Code points above the 16-bit range are split into a high and a low surrogate, the
            // reverse of the joining in toUtf8.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// ---- Module ----

std::unique_ptr<Module> Module::load(const std::string& bundlePath, std::string& error) {
    const std::string file = moduleFileOf(bundlePath);
    std::unique_ptr<Module> module(new Module);
    // RTLD_NOW makes an unresolved function fail here with a message instead of at its first call,
    // and RTLD_LOCAL keeps the bundle's symbols from satisfying those of libraries loaded later.
    module->handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle_) {
        // dlerror may return null, and a null pointer must not be appended to a std::string.
        const char* message = dlerror();
        error = "dlopen " + file + ": " + (message ? message : "failed");
        return nullptr;
    }
    using Entry = bool (*)(void*);
    using GetFactory = IPluginFactory*(PLUGIN_API*)();
    auto entry = reinterpret_cast<Entry>(module->symbol("ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactory>(module->symbol("GetPluginFactory"));
    if (!entry || !getFactory || !module->symbol("ModuleExit")) {
        error = "the module lacks GetPluginFactory, ModuleEntry or ModuleExit";
        return nullptr;
    }
    // The entry call has to come before GetPluginFactory, since it gives the module its library
    // handle and the chance to set itself up.
    if (!entry(module->handle_)) {
        error = "ModuleEntry returned false";
        return nullptr;
    }
    // The factory arrives with a reference that this Module owns and gives back in its destructor.
    module->factory_ = getFactory();
    if (!module->factory_) {
        error = "GetPluginFactory returned nothing";
        return nullptr;
    }
    return module;
}

Module::~Module() {
    // The factory's code is inside the library, so its release must come before ModuleExit and
    // dlclose. Plug-in instances have to be gone by now for the same reason.
    if (factory_) factory_->release();
    if (handle_) {
        using Exit = bool (*)();
        if (auto exit = reinterpret_cast<Exit>(symbol("ModuleExit"))) exit();
        dlclose(handle_);
    }
}

void* Module::symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

bool Module::audioClass(TUID classId) const {
    return findAudioClass(factory_, classId);
}

bool findAudioClass(IPluginFactory* factory, TUID classId) {
    if (!factory) return false;
    // Takes the first match and writes classId only then; on false the caller's buffer is
    // unchanged. Classes whose info can't be read are passed over.
    for (int32 i = 0; i < factory->countClasses(); ++i) {
        PClassInfo info;
        if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0) {
            std::memcpy(classId, info.cid, sizeof(TUID));
            return true;
        }
    }
    return false;
}

// ---- run loop ----

tresult PLUGIN_API RunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
    if (!handler || fd < 0) return kInvalidArgument;
    // The loop holds one reference per registration, so a handler registered for two descriptors
    // is held twice. It is taken before locking, so that handler code does not run under mutex_.
    handler->addRef();
    std::lock_guard lock(mutex_);
    fds_.push_back({handler, fd});
    return kResultOk;
}

tresult PLUGIN_API RunLoop::unregisterEventHandler(Linux::IEventHandler* handler) {
    // Removes every descriptor registered for this handler. The entries are collected first and
    // released after the lock is dropped: a last release may run the handler's destructor, and if
    // that called back into the loop it would deadlock on the non-recursive mutex.
    std::vector<Linux::IEventHandler*> gone;
    {
        std::lock_guard lock(mutex_);
        for (auto it = fds_.begin(); it != fds_.end();) {
            if (it->handler == handler) {
                gone.push_back(it->handler);
                it = fds_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto* h : gone) h->release();
    return gone.empty() ? kInvalidArgument : kResultOk;
}

tresult PLUGIN_API RunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) {
    // An interval of zero is refused because such a timer would be due in every round and poll
    // would never wait.
    if (!handler || milliseconds == 0) return kInvalidArgument;
    handler->addRef();
    std::lock_guard lock(mutex_);
    const auto interval = std::chrono::milliseconds(milliseconds);
    // The first call comes one full interval after registration, not at once.
    timers_.push_back({handler, interval, std::chrono::steady_clock::now() + interval});
    return kResultOk;
}

tresult PLUGIN_API RunLoop::unregisterTimer(Linux::ITimerHandler* handler) {
    // Works as unregisterEventHandler does: all timers of the handler go, and the references are
    // dropped outside the lock.
    std::vector<Linux::ITimerHandler*> gone;
    {
        std::lock_guard lock(mutex_);
        for (auto it = timers_.begin(); it != timers_.end();) {
            if (it->handler == handler) {
                gone.push_back(it->handler);
                it = timers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto* h : gone) h->release();
    return gone.empty() ? kInvalidArgument : kResultOk;
}

tresult PLUGIN_API RunLoop::queryInterface(const TUID iid, void** obj) {
    return answer<Linux::IRunLoop>(this, iid, obj);
}

size_t RunLoop::timerCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

size_t RunLoop::handlerCount() const {
    std::lock_guard lock(mutex_);
    return fds_.size();
}

int RunLoop::runOnce(std::chrono::milliseconds wait) {
    // Recorded on each round, so thread() follows the loop if another thread takes over the
    // pumping.
    thread_.store(std::this_thread::get_id());
    std::vector<Fd> fds;
    auto now = std::chrono::steady_clock::now();
    auto until = now + wait;
    {
        std::lock_guard lock(mutex_);
        // The round works on a copy, as callbacks may register or unregister and so change fds_
        // while the results are walked. No callback runs with mutex_ held.
        fds = fds_;
        // The wait is cut short at the earliest timer. With a wait of 10 ms and a timer due in 3
        // ms, poll sleeps for at most 3 ms.
        for (const auto& t : timers_) until = std::min(until, t.next);
        for (const auto& f : fds) f.handler->addRef();  // kept alive through this round
    }
    std::vector<pollfd> polls;
    for (const auto& f : fds) polls.push_back({f.fd, POLLIN, 0});
    // The cast drops fractions of a millisecond, so poll can return just before a timer is due,
    // which then runs in a later round. An overdue timer makes the value negative and is clamped
    // to 0, because a negative timeout would block poll without limit.
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    int ran = 0;
    const int ready = poll(polls.data(), polls.size(), static_cast<int>(std::max<long long>(0, timeout)));
    for (size_t i = 0; ready > 0 && i < polls.size(); ++i) {
        // Hang-ups and errors are passed on too; otherwise poll would keep returning at once for a
        // closed descriptor without its handler ever hearing of it.
        if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        bool still = false;
        {
            std::lock_guard lock(mutex_);
            // An earlier callback of this round may have unregistered this entry. Handler and
            // descriptor must both match, as one handler can serve several descriptors.
            for (const auto& f : fds_) still = still || (f.handler == fds[i].handler && f.fd == fds[i].fd);
        }
        if (!still) continue;
        fds[i].handler->onFDIsSet(fds[i].fd);
        ++ran;
    }
    // Gives back the references of this round with the lock free, because one of them may be the
    // last.
    for (const auto& f : fds) f.handler->release();

    // Due timers, each once per round, in registration order.
    std::vector<Linux::ITimerHandler*> due;
    // The clock is read again, since waiting and descriptor callbacks have taken time and more
    // timers may be due.
    now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        for (auto& t : timers_) {
            if (t.next > now) continue;
            t.next += t.interval;
            // Normally the timer stays on its own grid; after a long delay the missed ticks are
            // dropped instead of being made up in a burst. With an interval of 10 and next at 100,
            // a round at 105 sets 110, but one at 135 sets 145.
            if (t.next < now) t.next = now + t.interval;
            t.handler->addRef();
            due.push_back(t.handler);
        }
    }
    for (auto* h : due) {
        bool still = false;
        {
            std::lock_guard lock(mutex_);
            // A timer callback can unregister another timer that is already in the due list, which
            // must then not be called. The reference taken above keeps the pointer valid until the
            // release below.
            for (const auto& t : timers_) still = still || t.handler == h;
        }
        if (still) {
            h->onTimer();
            ++ran;
        }
        h->release();
    }
    return ran;
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        // The condition gets a last look at the limit, so work finished in the final round still
        // counts as success.
        if (now >= end) return done();
        // Slices of at most 5 ms bound the wait between two checks of done(), which may depend on
        // something that wakes no descriptor.
        runOnce(
            std::min(std::chrono::milliseconds(5), std::chrono::duration_cast<std::chrono::milliseconds>(end - now)));
    }
    return true;
}

void RunLoop::runFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    // The condition itself ends the pumping; the limit is 1 ms longer so that it is not the limit
    // that does.
    runUntil([&] { return std::chrono::steady_clock::now() >= end; }, time + std::chrono::milliseconds(1));
}

bool setFactoryHostContext(IPluginFactory* factory, FUnknown* context) {
    void* obj = nullptr;
    // The query yields a reference of its own, which is released below once the context is set.
    if (!factory || factory->queryInterface(IPluginFactory3::iid, &obj) != kResultOk || !obj) return false;
    auto* factory3 = static_cast<IPluginFactory3*>(obj);
    const bool ok = factory3->setHostContext(context) == kResultOk;
    factory3->release();
    return ok;
}

// ---- host objects ----

HostApplication::HostApplication(RunLoop* loop) : loop_(loop) {
    // The application keeps the loop alive for as long as a plug-in may ask it for IRunLoop.
    if (loop_) loop_->addRef();
}

HostApplication::~HostApplication() {
    if (loop_) loop_->release();
}

tresult PLUGIN_API HostApplication::getName(String128 name) {
    const std::u16string text = toUtf16("Sorvo test host");
    // Clearing the whole field first supplies the terminator. The 15 units of the name fit well
    // within the 128 of a String128.
    std::memset(name, 0, sizeof(String128));
    std::copy(text.begin(), text.end(), name);
    return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance(TUID cid, TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (FUnknownPrivate::iidEqual(cid, IAttributeList::iid) && FUnknownPrivate::iidEqual(iid, IAttributeList::iid)) {
        *obj = static_cast<IAttributeList*>(new AttributeList);
        return kResultOk;
    }
    return kResultFalse;
}

tresult PLUGIN_API HostApplication::queryInterface(const TUID iid, void** obj) {
    // The run loop is a separate object, so the reference is taken on the loop and not on this
    // application. Without a loop the query falls through and is refused.
    if (loop_ && obj && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
        loop_->addRef();
        *obj = static_cast<Linux::IRunLoop*>(loop_);
        return kResultOk;
    }
    return answer<IHostApplication>(this, iid, obj);
}

tresult PLUGIN_API ComponentHandler::beginEdit(ParamID id) {
    std::lock_guard lock(mutex_);
    edits_.push_back({Edit::kBegin, id, 0.0});
    // Each edit adds one entry to both lists under the same lock, so edits_[n] was made by
    // threads_[n].
    threads_.push_back(std::this_thread::get_id());
    return kResultOk;
}
tresult PLUGIN_API ComponentHandler::performEdit(ParamID id, ParamValue value) {
    std::lock_guard lock(mutex_);
    edits_.push_back({Edit::kPerform, id, value});
    threads_.push_back(std::this_thread::get_id());
    return kResultOk;
}
tresult PLUGIN_API ComponentHandler::endEdit(ParamID id) {
    std::lock_guard lock(mutex_);
    edits_.push_back({Edit::kEnd, id, 0.0});
    threads_.push_back(std::this_thread::get_id());
    return kResultOk;
}
tresult PLUGIN_API ComponentHandler::restartComponent(int32) {
    std::lock_guard lock(mutex_);
    ++restarts_;
    // Kept apart from threads_, which would otherwise no longer line up with edits_.
    restartThreads_.push_back(std::this_thread::get_id());
    return kResultOk;
}
tresult PLUGIN_API ComponentHandler::queryInterface(const TUID iid, void** obj) {
    return answer<IComponentHandler>(this, iid, obj);
}
std::vector<ComponentHandler::Edit> ComponentHandler::edits() const {
    std::lock_guard lock(mutex_);
    return edits_;
}
std::vector<std::thread::id> ComponentHandler::threads() const {
    std::lock_guard lock(mutex_);
    std::vector<std::thread::id> all = threads_;
    // Edit calls come first and restarts after them, so the result is not in order of time.
    all.insert(all.end(), restartThreads_.begin(), restartThreads_.end());
    return all;
}
void ComponentHandler::clear() {
    std::lock_guard lock(mutex_);
    // The restart counter is left alone and goes on counting over the handler's whole life.
    edits_.clear();
    threads_.clear();
    restartThreads_.clear();
}
bool ComponentHandler::calledFrom(std::thread::id id) const {
    std::lock_guard lock(mutex_);
    return std::find(threads_.begin(), threads_.end(), id) != threads_.end();
}

tresult PLUGIN_API ParameterChanges::Queue::getPoint(int32 index, int32& offset, ParamValue& value) {
    if (index < 0 || index >= count) return kInvalidArgument;
    offset = offsets[static_cast<size_t>(index)];
    value = values[static_cast<size_t>(index)];
    return kResultOk;
}
tresult PLUGIN_API ParameterChanges::Queue::addPoint(int32 offset, ParamValue value, int32& index) {
    // Points are appended as they come and are not sorted, so the caller adds them in order of
    // offset. A full queue refuses the point and leaves index unchanged.
    if (count >= kMaxPoints) return kResultFalse;
    offsets[static_cast<size_t>(count)] = offset;
    values[static_cast<size_t>(count)] = value;
    index = count++;
    return kResultOk;
}
IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
    return index >= 0 && index < count_ ? &queues_[static_cast<size_t>(index)] : nullptr;
}
IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    for (int32 i = 0; i < count_; ++i)
        if (queues_[static_cast<size_t>(i)].id == id) {
            index = i;
            return &queues_[static_cast<size_t>(i)];
        }
    if (count_ >= kMaxQueues) return nullptr;
    Queue& queue = queues_[static_cast<size_t>(count_)];
    queue.id = id;
    // Slots are reused: clear() only resets the number of queues, so the old points of a slot are
    // discarded here. A queue pointer from before a clear() may therefore come to stand for
    // another parameter.
    queue.count = 0;
    index = count_++;
    return &queue;
}
bool ParameterChanges::last(ParamID id, double& value) const {
    for (int32 i = 0; i < count_; ++i) {
        const Queue& q = queues_[static_cast<size_t>(i)];
        // A queue that was added but got no point has no value to report.
        if (q.id != id || q.count <= 0) continue;
        value = q.values[static_cast<size_t>(q.count - 1)];
        return true;
    }
    return false;
}

bool ParameterChanges::add(ParamID id, double normalized, int offset) {
    int32 index = 0;
    IParamValueQueue* queue = addParameterData(id, index);
    int32 point = 0;
    return queue && queue->addPoint(offset, normalized, point) == kResultOk;
}

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numRead) {
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    // The inner minimum keeps the subtraction from wrapping when a seek went past the end: with 10
    // bytes and position 12 it gives 0. A short read still succeeds, so at position 8 a request
    // for 4 reports 2 in numRead.
    const size_t n = std::min(static_cast<size_t>(numBytes), bytes_.size() - std::min(pos_, bytes_.size()));
    if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    if (numRead) *numRead = static_cast<int32>(n);
    return kResultOk;
}
tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numWritten) {
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    // Overwrites in place and grows only as needed. After a seek past the end, the gap is filled
    // with zeros by resize.
    if (pos_ + static_cast<size_t>(numBytes) > bytes_.size()) bytes_.resize(pos_ + static_cast<size_t>(numBytes));
    if (numBytes) std::memcpy(bytes_.data() + pos_, buffer, static_cast<size_t>(numBytes));
    pos_ += static_cast<size_t>(numBytes);
    if (numWritten) *numWritten = numBytes;
    return kResultOk;
}
tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    // A mode other than set or current counts from the end, so -4 on 10 bytes leads to 6.
    // Positions before the start are refused and positions past the end are allowed.
    int64 base = mode == kIBSeekSet   ? 0
                 : mode == kIBSeekCur ? static_cast<int64>(pos_)
                                      : static_cast<int64>(bytes_.size());
    if (base + pos < 0) return kInvalidArgument;
    pos_ = static_cast<size_t>(base + pos);
    if (result) *result = static_cast<int64>(pos_);
    return kResultOk;
}
tresult PLUGIN_API MemoryStream::tell(int64* pos) {
    if (!pos) return kInvalidArgument;
    *pos = static_cast<int64>(pos_);
    return kResultOk;
}
tresult PLUGIN_API MemoryStream::queryInterface(const TUID iid, void** obj) {
    return answer<IBStream>(this, iid, obj);
}

AttributeList::Entry* AttributeList::find(AttrID id) {
    // Returns the entry of this id and creates it if there is none. The pointer holds only until
    // the next entry is added, as the vector may move. The getters search for themselves so that a
    // mere lookup adds nothing.
    for (auto& e : entries_)
        if (e.id == id) return &e;
    Entry entry;
    entry.id = id;
    entries_.push_back(entry);
    return &entries_.back();
}
tresult PLUGIN_API AttributeList::setInt(AttrID id, int64 value) {
    Entry* e = find(id);
    e->i = value;
    // The kind marks which field is current. Setting another type under the same id changes it,
    // and the getter of the former type then finds nothing.
    e->kind = 1;
    return kResultOk;
}
tresult PLUGIN_API AttributeList::getInt(AttrID id, int64& value) {
    for (auto& e : entries_)
        if (e.id == id && e.kind == 1) {
            value = e.i;
            return kResultTrue;
        }
    return kResultFalse;
}
tresult PLUGIN_API AttributeList::setFloat(AttrID id, double value) {
    Entry* e = find(id);
    e->f = value;
    e->kind = 2;
    return kResultOk;
}
tresult PLUGIN_API AttributeList::getFloat(AttrID id, double& value) {
    for (auto& e : entries_)
        if (e.id == id && e.kind == 2) {
            value = e.f;
            return kResultTrue;
        }
    return kResultFalse;
}
tresult PLUGIN_API AttributeList::setString(AttrID id, const TChar* string) {
    Entry* e = find(id);
    e->s.clear();
    // The text is copied up to its terminator; a null pointer is stored as an empty string.
    for (const TChar* p = string; p && *p; ++p) e->s += static_cast<char16_t>(*p);
    e->kind = 3;
    return kResultOk;
}
tresult PLUGIN_API AttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes) {
    for (auto& e : entries_)
        if (e.id == id && e.kind == 3) {
            // The size is given in bytes, not characters: 256 bytes hold 128 units, of which 127
            // are text and one is the terminator. Longer text is cut, and a buffer too small for
            // even the terminator is refused.
            const size_t units = sizeInBytes / sizeof(TChar);
            if (units == 0) return kResultFalse;
            const size_t n = std::min(units - 1, e.s.size());
            for (size_t k = 0; k < n; ++k) string[k] = static_cast<TChar>(e.s[k]);
            string[n] = 0;
            return kResultTrue;
        }
    return kResultFalse;
}
tresult PLUGIN_API AttributeList::setBinary(AttrID, const void*, uint32) {
    return kNotImplemented;
}
tresult PLUGIN_API AttributeList::getBinary(AttrID, const void*&, uint32&) {
    return kResultFalse;
}
tresult PLUGIN_API AttributeList::queryInterface(const TUID iid, void** obj) {
    return answer<IAttributeList>(this, iid, obj);
}

// ---- Plugin ----

std::unique_ptr<Plugin> Plugin::create(IPluginFactory* factory, std::string& error, RunLoop* contextLoop) {
    TUID classId;
    if (!findAudioClass(factory, classId)) {
        error = "no audio module class";
        return nullptr;
    }
    // From here on an early return runs the destructor, which releases whatever has been stored so
    // far and skips the null members.
    std::unique_ptr<Plugin> plugin(new Plugin);
    plugin->hostApp_ = new HostApplication(contextLoop);
    plugin->handler_ = new ComponentHandler;
    void* obj = nullptr;
    if (factory->createInstance(classId, IComponent::iid, &obj) != kResultOk || !obj) {
        error = "createInstance failed";
        return nullptr;
    }
    plugin->component_ = static_cast<IComponent*>(obj);
    if (plugin->component_->initialize(plugin->hostApp_) != kResultOk) {
        error = "initialize failed";
        return nullptr;
    }
    // The processor is another interface of the component object, with a reference of its own.
    if (plugin->component_->queryInterface(IAudioProcessor::iid, &obj) != kResultOk || !obj) {
        error = "no IAudioProcessor";
        return nullptr;
    }
    plugin->processor_ = static_cast<IAudioProcessor*>(obj);
    // A plug-in may implement component and controller in one object, which is already initialised
    // at this point. Otherwise the controller is a class of its own that the component names, and
    // it needs its own initialize and, later, terminate.
    if (plugin->component_->queryInterface(IEditController::iid, &obj) == kResultOk && obj) {
        plugin->controller_ = static_cast<IEditController*>(obj);
    } else {
        TUID controllerId;
        if (plugin->component_->getControllerClassId(controllerId) != kResultOk ||
            factory->createInstance(controllerId, IEditController::iid, &obj) != kResultOk || !obj) {
            error = "no edit controller";
            return nullptr;
        }
        plugin->controller_ = static_cast<IEditController*>(obj);
        plugin->separateController_ = true;
        plugin->controller_->initialize(plugin->hostApp_);
    }
    plugin->controller_->setComponentHandler(plugin->handler_);
    return plugin;
}

Plugin::~Plugin() {
    // Processing has to end and the component be deactivated before anything is terminated.
    stop();
    if (controller_) {
        // Detaches the handler first, so that the controller is not left with a pointer to an
        // object released below.
        controller_->setComponentHandler(nullptr);
        // A controller that shares the component's object is ended by the component's terminate;
        // calling it here as well would end that object twice.
        if (separateController_) controller_->terminate();
        controller_->release();
    }
    if (processor_) processor_->release();
    if (component_) {
        component_->terminate();
        component_->release();
    }
    // The host's own objects go last, since the plug-in may use its context until it has been
    // terminated.
    if (handler_) handler_->release();
    if (hostApp_) hostApp_->release();
}

bool Plugin::start(const Setup& setup, std::string* error) {
    // Arrangements and set-up may change only while the component is inactive, so a running
    // instance is stopped first. A refusal after this leaves running_ false.
    stop();
    auto fail = [&](const char* what) {
        if (error) *error = what;
        return false;
    };
    // Any count other than 1 is announced as stereo, while processBlock passes on the count
    // itself, so set-ups should use 1 or 2 channels.
    SpeakerArrangement in = setup.inChannels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
    SpeakerArrangement out = setup.outChannels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
    if (processor_->setBusArrangements(&in, 1, &out, 1) != kResultTrue) return fail("setBusArrangements refused");
    ProcessSetup ps{setup.processMode, setup.sampleSize, setup.maxBlock, setup.sampleRate};
    if (processor_->setupProcessing(ps) != kResultOk) return fail("setupProcessing refused");
    component_->activateBus(kAudio, kInput, 0, true);
    component_->activateBus(kAudio, kOutput, 0, true);
    if (component_->setActive(true) != kResultOk) return fail("setActive refused");
    // The result is not checked, as the SDK's own AudioEffect base answers kNotImplemented here.
    processor_->setProcessing(true);
    setup_ = setup;
    running_ = true;
    return true;
}

void Plugin::stop() {
    // Makes repeated calls harmless; start and the destructor both rely on it. The steps below
    // undo those of start in reverse order.
    if (!running_) return;
    processor_->setProcessing(false);
    component_->setActive(false);
    running_ = false;
}

template <class Sample>
tresult Plugin::processBlock(const Sample* const* inputs, Sample* const* outputs, int frames, int32 size) {
    AudioBusBuffers inBus{};
    AudioBusBuffers outBus{};
    inBus.numChannels = setup_.inChannels;
    outBus.numChannels = setup_.outChannels;
    inBus.silenceFlags = inputSilenceFlags_;
    // All bits are set beforehand, so a plug-in that never touches the field can be told from one
    // that clears it.
    outBus.silenceFlags = ~uint64(0);
    if constexpr (sizeof(Sample) == 8) {
        // The SDK's bus structure has no const variant, hence the cast for the inputs. The sample
        // type picks the pointer member, and the callers pass the matching size constant.
        inBus.channelBuffers64 = const_cast<Sample**>(inputs);
        outBus.channelBuffers64 = const_cast<Sample**>(outputs);
    } else {
        inBus.channelBuffers32 = const_cast<Sample**>(inputs);
        outBus.channelBuffers32 = const_cast<Sample**>(outputs);
    }
    ProcessData data;
    // A mode set for one block takes precedence; -1 stands for none.
    data.processMode = nextMode_ >= 0 ? nextMode_ : setup_.processMode;
    data.symbolicSampleSize = size;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = &changes_;
    // Cleared before the call and not after it, so the plug-in's reports stay readable through
    // outputChanges() until the next block.
    outChanges_.clear();
    data.outputParameterChanges = &outChanges_;
    const tresult result = processor_->process(data);
    outputSilenceFlags_ = outBus.silenceFlags;
    // Queued changes and the one-block mode are used up whatever the plug-in returned, so a failed
    // block does not repeat them.
    changes_.clear();
    nextMode_ = -1;
    return result;
}

tresult Plugin::process32(const float* const* inputs, float* const* outputs, int frames) {
    return processBlock(inputs, outputs, frames, kSample32);
}
tresult Plugin::process64(const double* const* inputs, double* const* outputs, int frames) {
    return processBlock(inputs, outputs, frames, kSample64);
}

std::vector<uint8_t> Plugin::getState() {
    auto* stream = new MemoryStream;
    std::vector<uint8_t> bytes;
    // The bytes are copied before the stream is released; a refusal yields an empty vector.
    if (component_->getState(stream) == kResultOk) bytes = stream->bytes();
    stream->release();
    return bytes;
}

bool Plugin::setState(const std::vector<uint8_t>& bytes) {
    auto* stream = new MemoryStream(bytes);
    bool ok = component_->setState(stream) == kResultOk;
    // The component has moved the read position, and the controller must see the same bytes from
    // the start.
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    // The call stands left of the && so that the controller gets the state even when the component
    // refused it.
    ok = controller_->setComponentState(stream) == kResultOk && ok;
    stream->release();
    return ok;
}

bool Plugin::setChannelContext(const std::string& name, int64 index, uint32 colour) {
    void* obj = nullptr;
    if (component_->queryInterface(ChannelContext::IInfoListener::iid, &obj) != kResultOk || !obj) return false;
    auto* listener = static_cast<ChannelContext::IInfoListener*>(obj);
    auto* list = new AttributeList;
    const std::u16string text = toUtf16(name);
    std::vector<TChar> units(text.begin(), text.end());
    // setString reads up to a terminator, which the copied units lack. The length attribute below
    // leaves it out and counts UTF-16 units, not the bytes of name.
    units.push_back(0);
    list->setString(ChannelContext::kChannelNameKey, units.data());
    list->setInt(ChannelContext::kChannelNameLengthKey, static_cast<int64>(text.size()));
    list->setInt(ChannelContext::kChannelIndexKey, index);
    list->setInt(ChannelContext::kChannelColorKey, colour);
    const bool ok = listener->setChannelContextInfos(list) == kResultTrue;
    // Drops the host's own reference; a plug-in that wants the list beyond the call must have
    // taken one itself.
    list->release();
    listener->release();
    return ok;
}

}  // namespace sorvo::host
