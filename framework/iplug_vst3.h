#pragma once
// The plug-in base: one object that is the VST3 component, audio processor and edit controller.
// Derived plug-ins override ProcessBlock, OnReset, OnIdle, OnParamChange and the state virtuals.
//
// Threads: process() runs on the host's audio thread and never allocates, locks or calls into the
// host's component handler; the set-up calls (setupProcessing, setActive, setState, ...) run on the
// host's thread; OnIdle runs every 20 ms on the idle timer, never two at once, on the host's
// user-interface thread: the attached view's run loop, else the host context's run loop, else (a host
// without either) the framework's one shared idle thread. From that thread no call reaches the host's
// component handler: parameter values sent from it go to the host with the next block's
// outputParameterChanges. setState never runs a restore while a tick runs.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/ibyte_chunk.h"
#include "framework/idle_timer.h"
#include "framework/iparam.h"
#include "framework/message_box.h"
#include "framework/wdl_string.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace iplug {

namespace igraphics {
class IGraphics;
}

enum ERoute { kInput = 0, kOutput = 1 };
enum EParamSource { kReset, kHost, kPresetRecall, kUI, kDelegate, kRecompile, kUnknown };
enum EIPlugPluginType { kEffect = 0, kInstrument = 1, kMIDIEffect = 2 };

// Packs major.minor.patch as major << 16 | minor << 8 | patch.
constexpr int MakeVersion(int major, int minor, int patch) {
    return (major << 16) | (minor << 8) | patch;
}

struct Config {
    int nParams = 0;
    int nPresets = 0;
    const char* channelIOStr = "2-2";
    const char* pluginName = "";
    const char* productName = "";
    const char* mfrName = "";
    int vendorVersion = 0;
    int uniqueID = 0;
    int mfrID = 0;
    int latency = 0;
    bool plugDoesMidiIn = false;
    bool plugDoesMidiOut = false;
    bool plugDoesMPE = false;
    bool plugDoesChunks = false;
    int plugType = kEffect;
    bool plugHasUI = false;
    int plugWidth = 0;
    int plugHeight = 0;
    int plugMinWidth = 0;
    int plugMaxWidth = 0;
    int plugMinHeight = 0;
    int plugMaxHeight = 0;
    bool plugHostResize = false;
    const char* bundleID = "";
    const char* appGroupID = "";
};

// What the host tells about the instance at creation; nothing on this platform.
struct InstanceInfo {};

// The host's channel context: name (UTF-8, empty when none), index and colour (alpha in bits 24..31,
// then red, green, blue; 0 when none was given).
struct ChannelContextInfo {
    std::string name;
    long long index = 0;
    uint32_t colour = 0;
};

// The framework's own host-bypass parameter, beside the plug-in's parameters.
constexpr Steinberg::Vst::ParamID kBypassParamID = 65536;

class IPlugVST3 : public Steinberg::Vst::IComponent,
                  public Steinberg::Vst::IAudioProcessor,
                  public Steinberg::Vst::IEditController,
                  public Steinberg::Vst::IProcessContextRequirements,
                  public Steinberg::Vst::ChannelContext::IInfoListener {
public:
    static constexpr int kMaxChannels = 2;
    static constexpr int kDefaultBlockSize = 1024;

    IPlugVST3(const InstanceInfo& info, const Config& config);
    virtual ~IPlugVST3();
    IPlugVST3(const IPlugVST3&) = delete;
    IPlugVST3& operator=(const IPlugVST3&) = delete;

    // ---- What the plug-in implements ----
    virtual void ProcessBlock(double** inputs, double** outputs, int nFrames) = 0;
    // The host set up processing (rate, largest block) or stopped processing. Never during a block.
    virtual void OnReset() {}
    virtual void OnIdle() {}
    virtual void OnParamChange(int /*paramIdx*/, EParamSource /*source*/, int /*sampleOffset*/) {}
    // Editor-side notice of a parameter change; nothing here until an editor exists.
    virtual void OnParamChangeUI(int /*paramIdx*/, EParamSource /*source*/) {}
    // Calls OnParamChange(i, source, -1) and OnParamChangeUI(i, source) for every parameter in index order.
    virtual void OnParamReset(EParamSource source);
    // After the host restored a state: every parameter is resent to the editor.
    virtual void OnRestoreState();
    // The plug-in's state; by default the parameter values (SerializeParams / UnserializeParams).
    virtual bool SerializeState(IByteChunk& chunk) const { return SerializeParams(chunk); }
    virtual int UnserializeState(const IByteChunk& chunk, int startPos) { return UnserializeParams(chunk, startPos); }

    // ---- Framework services ----
    IParam* GetParam(int paramIdx) {
        return validParam(paramIdx) ? params_[static_cast<size_t>(paramIdx)].get() : nullptr;
    }
    const IParam* GetParam(int paramIdx) const {
        return validParam(paramIdx) ? params_[static_cast<size_t>(paramIdx)].get() : nullptr;
    }
    int NParams() const { return static_cast<int>(params_.size()); }
    const Config& GetConfig() const { return config_; }
    double GetSampleRate() const { return sampleRate_; }
    int GetBlockSize() const { return blockSize_; }
    // Channels of the block being processed (audio thread, inside ProcessBlock).
    int NInChansConnected() const { return inChansConnected_; }
    int NOutChansConnected() const { return outChansConnected_; }
    int MaxNChannels(ERoute direction) const;
    int GetLatency() const { return config_.latency; }
    bool GetBypassed() const { return hostBypass_.load(std::memory_order_relaxed); }
    bool IsProcessing() const { return processing_.load(std::memory_order_relaxed); }

    // Writes one double per parameter, in index order.
    bool SerializeParams(IByteChunk& chunk) const;
    // Reads one double per parameter from startPos until the data runs out, sets each, then
    // OnParamReset(kPresetRecall). Returns the position after the last double read, -1 when none was.
    int UnserializeParams(const IByteChunk& chunk, int startPos);

    // ---- Editor delegate (user-interface side) ----
    // Set a parameter from the UI and tell the host, bracketed by Begin/End like a user gesture.
    void BeginInformHostOfParamChangeFromUI(int paramIdx);
    void SendParameterValueFromUI(int paramIdx, double normalizedValue);
    void EndInformHostOfParamChangeFromUI(int paramIdx);
    void BeginInformHostOfParamChange(int paramIdx) { BeginInformHostOfParamChangeFromUI(paramIdx); }
    void EndInformHostOfParamChange(int paramIdx) { EndInformHostOfParamChangeFromUI(paramIdx); }
    // To the open editor's controls (UI thread); nothing while no editor is open. A parameter value reaches
    // every control bound to it, a control value and a message the control with the tag.
    virtual void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized);
    virtual void SendControlValueFromDelegate(int ctrlTag, double normalizedValue);
    virtual void SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* data);

    // The editor factory and layout function (installed by the plug-in's constructor). The view calls
    // OpenEditor once it has a window (and a current GL context): GetUI() answers the new graphics from then
    // on, the layout function runs on it. CloseEditor unpublishes it, removes every control and deletes it.
    // UI thread only.
    using MakeGraphicsFunc = std::function<igraphics::IGraphics*()>;
    using LayoutFunc = std::function<void(igraphics::IGraphics*)>;
    void SetMakeGraphicsFunc(MakeGraphicsFunc func) { makeGraphicsFunc_ = std::move(func); }
    void SetLayoutFunc(LayoutFunc func) { layoutFunc_ = std::move(func); }
    const MakeGraphicsFunc& GetMakeGraphicsFunc() const { return makeGraphicsFunc_; }
    const LayoutFunc& GetLayoutFunc() const { return layoutFunc_; }
    bool HasUI() const { return static_cast<bool>(makeGraphicsFunc_); }
    // New graphics from the factory (not yet laid out or published); none without a factory.
    igraphics::IGraphics* CreateGraphics();
    // Runs the layout function on graphics and publishes it as the open editor.
    void OpenEditor(igraphics::IGraphics* graphics);
    // Unpublishes and deletes the open editor's graphics.
    void CloseEditor();

    // A message box through the installed handler (the editor's, or a test's); kNoResult without one.
    EMsgBoxResult ShowMessageBox(const char* text, const char* caption, EMsgBoxType type);
    void SetMessageBoxHandler(IMessageBoxHandler* handler) { messageBoxHandler_.store(handler); }
    IMessageBoxHandler* GetMessageBoxHandler() const { return messageBoxHandler_.load(); }

    // Editor size in window pixels, kept whether or not an editor is open.
    int GetEditorWidth() const { return editorWidth_.load(std::memory_order_relaxed); }
    int GetEditorHeight() const { return editorHeight_.load(std::memory_order_relaxed); }
    void SetEditorSize(int width, int height) {
        editorWidth_.store(width, std::memory_order_relaxed);
        editorHeight_.store(height, std::memory_order_relaxed);
    }

    // The open editor, none while it is closed. The editor sets it when it opens and clears it when it closes.
    // The framework's shared idle thread never sees it: the editor belongs to the host's UI thread.
    igraphics::IGraphics* GetUI() const {
        return IdleTimer::onFrameworkThread() ? nullptr : ui_.load(std::memory_order_acquire);
    }
    void SetUI(igraphics::IGraphics* ui) { ui_.store(ui, std::memory_order_release); }
    // The host proposes a window size in pixels: adjust it; true when it needed no change.
    virtual bool ConstrainEditorResize(int& /*width*/, int& /*height*/) const { return true; }
    // The host's window was resized to width x height pixels.
    virtual void OnParentWindowResize(int /*width*/, int /*height*/) {}

    ChannelContextInfo GetChannelContext() const;
    Steinberg::FUnknown* GetHostContext() const { return hostContext_; }

    // The idle timer starts once the object is fully constructed (the factory does it) and stops
    // before the derived object is destroyed (the last release does it).
    void StartIdleTimer() { idleTimer_.start(); }
    void StopIdleTimer() { idleTimer_.stop(); }
    // A view moves the ticks onto the host's run loop while it is attached (GetIdleTimer().attachRunLoop
    // with the IRunLoop its IPlugFrame answers) and hands them back on removal (detachRunLoop).
    IdleTimer& GetIdleTimer() { return idleTimer_; }
    // True where a call into the host's component handler is allowed: neither the audio thread nor the
    // framework's shared idle thread.
    static bool MayCallHost();

    // ---- FUnknown ----
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // ---- IPluginBase ----
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    // ---- IComponent ----
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                                 Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index, Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    // ---- IAudioProcessor ----
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    // Applies the host's parameter changes, then runs ProcessBlock on double buffers.
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // ---- IProcessContextRequirements ----
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override { return 0; }

    // ---- IEditController ----
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue plainValue) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // ---- IInfoListener ----
    Steinberg::tresult PLUGIN_API setChannelContextInfos(Steinberg::Vst::IAttributeList* list) override;

protected:
    // The editor view: the X11 embedded view (framework/vst3_view.h) when the plug-in has an editor
    // factory, else none.
    virtual Steinberg::IPlugView* CreateEditorView();

private:
    bool validParam(int paramIdx) const { return paramIdx >= 0 && paramIdx < NParams(); }
    void applyParameterChanges(Steinberg::Vst::IParameterChanges* changes);
    void processWithoutOutputs(int frames);
    void allocateBuffers(int frames);
    // Takes a counted reference to the component handler; null from the audio thread.
    Steinberg::Vst::IComponentHandler* acquireHandler();
    template <class Sample>
    void bypassBlock(Sample** in, Sample** out, int nIn, int nOut, int frames);

    std::atomic<Steinberg::uint32> refCount_{1};
    Config config_;
    std::vector<std::unique_ptr<IParam>> params_;
    int maxInChannels_ = 2;
    int maxOutChannels_ = 2;

    // Set-up state (host thread while not processing).
    int initializeCount_ = 0;
    Steinberg::FUnknown* hostContext_ = nullptr;
    double sampleRate_ = 0.0;
    int blockSize_ = 0;
    Steinberg::int32 sampleSize_ = Steinberg::Vst::kSample32;
    Steinberg::Vst::SpeakerArrangement inArrangement_ = Steinberg::Vst::SpeakerArr::kStereo;
    Steinberg::Vst::SpeakerArrangement outArrangement_ = Steinberg::Vst::SpeakerArr::kStereo;
    bool active_ = false;
    std::atomic<bool> processing_{false};
    std::atomic<bool> hostBypass_{false};

    // Double buffers for 32-bit hosts, sized by setupProcessing.
    int bufferFrames_ = 0;
    std::vector<double> inBuffer_, outBuffer_;
    double* inPtrs_[kMaxChannels] = {};
    double* outPtrs_[kMaxChannels] = {};
    int inChansConnected_ = 0;
    int outChansConnected_ = 0;

    std::mutex handlerMutex_;  // never taken on the audio thread
    Steinberg::Vst::IComponentHandler* componentHandler_ = nullptr;

    mutable std::mutex contextMutex_;
    ChannelContextInfo channelContext_;

    std::atomic<IMessageBoxHandler*> messageBoxHandler_{nullptr};
    std::atomic<int> editorWidth_{0}, editorHeight_{0};
    std::atomic<igraphics::IGraphics*> ui_{nullptr};
    MakeGraphicsFunc makeGraphicsFunc_;
    LayoutFunc layoutFunc_;

    // Values sent to the host from the framework's idle thread, written into the next block's
    // outputParameterChanges by the audio thread (lock-free: one flag and one value per parameter).
    std::unique_ptr<std::atomic<bool>[]> outPending_;
    std::unique_ptr<std::atomic<double>[]> outValues_;
    void queueOutputParameter(int paramIdx, double normalizedValue);
    void writeOutputParameters(Steinberg::Vst::IParameterChanges* changes);

    IdleTimer idleTimer_;
};

}  // namespace iplug
