/*
 * Presents a plug-in to a VST3 host as one reference-counted object that is component, audio
 * processor and edit controller together. Host changes arrive through the input queues of
 * process() or through setParamNormalized, and both write the same IParam objects. Editor changes
 * go to the host's component handler, or, when made on the framework's idle thread, into pending
 * slots that the next process() call writes out. Bypass is one extra parameter, listed after the
 * plug-in's own and saved behind its state. The conversion buffers are sized in the constructor
 * and in setupProcessing, so process() works in pieces that fit them.
 */
#include "framework/iplug_vst3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/text_utf.h"
#include "framework/vst3_factory.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace iplug {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {
// One flag per thread, raised only while that thread is inside process(). MayCallHost reads it, so
// plug-in code reached from a block cannot call the component handler.
thread_local bool tOnAudioThread = false;

// The destructor lowers the flag on each return path of process(). It sets false instead of
// restoring an earlier value, so scopes must not be nested on one thread.
struct AudioThreadScope {
    AudioThreadScope() { tOnAudioThread = true; }
    ~AudioThreadScope() { tOnAudioThread = false; }
};

int channelsOf(SpeakerArrangement arrangement) {
    return SpeakerArr::getChannelCount(arrangement);
}

bool supportedArrangement(SpeakerArrangement in, SpeakerArrangement out) {
    const bool inOk = in == SpeakerArr::kMono || in == SpeakerArr::kStereo;
    const bool outOk = out == SpeakerArr::kMono || out == SpeakerArr::kStereo;
    // One in and one out, two in and two out, or a mono input feeding both outputs.
    return inOk && outOk && channelsOf(in) <= channelsOf(out);
}

// 128 is the capacity of String128 in UTF-16 units, not bytes.
void copyString(const char* text, String128 out) {
    Utf8ToUtf16(text, reinterpret_cast<char16_t*>(out), 128);
}
}  // namespace

IPlugVST3::IPlugVST3(const InstanceInfo&, const Config& config) : config_(config), idleTimer_([this] { OnIdle(); }) {
    params_.reserve(static_cast<size_t>(std::max(0, config.nParams)));
    for (int i = 0; i < config.nParams; ++i) params_.push_back(std::make_unique<IParam>());
    const size_t n = static_cast<size_t>(std::max(0, config.nParams));
    // Two parallel arrays indexed by parameter: a flag and the value waiting for the host. They
    // keep their size for the object's life, so the threads using them need no lock.
    outPending_ = std::make_unique<std::atomic<bool>[]>(n);
    outValues_ = std::make_unique<std::atomic<double>[]>(n);
    for (size_t i = 0; i < n; ++i) {
        outPending_[i].store(false, std::memory_order_relaxed);
        outValues_[i].store(0.0, std::memory_order_relaxed);
    }
    // "1-1 2-2": the largest input and output counts of the listed layouts.
    maxInChannels_ = maxOutChannels_ = 0;
    const char* p = config.channelIOStr ? config.channelIOStr : "";
    // Reads one "in-out" pair per pass. "1-1 2-2" gives 1 and 1, skips the space, then raises both
    // maxima to 2. The first malformed pair ends the loop and the pairs before it still count.
    while (*p) {
        char* end = nullptr;
        const long in = std::strtol(p, &end, 10);
        if (end == p || *end != '-') break;
        p = end + 1;
        const long out = std::strtol(p, &end, 10);
        if (end == p) break;
        maxInChannels_ = std::max(maxInChannels_, static_cast<int>(in));
        maxOutChannels_ = std::max(maxOutChannels_, static_cast<int>(out));
        p = end;
        while (*p == ' ') ++p;
    }
    // An empty or unreadable layout string leaves both maxima at 0, which becomes 1 here.
    maxInChannels_ = std::clamp(maxInChannels_, 1, kMaxChannels);
    maxOutChannels_ = std::clamp(maxOutChannels_, 1, kMaxChannels);
    editorWidth_ = config.plugWidth;
    editorHeight_ = config.plugHeight;
    // Gives inPtrs_ and outPtrs_ valid targets, and the piece loops a non-zero step, before the
    // host calls setupProcessing.
    allocateBuffers(kDefaultBlockSize);
}

IPlugVST3::~IPlugVST3() {
    // Ticks call OnIdle on this object, so they stop before anything is released. On the usual
    // path release() has already stopped the timer once.
    idleTimer_.stop();
    if (componentHandler_) componentHandler_->release();
    if (hostContext_) hostContext_->release();
}

int IPlugVST3::MaxNChannels(ERoute direction) const {
    return direction == kInput ? maxInChannels_ : maxOutChannels_;
}

// The offset -1 marks a change that belongs to no sample position in a block;
// applyParameterChanges passes a real offset instead.
void IPlugVST3::OnParamReset(EParamSource source) {
    for (int i = 0; i < NParams(); ++i) {
        OnParamChange(i, source, -1);
        OnParamChangeUI(i, source);
    }
}

void IPlugVST3::OnRestoreState() {
    for (int i = 0; i < NParams(); ++i) SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
}

// Values are written by position, with no names or count. Reordering or inserting parameters
// therefore changes which one a saved value lands on.
bool IPlugVST3::SerializeParams(IByteChunk& chunk) const {
    for (const auto& param : params_) {
        const double value = param->Value();
        if (chunk.Put(&value) <= 0) return false;
    }
    return true;
}

// Returns the position after the last value read, where the caller goes on reading. If the chunk
// runs out early, the remaining parameters keep their current values: with two values for three
// parameters, the third is untouched.
int IPlugVST3::UnserializeParams(const IByteChunk& chunk, int startPos) {
    int pos = startPos;
    int read = 0;
    for (auto& param : params_) {
        double value = 0.0;
        const int next = chunk.Get(&value, pos);
        if (next < 0) break;
        param->Set(value);
        pos = next;
        ++read;
    }
    OnParamReset(kPresetRecall);
    // The condition groups as (read > 0 || params_.empty()) ? pos : -1. Reading nothing is a
    // failure only if there was something to read.
    return read > 0 || params_.empty() ? pos : -1;
}

// ---- editor delegate ----

bool IPlugVST3::MayCallHost() {
    return !tOnAudioThread && !IdleTimer::onFrameworkThread();
}

IComponentHandler* IPlugVST3::acquireHandler() {
    // Never from the audio thread, and never from the framework's idle thread: only the host's own threads.
    if (!MayCallHost()) return nullptr;
    // The reference is taken under the lock, so setComponentHandler on another thread cannot drop
    // the last one between reading the pointer and using it. The caller must release a non-null
    // result.
    std::lock_guard lock(handlerMutex_);
    if (componentHandler_) componentHandler_->addRef();
    return componentHandler_;
}

// Opens an edit gesture; SendParameterValueFromUI supplies its values and
// EndInformHostOfParamChangeFromUI closes it. On the idle thread acquireHandler returns null, so
// both brackets do nothing and the value travels through the output queue alone.
void IPlugVST3::BeginInformHostOfParamChangeFromUI(int paramIdx) {
    if (!validParam(paramIdx)) return;
    if (IComponentHandler* handler = acquireHandler()) {
        handler->beginEdit(static_cast<ParamID>(paramIdx));
        handler->release();
    }
}

void IPlugVST3::SendParameterValueFromUI(int paramIdx, double normalizedValue) {
    if (!validParam(paramIdx)) return;
    IParam* param = GetParam(paramIdx);
    // Stored first and read back for the host, so the host gets the constrained value. On a linear
    // parameter from 0 to 4 in steps of 1, 0.3 means 1.2, snaps to 1 and is reported as 0.25.
    param->SetNormalized(normalizedValue);
    OnParamChange(paramIdx, kUI, -1);
    if (IdleTimer::onFrameworkThread()) {
        queueOutputParameter(paramIdx, param->GetNormalized());  // reaches the host with the next block
        return;
    }
    if (IComponentHandler* handler = acquireHandler()) {
        handler->performEdit(static_cast<ParamID>(paramIdx), param->GetNormalized());
        handler->release();
    }
}

void IPlugVST3::EndInformHostOfParamChangeFromUI(int paramIdx) {
    if (!validParam(paramIdx)) return;
    if (IComponentHandler* handler = acquireHandler()) {
        handler->endEdit(static_cast<ParamID>(paramIdx));
        handler->release();
    }
}

// The value goes in before the flag, and the flag is stored with release, so whoever sees the flag
// also sees that value. Several changes before the next block collapse into the latest one.
void IPlugVST3::queueOutputParameter(int paramIdx, double normalizedValue) {
    const auto i = static_cast<size_t>(paramIdx);
    outValues_[i].store(normalizedValue, std::memory_order_relaxed);
    outPending_[i].store(true, std::memory_order_release);
}

void IPlugVST3::writeOutputParameters(IParameterChanges* changes) {
    if (!changes) return;  // kept for a later block that has somewhere to put them
    for (int i = 0; i < NParams(); ++i) {
        const auto k = static_cast<size_t>(i);
        if (!outPending_[k].load(std::memory_order_acquire)) continue;
        int32 index = 0;
        IParamValueQueue* queue = changes->addParameterData(static_cast<ParamID>(i), index);
        // The flag is still set at this point, so a value the host had no queue for is tried again
        // in the next block.
        if (!queue) continue;
        outPending_[k].store(false, std::memory_order_relaxed);
        // A value stored after the flag was cleared sets the flag again and goes with the next block.
        const double value = outValues_[k].load(std::memory_order_acquire);
        int32 point = 0;
        // Offset 0 puts the change at the start of the block, since the moment of the edit was not
        // recorded.
        queue->addPoint(0, value, point);
    }
}

EMsgBoxResult IPlugVST3::ShowMessageBox(const char* text, const char* caption, EMsgBoxType type) {
    IMessageBoxHandler* handler = messageBoxHandler_.load();
    // Without a handler the answer is kNoResult, which callers must accept. Null texts are
    // replaced by empty ones before the call.
    return handler ? handler->ShowMessageBox(text ? text : "", caption ? caption : "", type) : EMsgBoxResult::kNoResult;
}

ChannelContextInfo IPlugVST3::GetChannelContext() const {
    // Returns a copy made under the lock, so the caller holds nothing that setChannelContextInfos
    // could replace meanwhile.
    std::lock_guard lock(contextMutex_);
    return channelContext_;
}

// ---- FUnknown ----

tresult PLUGIN_API IPlugVST3::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    // Each interface is a separate base with its own address inside the object, so the cast has to
    // name the interface asked for before the pointer becomes void*. FUnknown is reached through
    // several bases; going through IComponent every time gives one stable address, which hosts may
    // compare to identify the object.
    void* found = nullptr;
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginBase::iid) ||
        FUnknownPrivate::iidEqual(iid, IComponent::iid))
        found = static_cast<IComponent*>(this);
    else if (FUnknownPrivate::iidEqual(iid, IAudioProcessor::iid))
        found = static_cast<IAudioProcessor*>(this);
    else if (FUnknownPrivate::iidEqual(iid, IEditController::iid))
        found = static_cast<IEditController*>(this);
    else if (FUnknownPrivate::iidEqual(iid, IProcessContextRequirements::iid))
        found = static_cast<IProcessContextRequirements*>(this);
    else if (FUnknownPrivate::iidEqual(iid, ChannelContext::IInfoListener::iid))
        found = static_cast<ChannelContext::IInfoListener*>(this);
    if (!found) {
        *obj = nullptr;
        return kNoInterface;
    }
    // The caller receives its own reference and must release it.
    addRef();
    *obj = found;
    return kResultOk;
}

uint32 PLUGIN_API IPlugVST3::addRef() {
    return refCount_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 PLUGIN_API IPlugVST3::release() {
    // Acquire-release order makes the writes of threads that released earlier visible to the
    // thread that deletes the object.
    const uint32 left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        idleTimer_.stop();  // before the derived object goes away
        delete this;
    }
    // left is a local copy, so it can still be returned after the object is gone.
    return left;
}

// ---- IPluginBase ----

tresult PLUGIN_API IPlugVST3::initialize(FUnknown* context) {
    // The host may initialise the component and the controller, which are this one object.
    if (initializeCount_++ > 0) return kResultOk;
    // Only the first call gets this far, so the first context is the one kept, with a reference
    // that terminate gives back.
    if (context) {
        context->addRef();
        hostContext_ = context;
    }
    // The idle ticks go to the host's run loop: the one of this context, else the factory's host context.
    Linux::IRunLoop* loop = nullptr;
    if (context) {
        void* obj = nullptr;
        if (context->queryInterface(Linux::IRunLoop::iid, &obj) == kResultOk && obj)
            loop = static_cast<Linux::IRunLoop*>(obj);
    }
    // Either source leaves one reference to drop, so the single release below serves both. With no
    // run loop at all, initialisation still succeeds.
    if (!loop) loop = AcquireFactoryRunLoop();
    if (loop) {
        idleTimer_.setHostRunLoop(loop);
        loop->release();
    }
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::terminate() {
    // Mirrors the count in initialize: after two initialize calls the first terminate only lowers
    // it to 1 and the second tears down. A surplus call is ignored, so the count never goes below
    // zero.
    if (initializeCount_ == 0) return kResultOk;
    if (--initializeCount_ > 0) return kResultOk;
    // The handler and run loop are let go before the context, because the run loop may have come
    // from that context.
    setComponentHandler(nullptr);
    idleTimer_.setHostRunLoop(nullptr);
    if (hostContext_) {
        hostContext_->release();
        hostContext_ = nullptr;
    }
    return kResultOk;
}

// ---- IComponent ----

tresult PLUGIN_API IPlugVST3::getControllerClassId(TUID) {
    return kResultFalse;
}  // this object is the controller

tresult PLUGIN_API IPlugVST3::setIoMode(IoMode) {
    return kResultOk;
}

int32 PLUGIN_API IPlugVST3::getBusCount(MediaType type, BusDirection) {
    // One audio bus in each direction; for event buses the answer is 0.
    return type == kAudio ? 1 : 0;
}

tresult PLUGIN_API IPlugVST3::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
    if (type != kAudio || index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
    bus.mediaType = kAudio;
    bus.direction = dir;
    // The count follows the arrangement last accepted by setBusArrangements, not the maximum of
    // the layout list.
    bus.channelCount = channelsOf(dir == kInput ? inArrangement_ : outArrangement_);
    copyString(dir == kInput ? "Input" : "Output", bus.name);
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getRoutingInfo(RoutingInfo&, RoutingInfo&) {
    return kNotImplemented;
}

tresult PLUGIN_API IPlugVST3::activateBus(MediaType type, BusDirection dir, int32 index, TBool) {
    if (type != kAudio || index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
    // The on or off state is not stored: process() goes by the buffers it is actually given.
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setActive(TBool state) {
    // On activation the || below stops early and leaves processing_ alone. On deactivation the
    // exchange clears it and resets only if it was still set, so a host that called
    // setProcessing(false) first does not cause a second reset.
    active_ = state != 0;
    // Activation resets; so does deactivation by a host that never stopped processing on its own.
    if (active_ || processing_.exchange(false)) OnReset();
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getState(IBStream* state) {
    if (!state) return kInvalidArgument;
    IByteChunk chunk;
    if (!SerializeState(chunk)) return kResultFalse;
    // Bypass goes behind the plug-in's own data, and setState looks for it at the position where
    // UnserializeState stops. Both sides must keep this order and the 32-bit size.
    const int32 bypass = GetBypassed() ? 1 : 0;
    chunk.Put(&bypass);
    int32 offset = 0;
    // A stream may take fewer bytes than offered, so the rest is offered again. A successful write
    // of 0 bytes counts as failure; otherwise the loop would never end.
    while (offset < chunk.Size()) {
        int32 written = 0;
        if (state->write(chunk.GetData() + offset, chunk.Size() - offset, &written) != kResultOk || written <= 0)
            return kResultFalse;
        offset += written;
    }
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setState(IBStream* state) {
    if (!state) return kInvalidArgument;
    IByteChunk chunk;
    uint8 buffer[4096];
    for (;;) {
        int32 got = 0;
        const tresult result = state->read(buffer, static_cast<int32>(sizeof(buffer)), &got);
        // Bytes that arrive together with an error result are still kept, before the result ends
        // the loop. A 10000-byte state can arrive as 4096, 4096 and 1808 bytes, then a read of 0.
        if (got > 0) chunk.PutBytes(buffer, got);
        if (result != kResultOk || got <= 0) break;
    }
    // A restore never overlaps an idle tick: both touch the plug-in's preset and editor state.
    auto noTicks = idleTimer_.holdTicks();
    // Ticks stay held until this function returns, so the OnRestoreState call below is covered
    // too. A negative position fails before bypass is touched.
    const int pos = UnserializeState(chunk, 0);
    if (pos < 0) return kResultFalse;
    int32 bypass = 0;
    // A state that ends before the bypass value is still accepted and leaves the current bypass
    // setting in place.
    if (chunk.Get(&bypass, pos) >= 0) {
        hostBypass_.store(bypass != 0, std::memory_order_relaxed);
        OnRestoreState();
    }
    return kResultOk;
}

// ---- IAudioProcessor ----

tresult PLUGIN_API IPlugVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                 int32 numOuts) {
    if (numIns != 1 || numOuts != 1 || !inputs || !outputs) return kResultFalse;
    // The limits are the two maxima, not the listed pairs: with "1-1 2-2" a mono input feeding a
    // stereo output passes as well.
    if (!supportedArrangement(inputs[0], outputs[0]) || channelsOf(inputs[0]) > maxInChannels_ ||
        channelsOf(outputs[0]) > maxOutChannels_)
        return kResultFalse;
    // Stored only after all checks, so a refused request leaves the current arrangements in force.
    inArrangement_ = inputs[0];
    outArrangement_ = outputs[0];
    return kResultTrue;
}

tresult PLUGIN_API IPlugVST3::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    if (index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
    arr = dir == kInput ? inArrangement_ : outArrangement_;
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API IPlugVST3::getLatencySamples() {
    // Clamped before the cast, because -1 as an unsigned number would announce 4294967295 samples.
    return static_cast<uint32>(std::max(0, config_.latency));
}

uint32 PLUGIN_API IPlugVST3::getTailSamples() {
    return kNoTail;
}

tresult PLUGIN_API IPlugVST3::setupProcessing(ProcessSetup& setup) {
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
    // Written as a negated comparison so that NaN is refused too; isfinite then catches infinity.
    // Nothing is stored until both checks pass.
    if (!(setup.sampleRate > 0.0) || !std::isfinite(setup.sampleRate)) return kResultFalse;
    sampleRate_ = setup.sampleRate;
    // At least 1, because the loops in process() advance by the buffer length and would not move
    // with 0.
    blockSize_ = std::max(1, static_cast<int>(setup.maxSamplesPerBlock));
    sampleSize_ = setup.symbolicSampleSize;
    allocateBuffers(blockSize_);
    return kResultOk;
}

// Each buffer holds its channels one after another: with 512 frames, channel 1 starts at element
// 512. The pointers are worked out again because assign may move the memory, so this must not run
// while a block is processed.
void IPlugVST3::allocateBuffers(int frames) {
    if (frames == bufferFrames_) return;
    bufferFrames_ = frames;
    inBuffer_.assign(static_cast<size_t>(frames) * kMaxChannels, 0.0);
    outBuffer_.assign(static_cast<size_t>(frames) * kMaxChannels, 0.0);
    for (int c = 0; c < kMaxChannels; ++c) {
        inPtrs_[c] = inBuffer_.data() + static_cast<size_t>(c) * static_cast<size_t>(frames);
        outPtrs_[c] = outBuffer_.data() + static_cast<size_t>(c) * static_cast<size_t>(frames);
    }
}

tresult PLUGIN_API IPlugVST3::setProcessing(TBool state) {
    // The exchange returns the previous state, so only a real change from running to stopped
    // resets; repeated stop calls do nothing.
    const bool wasProcessing = processing_.exchange(state != 0);
    if (wasProcessing && !state) OnReset();
    return kResultOk;
}

void IPlugVST3::applyParameterChanges(IParameterChanges* changes) {
    if (!changes) return;
    const int32 count = changes->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (!queue) continue;
        const int32 points = queue->getPointCount();
        if (points <= 0) continue;
        int32 offset = 0;
        ParamValue value = 0.0;
        // Only the last point of each queue is used, and it holds for the whole block. With points
        // at samples 0, 64 and 128, the value at 128 is set before any audio runs and 128 is
        // merely passed on as the offset.
        if (queue->getPoint(points - 1, offset, value) != kResultOk) continue;
        const ParamID id = queue->getParameterId();
        // Tested before the range check, because the bypass id is not an index into the parameter
        // list. Other ids outside the list are ignored.
        if (id == kBypassParamID) {
            hostBypass_.store(value >= 0.5, std::memory_order_relaxed);
        } else if (id < static_cast<ParamID>(NParams())) {
            GetParam(static_cast<int>(id))->SetNormalized(value);
            OnParamChange(static_cast<int>(id), kHost, offset);
        }
    }
}

// Passes input to output unchanged. Outputs beyond the last input repeat it, so one input and two
// outputs put in[0] on both; with no input the outputs are zeroed. Buffers the host shares between
// input and output need no copy.
template <class Sample>
void IPlugVST3::bypassBlock(Sample** in, Sample** out, int nIn, int nOut, int frames) {
    for (int c = 0; c < nOut; ++c) {
        Sample* dst = out[c];
        const Sample* src = nIn > 0 ? in[std::min(c, nIn - 1)] : nullptr;
        if (!src)
            std::fill(dst, dst + frames, Sample(0));
        else if (src != dst)
            std::memmove(dst, src, sizeof(Sample) * static_cast<size_t>(frames));
    }
}

// One bit per output channel whose samples are all exactly zero, for the bus's silence flags.
template <class Sample>
static uint64 silentChannels(Sample* const* out, int nOut, int frames) {
    // Bit c stands for channel c: a silent left beside an active right gives 1, both silent give
    // 3. Negative zero counts as silence and NaN does not.
    uint64 flags = 0;
    for (int c = 0; c < nOut; ++c) {
        const Sample* x = out[c];
        if (std::all_of(x, x + frames, [](Sample v) { return v == Sample(0); })) flags |= uint64(1) << c;
    }
    return flags;
}

tresult PLUGIN_API IPlugVST3::process(ProcessData& data) {
    // Raised before the parameter changes are applied, since OnParamChange runs plug-in code as
    // well.
    AudioThreadScope audioThread;
    applyParameterChanges(data.inputParameterChanges);
    writeOutputParameters(data.outputParameterChanges);
    // A host may call with no samples just to deliver parameter changes, so both queues are
    // handled before this return.
    if (data.numSamples <= 0) return kResultOk;
    if (data.numOutputs < 1 || !data.outputs) {
        processWithoutOutputs(data.numSamples);
        return kResultOk;
    }

    AudioBusBuffers& outBus = data.outputs[0];
    const bool is64 = data.symbolicSampleSize == kSample64;
    const bool hasIn = data.numInputs > 0 && data.inputs != nullptr;
    // Clamped to kMaxChannels, the number of channels the conversion buffers and their pointers
    // are laid out for.
    int nOut = std::clamp(static_cast<int>(outBus.numChannels), 0, kMaxChannels);
    int nIn = hasIn ? std::clamp(static_cast<int>(data.inputs[0].numChannels), 0, kMaxChannels) : 0;
    // Held as void** so that the null checks below serve both sample sizes; each use casts back to
    // the size chosen by is64.
    void** outRaw =
        is64 ? reinterpret_cast<void**>(outBus.channelBuffers64) : reinterpret_cast<void**>(outBus.channelBuffers32);
    void** inRaw = !hasIn ? nullptr
                   : is64 ? reinterpret_cast<void**>(data.inputs[0].channelBuffers64)
                          : reinterpret_cast<void**>(data.inputs[0].channelBuffers32);
    if (!outRaw) nOut = 0;
    // The first null pointer cuts the count, which also ends the loop. If channel 1 of 2 is null,
    // one channel remains; pointers after a gap are not used.
    for (int c = 0; c < nOut; ++c)
        if (!outRaw[c]) nOut = c;
    if (!inRaw) nIn = 0;
    for (int c = 0; c < nIn; ++c)
        if (!inRaw[c]) nIn = c;
    // Cleared before the early return below, so flags left from another block are not taken as
    // current.
    outBus.silenceFlags = 0;
    const int frames = data.numSamples;
    if (nOut == 0) {
        processWithoutOutputs(frames);
        return kResultOk;
    }

    // Hosts may skip work downstream of a silent output; the flags describe what was actually written.
    auto flagSilence = [&] {
        outBus.silenceFlags = is64 ? silentChannels(reinterpret_cast<double**>(outRaw), nOut, frames)
                                   : silentChannels(reinterpret_cast<float**>(outRaw), nOut, frames);
        return kResultOk;
    };
    // Checked after the parameter changes, so a bypass change in this block applies to all of it.
    // ProcessBlock is not called meanwhile, and the plug-in's running state stands still.
    if (GetBypassed()) {
        if (is64)
            bypassBlock(reinterpret_cast<double**>(inRaw), reinterpret_cast<double**>(outRaw), nIn, nOut, frames);
        else
            bypassBlock(reinterpret_cast<float**>(inRaw), reinterpret_cast<float**>(outRaw), nIn, nOut, frames);
        return flagSilence();
    }

    // Set for each block from the usable buffers, ahead of the ProcessBlock calls they describe.
    inChansConnected_ = nIn;
    outChansConnected_ = nOut;
    if (is64) {
        // Double samples go straight through in the host's own buffers, in one call of full
        // length. Input and output may be the same memory here.
        ProcessBlock(nIn > 0 ? reinterpret_cast<double**>(inRaw) : nullptr, reinterpret_cast<double**>(outRaw), frames);
    } else {
        auto** in32 = reinterpret_cast<float**>(inRaw);
        auto** out32 = reinterpret_cast<float**>(outRaw);
        // Float samples pass through the double buffers in pieces no longer than those: with 512
        // frames of buffer, 1200 frames run as 512, 512 and 176. Each piece is read completely
        // before its output is written, so shared host buffers work.
        for (int start = 0; start < frames; start += bufferFrames_) {
            const int n = std::min(bufferFrames_, frames - start);
            for (int c = 0; c < nIn; ++c)
                for (int i = 0; i < n; ++i) inPtrs_[c][i] = in32[c][start + i];
            ProcessBlock(nIn > 0 ? inPtrs_ : nullptr, outPtrs_, n);
            for (int c = 0; c < nOut; ++c)
                for (int i = 0; i < n; ++i) out32[c][start + i] = static_cast<float>(outPtrs_[c][i]);
        }
    }
    return flagSilence();
}

void IPlugVST3::processWithoutOutputs(int frames) {
    // Nothing to write, but smoothing and the plug-in's running state still advance with time.
    if (GetBypassed()) return;
    // No channels count as connected. ProcessBlock gets a null input and writes into outPtrs_ as
    // scratch space, which nobody copies out.
    inChansConnected_ = 0;
    outChansConnected_ = 0;
    for (int start = 0; start < frames; start += bufferFrames_)
        ProcessBlock(nullptr, outPtrs_, std::min(bufferFrames_, frames - start));
}

// ---- IEditController ----

tresult PLUGIN_API IPlugVST3::setComponentState(IBStream*) {
    return kResultOk;  // the component's setState already restored this same object
}

int32 PLUGIN_API IPlugVST3::getParameterCount() {
    // The extra one is bypass, at index NParams().
    return NParams() + 1;
}

tresult PLUGIN_API IPlugVST3::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    if (paramIndex < 0 || paramIndex > NParams()) return kInvalidArgument;
    // Zeroes the fields that the branches below leave unset.
    std::memset(&info, 0, sizeof(info));
    info.unitId = kRootUnitId;
    if (paramIndex == NParams()) {
        // For the plug-in's parameters id and index are equal; bypass has the index NParams() but
        // its own fixed id, and the other calls look it up by that id.
        info.id = kBypassParamID;
        copyString("Bypass", info.title);
        copyString("Bypass", info.shortTitle);
        copyString("", info.units);
        info.stepCount = 1;
        info.defaultNormalizedValue = 0.0;
        info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
        return kResultOk;
    }
    const IParam* param = GetParam(paramIndex);
    info.id = static_cast<ParamID>(paramIndex);
    copyString(param->GetName(), info.title);
    copyString(param->GetName(), info.shortTitle);
    copyString(param->GetLabel(), info.units);
    // A step count is one less than the number of positions: an enum from 0 to 3 in steps of 1
    // reports 3, and 0 means continuous. Rounding matters because a range divided by a fractional
    // step may land just beside a whole number.
    info.stepCount = param->GetStepped() ? static_cast<int32>(std::lround(param->GetRange() / param->GetStep())) : 0;
    info.defaultNormalizedValue = param->GetDefault(true);
    info.flags = param->GetCanAutomate() ? ParameterInfo::kCanAutomate : 0;
    if (param->Type() == IParam::kTypeEnum) info.flags |= ParameterInfo::kIsList;
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
    if (!string) return kInvalidArgument;
    if (id == kBypassParamID) {
        copyString(valueNormalized >= 0.5 ? "on" : "off", string);
        return kResultOk;
    }
    if (id >= static_cast<ParamID>(NParams())) return kInvalidArgument;
    const IParam* param = GetParam(static_cast<int>(id));
    WDL_String text;
    // Formats the value the host asks about, not the current one, and changes no parameter.
    param->GetDisplay(param->FromNormalized(valueNormalized), text);
    copyString(text.Get(), string);
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    if (!string) return kInvalidArgument;
    const std::string text = Utf16ToUtf8(reinterpret_cast<const char16_t*>(string), 128);
    if (id == kBypassParamID) {
        // The match is exact, so "On" is refused. A refused text leaves valueNormalized untouched.
        if (text == "on" || text == "1")
            valueNormalized = 1.0;
        else if (text == "off" || text == "0")
            valueNormalized = 0.0;
        else
            return kResultFalse;
        return kResultOk;
    }
    if (id >= static_cast<ParamID>(NParams())) return kInvalidArgument;
    const IParam* param = GetParam(static_cast<int>(id));
    double plain = 0.0;
    if (!param->StringToValue(text.c_str(), plain)) return kResultFalse;
    valueNormalized = param->ToNormalized(plain);
    return kResultOk;
}

ParamValue PLUGIN_API IPlugVST3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
    if (id == kBypassParamID) return valueNormalized >= 0.5 ? 1.0 : 0.0;
    // An unknown id has no range to convert with, so the value comes back unchanged, here and in
    // plainParamToNormalized.
    if (id >= static_cast<ParamID>(NParams())) return valueNormalized;
    return GetParam(static_cast<int>(id))->FromNormalized(valueNormalized);
}

ParamValue PLUGIN_API IPlugVST3::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    if (id == kBypassParamID) return plainValue >= 0.5 ? 1.0 : 0.0;
    if (id >= static_cast<ParamID>(NParams())) return plainValue;
    return GetParam(static_cast<int>(id))->ToNormalized(plainValue);
}

ParamValue PLUGIN_API IPlugVST3::getParamNormalized(ParamID id) {
    if (id == kBypassParamID) return GetBypassed() ? 1.0 : 0.0;
    if (id >= static_cast<ParamID>(NParams())) return 0.0;
    return GetParam(static_cast<int>(id))->GetNormalized();
}

tresult PLUGIN_API IPlugVST3::setParamNormalized(ParamID id, ParamValue value) {
    if (id == kBypassParamID) {
        hostBypass_.store(value >= 0.5, std::memory_order_relaxed);
        return kResultOk;
    }
    if (id >= static_cast<ParamID>(NParams())) return kInvalidArgument;
    IParam* param = GetParam(static_cast<int>(id));
    // Compared after snapping, so a call that changes nothing notifies nobody. A linear parameter
    // from 0 to 4 in steps of 1, standing at 1, stays there when sent 0.3, and neither the plug-in
    // nor the editor hears of it.
    const double before = param->Value();
    param->SetNormalized(value);
    if (param->Value() != before) {
        OnParamChange(static_cast<int>(id), kHost, -1);
        OnParamChangeUI(static_cast<int>(id), kHost);
        SendParameterValueFromDelegate(static_cast<int>(id), param->GetNormalized(), true);
    }
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setComponentHandler(IComponentHandler* handler) {
    IComponentHandler* old = nullptr;
    {
        std::lock_guard lock(handlerMutex_);
        // Setting the same handler again takes no second reference. A null handler, as passed by
        // terminate, only drops the old one.
        if (handler == componentHandler_) return kResultOk;
        if (handler) handler->addRef();
        old = componentHandler_;
        componentHandler_ = handler;
    }
    // Released outside the lock: this runs host code, and a call from there back into
    // acquireHandler would otherwise block on the mutex.
    if (old) old->release();
    return kResultOk;
}

IPlugView* PLUGIN_API IPlugVST3::createView(FIDString name) {
    // The editor is the one view type offered; any other name, or none, gets null.
    if (!name || std::strcmp(name, ViewType::kEditor) != 0) return nullptr;
    return CreateEditorView();
}

// ---- IInfoListener ----

tresult PLUGIN_API IPlugVST3::setChannelContextInfos(IAttributeList* list) {
    if (!list) return kInvalidArgument;
    ChannelContextInfo info;
    {
        std::lock_guard lock(contextMutex_);
        // Starts from the current context, so a key absent from the list keeps its earlier value.
        // The lock is dropped while the host's list is read and taken again only to store the
        // result.
        info = channelContext_;
    }
    TChar name[256] = {};
    // getString takes its size in bytes, hence sizeof(name), while the conversion takes 256
    // characters.
    if (list->getString(ChannelContext::kChannelNameKey, name, sizeof(name)) == kResultTrue)
        info.name = Utf16ToUtf8(reinterpret_cast<const char16_t*>(name), 256);
    int64 value = 0;
    // value is shared by both lookups and used only when the call reports success, so a missing
    // key cannot pass on the number before it.
    if (list->getInt(ChannelContext::kChannelIndexKey, value) == kResultTrue) info.index = value;
    if (list->getInt(ChannelContext::kChannelColorKey, value) == kResultTrue)
        info.colour = static_cast<uint32_t>(value);
    std::lock_guard lock(contextMutex_);
    channelContext_ = std::move(info);
    return kResultTrue;
}

}  // namespace iplug
