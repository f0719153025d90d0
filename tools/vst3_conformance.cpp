// Conformance checks of a VST3 module, run through the interfaces only.
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "tools/vst3_host.h"

namespace sorvo::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Runs a loaded module through checks of its factory, interfaces, buses, parameters, audio
// processing and saved state, and gathers the outcome as two lists of messages. checkConformance
// drives the groups in order: the first two need just the module, the others share one Plugin
// instance. Every group reports through a Checker, which files each message under passed or failed
// in the shared result. A failed check does not end the run by itself; a group gives up early
// where the object it needs next is missing.
class Checker {
public:
    explicit Checker(ConformanceResult& result) : r_(result) {}
    // Hands the condition back so that a caller can record a failure and leave or skip in the same
    // statement.
    bool check(bool condition, const std::string& what) {
        (condition ? r_.passed : r_.failed).push_back(what);
        return condition;
    }

private:
    // Held by reference, so the result must outlive the Checker.
    ConformanceResult& r_;
};

// Returns null for a null object or a refused interface. A non-null result carries a reference of
// its own, which the caller has to release.
template <class I>
I* query(FUnknown* object) {
    void* obj = nullptr;
    if (!object || object->queryInterface(I::iid, &obj) != kResultOk) return nullptr;
    return static_cast<I*>(obj);
}

void checkFactory(const Module& module, Checker& c) {
    IPluginFactory* factory = module.factory();
    PFactoryInfo info;
    c.check(factory->getFactoryInfo(&info) == kResultOk && std::strlen(info.vendor) > 0, "factory info with a vendor");
    const int32 classes = factory->countClasses();
    c.check(classes >= 1, "at least one class");
    auto* f2 = query<IPluginFactory2>(factory);
    auto* f3 = query<IPluginFactory3>(factory);
    // A missing interface is recorded here once; the null guards below then skip the checks that
    // depend on it.
    c.check(f2 && f3, "factory answers IPluginFactory2 and IPluginFactory3");
    for (int32 i = 0; i < classes; ++i) {
        PClassInfo ci;
        c.check(factory->getClassInfo(i, &ci) == kResultOk && std::strlen(ci.name) > 0, "class info with a name");
        if (f2) {
            PClassInfo2 ci2;
            // Class IDs are 16 raw bytes that may contain zeros, hence memcmp and not a string
            // compare. Only the first five characters of the SDK version count, so "VST 3.7"
            // passes and "VST 2.4" fails.
            c.check(f2->getClassInfo2(i, &ci2) == kResultOk && std::memcmp(ci2.cid, ci.cid, sizeof(TUID)) == 0 &&
                        std::strlen(ci2.version) > 0 && std::strncmp(ci2.sdkVersion, "VST 3", 5) == 0,
                    "class info 2 matches, with version and SDK version");
        }
        if (f3) {
            PClassInfoW ciw;
            // The wide name is converted to UTF-8 first, so it can be compared with the narrow
            // name of the same class index.
            c.check(f3->getClassInfoUnicode(i, &ciw) == kResultOk && toUtf8(ciw.name, PClassInfo::kNameSize) == ci.name,
                    "unicode class info matches");
        }
    }
    PClassInfo none;
    // Valid indexes run from 0 to classes - 1, which makes classes the first one that must be
    // refused.
    c.check(factory->getClassInfo(classes, &none) != kResultOk, "class index past the end is refused");
    TUID bogus = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    void* obj = nullptr;
    c.check(factory->createInstance(bogus, IComponent::iid, &obj) != kResultOk && obj == nullptr,
            "createInstance with an unknown class ID fails");
    if (f2) f2->release();
    if (f3) f3->release();
}

// Works on a bare component without the Plugin wrapper, because the last check counts references
// and needs to account for each one taken here.
void checkInterfaces(const Module& module, Checker& c) {
    TUID classId;
    if (!c.check(module.audioClass(classId), "an audio module class exists")) return;
    void* obj = nullptr;
    if (!c.check(module.factory()->createInstance(classId, IComponent::iid, &obj) == kResultOk && obj,
                 "createInstance(IComponent)"))
        return;
    auto* component = static_cast<IComponent*>(obj);
    // COM rules require a query for FUnknown to give the same pointer whichever interface it
    // starts from. If IAudioProcessor is missing, unknownB stays null and the identity check fails
    // as well.
    auto* unknownA = query<FUnknown>(component);
    auto* processor = query<IAudioProcessor>(component);
    auto* unknownB = processor ? query<FUnknown>(processor) : nullptr;
    c.check(processor != nullptr, "component answers IAudioProcessor");
    c.check(unknownA && unknownA == unknownB, "FUnknown identity is the same from every interface");
    auto* requirements = query<IProcessContextRequirements>(component);
    c.check(requirements != nullptr, "component answers IProcessContextRequirements");
    auto* listener = query<ChannelContext::IInfoListener>(component);
    c.check(listener != nullptr, "component answers the channel-context IInfoListener");
    TUID bogus = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // Starts as a non-null dummy, so the check passes only if queryInterface itself writes null on
    // refusal. The pointer is never dereferenced.
    obj = reinterpret_cast<void*>(1);
    c.check(component->queryInterface(bogus, &obj) == kNoInterface && obj == nullptr,
            "unknown interface: kNoInterface and null");
    c.check(component->initialize(nullptr) == kResultOk, "initialize without a host context");
    c.check(component->terminate() == kResultOk, "terminate");
    // Gives back each reference that query took. An interface queried above but left out of this
    // list would keep the count above zero and fail the check that follows.
    for (FUnknown* u :
         {static_cast<FUnknown*>(unknownA), static_cast<FUnknown*>(unknownB), static_cast<FUnknown*>(processor),
          static_cast<FUnknown*>(requirements), static_cast<FUnknown*>(listener)})
        if (u) u->release();
    // Drops the reference from createInstance. release returns the remaining count, so 0 means
    // nothing else holds the component, and it must not be used after this.
    c.check(component->release() == 0, "last release destroys the instance");
}

void checkBuses(Plugin& p, Checker& c) {
    IComponent* comp = p.component();
    IAudioProcessor* proc = p.processor();
    c.check(comp->getBusCount(kAudio, kInput) == 1 && comp->getBusCount(kAudio, kOutput) == 1,
            "one audio input and one audio output bus");
    c.check(comp->getBusCount(kEvent, kInput) == 0 && comp->getBusCount(kEvent, kOutput) == 0, "no event buses");
    BusInfo info;
    c.check(comp->getBusInfo(kAudio, kOutput, 0, info) == kResultOk && info.channelCount > 0 && info.busType == kMain,
            "output bus info");
    c.check(comp->getBusInfo(kAudio, kOutput, 1, info) != kResultOk, "bus index past the end is refused");
    struct Case {
        SpeakerArrangement in, out;
        bool accepted;
        const char* name;
    } cases[] = {
        {SpeakerArr::kMono, SpeakerArr::kMono, true, "mono in, mono out"},
        {SpeakerArr::kStereo, SpeakerArr::kStereo, true, "stereo in, stereo out"},
        {SpeakerArr::k30Cine, SpeakerArr::k30Cine, false, "three channels"},
        {SpeakerArr::kStereo, SpeakerArr::kMono, false, "stereo in, mono out"},
    };
    for (const Case& k : cases) {
        // The call takes non-const pointers, so the processor gets copies and the expected values
        // in k stay intact.
        SpeakerArrangement in = k.in, out = k.out;
        const bool accepted = proc->setBusArrangements(&in, 1, &out, 1) == kResultTrue;
        SpeakerArrangement got = 0;
        // An accepted arrangement must also be readable from the output bus. A refused one has
        // nothing to reflect, so refusing stereo in, mono out gives accepted == false and
        // reflected == true, which passes.
        const bool reflected = !accepted || (proc->getBusArrangement(kOutput, 0, got) == kResultOk && got == k.out);
        c.check(accepted == k.accepted && reflected, std::string("bus arrangement: ") + k.name);
    }
    c.check(
        proc->canProcessSampleSize(kSample32) == kResultTrue && proc->canProcessSampleSize(kSample64) == kResultTrue,
        "32- and 64-bit samples");
    c.check(proc->getLatencySamples() == 0, "latency 0");
}

void checkParameters(Plugin& p, Checker& c) {
    IEditController* ec = p.controller();
    const int32 count = ec->getParameterCount();
    c.check(count > 0, "parameters exist");
    std::set<ParamID> ids;
    int bypassCount = 0;
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info;
        // A parameter skipped here adds no ID to the set, so the uniqueness check after the loop
        // fails too.
        if (!c.check(ec->getParameterInfo(i, info) == kResultOk, "parameter info " + std::to_string(i))) continue;
        const std::string name = toUtf8(info.title);
        ids.insert(info.id);
        if (info.flags & ParameterInfo::kIsBypass) ++bypassCount;
        c.check(!name.empty() && info.stepCount >= 0 && info.defaultNormalizedValue >= 0.0 &&
                    info.defaultNormalizedValue <= 1.0,
                "parameter " + name + ": title, step count and default");
        // Both flags gather the outcome of all five sample values, which gives one message per
        // parameter and direction instead of five.
        bool roundTrip = true, textTrip = true;
        for (double n : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            const double plain = ec->normalizedParamToPlain(info.id, n);
            const double back = ec->plainParamToNormalized(info.id, plain);
            // A stepped parameter snaps to its nearest step: with stepCount 3, 0.25 becomes
            // round(0.75) / 3 = 1/3 and 0.5 becomes round(1.5) / 3 = 2/3. With stepCount 0 the
            // value must come back as it went in.
            const double expected = info.stepCount > 0 ? std::round(n * info.stepCount) / info.stepCount : n;
            roundTrip = roundTrip && std::fabs(back - expected) < 1e-9;
            String128 text{};
            // Starts outside the normalised range of 0 to 1.
            ParamValue parsed = -1.0;
            // Compared in plain units, since that is what the text shows. Rounding to one decimal
            // moves a value by at most 0.05, as 12.34 shown as 12.3 is off by 0.04; the extra
            // 0.001 absorbs floating-point error.
            textTrip = textTrip && ec->getParamStringByValue(info.id, n, text) == kResultOk &&
                       ec->getParamValueByString(info.id, text, parsed) == kResultOk &&
                       std::fabs(ec->normalizedParamToPlain(info.id, parsed) - plain) <= 0.051;  // one shown decimal
        }
        c.check(roundTrip, "parameter " + name + ": normalised -> plain -> normalised");
        c.check(textTrip, "parameter " + name + ": value -> text -> value");
        // Put back after the test, so that later groups do not start with every parameter at its
        // maximum.
        const double before = ec->getParamNormalized(info.id);
        ec->setParamNormalized(info.id, 1.0);
        c.check(std::fabs(ec->getParamNormalized(info.id) - 1.0) < 1e-9, "parameter " + name + ": set and get");
        ec->setParamNormalized(info.id, before);
    }
    // The set drops duplicates: five parameters of which two share an ID leave four entries, and
    // the counts differ.
    c.check(static_cast<int32>(ids.size()) == count, "parameter IDs are unique");
    c.check(bypassCount == 1, "exactly one bypass parameter");
    ParameterInfo none;
    c.check(ec->getParameterInfo(count, none) != kResultOk, "parameter index past the end is refused");
}

// False as soon as one sample is NaN or infinite; an empty vector counts as finite.
bool allFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

void checkProcessing(Plugin& p, Checker& c) {
    for (int32 size : {kSample32, kSample64}) {
        const std::string tag = size == kSample32 ? " (32-bit)" : " (64-bit)";
        Plugin::Setup setup;
        setup.sampleSize = size;
        setup.maxBlock = 1024;
        // If this sample size cannot be started, its remaining checks are skipped and the loop
        // moves on to the next size.
        if (!c.check(p.start(setup), "set up, activate and start processing" + tag)) continue;
        {
            // Default-constructed ProcessData has no buses and null buffers, so the processor must
            // not touch audio memory when there are zero frames.
            ProcessData empty;
            empty.symbolicSampleSize = size;
            empty.numSamples = 0;
            c.check(p.processor()->process(empty) == kResultOk, "process with 0 frames and no buffers" + tag);
        }
        bool silent = true, finite = true, flagged = true;
        // One bit per channel: 0x3 marks channels 0 and 1 as silent.
        p.setInputSilenceFlags(0x3);
        // Odd sizes and a single frame stand beside the usual ones; 1024 is exactly the maxBlock
        // given at setup.
        for (int frames : {1, 7, 64, 333, 1024}) {
            // Outputs are prefilled with 1.0, so a processor that writes nothing fails the silence
            // check. Both channels share one vector: with 7 frames, channel 0 takes elements 0 to
            // 6 and channel 1 takes 7 to 13.
            std::vector<double> in64(2 * static_cast<size_t>(frames), 0.0), out64(in64.size(), 1.0);
            std::vector<float> in32(in64.size(), 0.0f), out32(in64.size(), 1.0f);
            if (size == kSample64) {
                const double* in[2] = {in64.data(), in64.data() + frames};
                double* out[2] = {out64.data(), out64.data() + frames};
                p.process64(in, out, frames);
                for (double x : out64) {
                    silent = silent && x == 0.0;
                    finite = finite && std::isfinite(x);
                }
            } else {
                const float* in[2] = {in32.data(), in32.data() + frames};
                float* out[2] = {out32.data(), out32.data() + frames};
                p.process32(in, out, frames);
                finite = finite && allFinite(out32);
                for (float x : out32) silent = silent && x == 0.0f;
            }
            // Read after every block, so one block without both channel bits set fails the check
            // for this sample size.
            flagged = flagged && p.outputSilenceFlags() == 0x3;
        }
        // Cleared so that later blocks are not announced as silent.
        p.setInputSilenceFlags(0);
        c.check(silent && finite, "silence in, silence out at block sizes 1 to 1024" + tag);
        c.check(flagged, "silent output carries its silence flags" + tag);
        p.stop();
    }
    // setActive(false) while processing is on must be survivable too; hosts differ in the order.
    Plugin::Setup setup;
    c.check(p.start(setup), "restart after stop");
    p.component()->setActive(false);
    p.processor()->setProcessing(false);
    c.check(p.component()->setActive(true) == kResultOk && p.component()->setActive(false) == kResultOk,
            "activate and deactivate again");
    auto* requirements = query<IProcessContextRequirements>(p.component());
    if (requirements) {
        const uint32 flags = requirements->getProcessContextRequirements();
        // The mask covers the low eleven bits; any higher bit fails, while a component that asks
        // for nothing passes with 0.
        c.check((flags & ~0x7FFu) == 0, "process-context requirements are known flags");
        requirements->release();
    }
}

// Takes one snapshot of the state, changes all parameters and expects the snapshot to bring them
// back, then feeds in malformed data.
void checkState(Plugin& p, Checker& c) {
    IEditController* ec = p.controller();
    const std::vector<uint8_t> first = p.getState();
    c.check(!first.empty(), "getState writes something");
    // The order matters: && makes getState run after setState has succeeded, so the comparison
    // sees the state written back.
    c.check(p.setState(first) && p.getState() == first, "state round-trip is byte-identical");
    // Change every parameter, restore, compare.
    const int32 count = ec->getParameterCount();
    std::vector<double> saved;
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info;
        ec->getParameterInfo(i, info);
        saved.push_back(ec->getParamNormalized(info.id));
        // Moves each value to the end farther away: 0.7 goes to 0.0 and 0.2 goes to 1.0. The
        // change is at least 0.5, so a parameter that accepts it but is not restored stands out
        // against the 1e-9 tolerance.
        ec->setParamNormalized(info.id, saved.back() > 0.5 ? 0.0 : 1.0);
    }
    c.check(p.setState(first), "setState of a saved state");
    bool restored = true;
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info;
        ec->getParameterInfo(i, info);
        // saved is indexed by parameter position, so this relies on the controller listing
        // parameters in the same order as in the first loop.
        restored = restored && std::fabs(ec->getParamNormalized(info.id) - saved[static_cast<size_t>(i)]) < 1e-9;
    }
    c.check(restored, "setState restores every parameter");
    // The return values are ignored on purpose: the plug-in may accept or refuse such data, as
    // long as it can still write a state of the same size afterwards.
    p.setState({});
    p.setState({1, 2, 3});
    c.check(p.getState().size() == first.size(), "empty and short states are survived");
}

}  // namespace

ConformanceResult checkConformance(const Module& module) {
    ConformanceResult result;
    Checker c(result);
    checkFactory(module, c);
    checkInterfaces(module, c);
    std::string error;
    auto plugin = Plugin::create(module, error);
    // The remaining groups all need an instance, so without one the result so far is returned,
    // with the error text, if there is one, added to the message.
    if (!c.check(plugin != nullptr, "create and initialise an instance" + (error.empty() ? "" : ": " + error)))
        return result;
    checkBuses(*plugin, c);
    checkParameters(*plugin, c);
    checkProcessing(*plugin, c);
    checkState(*plugin, c);
    // Created while the first instance is still alive, so this fails if the module can serve only
    // one at a time.
    auto second = Plugin::create(module, error);
    c.check(second != nullptr, "a second instance in the same process");
    return result;
}

}  // namespace sorvo::host
