#pragma once
// A small VST3 host for tests and tools: loads a bundle with dlopen, creates instances through the
// module's factory and drives them through the VST3 interfaces only. Processing helpers allocate
// nothing, so a test can watch the plug-in's whole process() call.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace sorvo::host {

// The module file inside a bundle folder: <bundle>/Contents/x86_64-linux/<name>.so.
std::string moduleFileOf(const std::string& bundlePath);

// The bundle folder named bundleName in the first folder of VST3_PATH (colon-separated) that holds
// one, the way Linux hosts take extra plug-in folders; empty when none does or VST3_PATH is unset.
std::string findInVst3Path(const std::string& bundleName);

// Reference-counting base for the host's own objects (created with one reference).
class RefCounted {
public:
    virtual ~RefCounted() = default;
    Steinberg::uint32 addRefImpl() { return refs_.fetch_add(1) + 1; }
    Steinberg::uint32 releaseImpl() {
        const Steinberg::uint32 left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<Steinberg::uint32> refs_{1};
};

class Module {
public:
    // Opens the bundle, calls ModuleEntry and GetPluginFactory. Null with a message on failure.
    static std::unique_ptr<Module> load(const std::string& bundlePath, std::string& error);
    ~Module();  // releases the factory, calls ModuleExit and closes the library
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    Steinberg::IPluginFactory* factory() const { return factory_; }
    void* symbol(const char* name) const;
    // The first class of category "Audio Module Class".
    bool audioClass(Steinberg::TUID classId) const;

private:
    Module() = default;
    void* handle_ = nullptr;
    Steinberg::IPluginFactory* factory_ = nullptr;
};

// A small run loop of the host's user-interface thread, like a desktop host's main loop: file-descriptor
// handlers and timers, dispatched by poll() from whichever thread pumps it (one at a time). Registering
// and unregistering are allowed from any thread and from inside a callback; a handler unregistered on
// another thread may still get one call that had already begun.
class RunLoop : public Steinberg::Linux::IRunLoop, public RefCounted {
public:
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addRefImpl(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseImpl(); }

    // Waits up to `wait` for a readable descriptor or a due timer and runs their callbacks. Returns how many
    // callbacks ran.
    int runOnce(std::chrono::milliseconds wait);
    // Pumps until done() is true (checked between rounds) or the limit passes; returns done().
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Pumps for the given time.
    void runFor(std::chrono::milliseconds time);
    // The thread that last pumped the loop.
    std::thread::id thread() const { return thread_.load(); }
    size_t timerCount() const;
    size_t handlerCount() const;

private:
    struct Fd {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point next;
    };
    mutable std::mutex mutex_;
    std::vector<Fd> fds_;
    std::vector<Timer> timers_;
    std::atomic<std::thread::id> thread_{};
};

class HostApplication : public Steinberg::Vst::IHostApplication, public RefCounted {
public:
    // With a run loop the context answers Linux::IRunLoop (as some hosts do); without, it does not.
    explicit HostApplication(RunLoop* loop = nullptr);
    ~HostApplication() override;
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addRefImpl(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseImpl(); }

private:
    RunLoop* loop_ = nullptr;
};

// Gives the factory a host context through IPluginFactory3::setHostContext; false when the factory is
// not an IPluginFactory3.
bool setFactoryHostContext(Steinberg::IPluginFactory* factory, Steinberg::FUnknown* context);

// Records the plug-in's edits; thread-safe (the plug-in calls it from its idle thread).
class ComponentHandler : public Steinberg::Vst::IComponentHandler, public RefCounted {
public:
    struct Edit {
        enum Kind { kBegin, kPerform, kEnd } kind;
        Steinberg::Vst::ParamID id;
        double value;
    };
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addRefImpl(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseImpl(); }

    std::vector<Edit> edits() const;
    // The thread of every call, edits and restartComponent alike.
    std::vector<std::thread::id> threads() const;
    int restarts() const { return restarts_.load(); }
    void clear();
    // The thread each call came from must never be the audio thread; tests compare against it.
    bool calledFrom(std::thread::id id) const;

private:
    mutable std::mutex mutex_;
    std::vector<Edit> edits_;
    std::vector<std::thread::id> threads_;
    std::vector<std::thread::id> restartThreads_;
    std::atomic<int> restarts_{0};
};

// Fixed-capacity parameter changes for one block; adding never allocates.
class ParameterChanges : public Steinberg::Vst::IParameterChanges {
public:
    static constexpr int kMaxQueues = 32;
    static constexpr int kMaxPoints = 16;

    class Queue : public Steinberg::Vst::IParamValueQueue {
    public:
        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return count; }
        Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset,
                                               Steinberg::Vst::ParamValue& value) override;
        Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 offset, Steinberg::Vst::ParamValue value,
                                               Steinberg::int32& index) override;
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::Vst::ParamID id = 0;
        Steinberg::int32 count = 0;
        std::array<Steinberg::int32, kMaxPoints> offsets{};
        std::array<double, kMaxPoints> values{};
    };

    Steinberg::int32 PLUGIN_API getParameterCount() override { return count_; }
    // The last point of the parameter's queue; false when it has none.
    bool last(Steinberg::Vst::ParamID id, double& value) const;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Adds one point (offset within the block); false when full.
    bool add(Steinberg::Vst::ParamID id, double normalized, int offset = 0);
    void clear() { count_ = 0; }

private:
    std::array<Queue, kMaxQueues> queues_{};
    Steinberg::int32 count_ = 0;
};

class MemoryStream : public Steinberg::IBStream, public RefCounted {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numRead) override;
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numWritten) override;
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addRefImpl(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseImpl(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

// Attribute list for the channel context.
class AttributeList : public Steinberg::Vst::IAttributeList, public RefCounted {
public:
    Steinberg::tresult PLUGIN_API setInt(AttrID id, Steinberg::int64 value) override;
    Steinberg::tresult PLUGIN_API getInt(AttrID id, Steinberg::int64& value) override;
    Steinberg::tresult PLUGIN_API setFloat(AttrID id, double value) override;
    Steinberg::tresult PLUGIN_API getFloat(AttrID id, double& value) override;
    Steinberg::tresult PLUGIN_API setString(AttrID id, const Steinberg::Vst::TChar* string) override;
    Steinberg::tresult PLUGIN_API getString(AttrID id, Steinberg::Vst::TChar* string,
                                            Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult PLUGIN_API setBinary(AttrID id, const void* data, Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult PLUGIN_API getBinary(AttrID id, const void*& data, Steinberg::uint32& sizeInBytes) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addRefImpl(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseImpl(); }

private:
    struct Entry {
        std::string id;
        Steinberg::int64 i = 0;
        double f = 0.0;
        std::u16string s;
        int kind = 0;  // 1 int, 2 float, 3 string
    };
    Entry* find(AttrID id);
    std::vector<Entry> entries_;
};

// UTF-16 <-> UTF-8 for the VST3 string fields.
std::string toUtf8(const Steinberg::Vst::TChar* text, int maxUnits = 128);
std::u16string toUtf16(const std::string& text);

// The first class of category "Audio Module Class".
bool findAudioClass(Steinberg::IPluginFactory* factory, Steinberg::TUID classId);

// One plug-in instance with its component, processor and controller.
class Plugin {
public:
    struct Setup {
        double sampleRate = 48000.0;
        int maxBlock = 512;
        Steinberg::int32 sampleSize = Steinberg::Vst::kSample32;
        Steinberg::int32 processMode = Steinberg::Vst::kRealtime;
        int inChannels = 2;
        int outChannels = 2;
    };

    // Creates and initialises an instance of the factory's audio class. Null with a message on failure.
    // contextLoop: a run loop for the host context to answer (none: the context has no run loop).
    static std::unique_ptr<Plugin> create(Steinberg::IPluginFactory* factory, std::string& error,
                                          RunLoop* contextLoop = nullptr);
    static std::unique_ptr<Plugin> create(const Module& module, std::string& error) {
        return create(module.factory(), error);
    }
    ~Plugin();  // stops processing, deactivates, terminates and releases every interface
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // setBusArrangements, setupProcessing, setActive(true), setProcessing(true). False when any refuses.
    bool start(const Setup& setup, std::string* error = nullptr);
    void stop();  // setProcessing(false), setActive(false)
    bool running() const { return running_; }
    const Setup& setup() const { return setup_; }

    // Queues a parameter change for the next process call.
    bool queueParam(Steinberg::Vst::ParamID id, double normalized, int offset = 0) {
        return changes_.add(id, normalized, offset);
    }
    // The next block's process mode (kRealtime, kPrefetch, kOffline); resets to the set-up's after the block.
    void setNextProcessMode(Steinberg::int32 mode) { nextMode_ = mode; }

    // One block through IAudioProcessor::process; the input pointer array may be null (no input bus
    // buffers). Allocates nothing. Returns the plug-in's result.
    Steinberg::tresult process32(const float* const* inputs, float* const* outputs, int frames);
    Steinberg::tresult process64(const double* const* inputs, double* const* outputs, int frames);
    // Silence flags handed in with the input bus of the following blocks, and those the plug-in set on the
    // output bus in the last block (the host fills that field with ones before each call).
    void setInputSilenceFlags(Steinberg::uint64 flags) { inputSilenceFlags_ = flags; }
    Steinberg::uint64 outputSilenceFlags() const { return outputSilenceFlags_; }

    std::vector<uint8_t> getState();
    bool setState(const std::vector<uint8_t>& bytes);

    double normalized(Steinberg::Vst::ParamID id) { return controller_->getParamNormalized(id); }
    double plain(Steinberg::Vst::ParamID id) { return controller_->normalizedParamToPlain(id, normalized(id)); }
    double toNormalized(Steinberg::Vst::ParamID id, double plainValue) {
        return controller_->plainParamToNormalized(id, plainValue);
    }
    bool setChannelContext(const std::string& name, Steinberg::int64 index, Steinberg::uint32 colour);

    Steinberg::Vst::IComponent* component() const { return component_; }
    Steinberg::Vst::IAudioProcessor* processor() const { return processor_; }
    Steinberg::Vst::IEditController* controller() const { return controller_; }
    ComponentHandler& handler() { return *handler_; }
    // What the plug-in reported in the last block's outputParameterChanges.
    const ParameterChanges& outputChanges() const { return outChanges_; }
    HostApplication& hostApplication() { return *hostApp_; }

private:
    Plugin() = default;
    template <class Sample>
    Steinberg::tresult processBlock(const Sample* const* inputs, Sample* const* outputs, int frames,
                                    Steinberg::int32 size);

    HostApplication* hostApp_ = nullptr;
    ComponentHandler* handler_ = nullptr;
    Steinberg::Vst::IComponent* component_ = nullptr;
    Steinberg::Vst::IAudioProcessor* processor_ = nullptr;
    Steinberg::Vst::IEditController* controller_ = nullptr;
    bool separateController_ = false;
    bool running_ = false;
    Setup setup_;
    ParameterChanges changes_;
    ParameterChanges outChanges_;
    Steinberg::int32 nextMode_ = -1;
    Steinberg::uint64 inputSilenceFlags_ = 0;
    Steinberg::uint64 outputSilenceFlags_ = 0;
};

// Conformance checks modelled on what the SDK's validator looks at: factory and class info,
// interface queries, buses and arrangements, parameter info and normalised round-trips, state
// round-trip, process with 0 frames, silence and several block sizes in both sample sizes, the
// order of setActive and setProcessing, latency and the process-context requirements.
struct ConformanceResult {
    std::vector<std::string> passed;
    std::vector<std::string> failed;
    bool ok() const { return failed.empty(); }
};
ConformanceResult checkConformance(const Module& module);

}  // namespace sorvo::host
