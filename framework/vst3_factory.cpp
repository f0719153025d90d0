/*
 * Hands the host one shared, reference-counted factory that describes a single class and builds
 * its instances. GetOrCreateFactory makes the factory or adds a reference to the living one, and
 * the last release clears the global pointer and deletes it. The class queries copy their answers
 * out of the FactoryDescription the factory was made with. Separately, setHostContext stores the
 * host's run loop, which AcquireFactoryRunLoop gives out until another context replaces it or the
 * factory is destroyed.
 */
#include "framework/vst3_factory.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "framework/text_utf.h"
#include "pluginterfaces/gui/iplugview.h"

namespace iplug {

using namespace Steinberg;

namespace {

std::mutex gFactoryMutex;  // guards gFactory; creation, lookup and destruction
class PluginFactory;
PluginFactory* gFactory = nullptr;
std::mutex gCreateMutex;  // instances are constructed one at a time
std::mutex gLoopMutex;    // guards gFactoryLoop
// Holds one reference of its own while not null.
Linux::IRunLoop* gFactoryLoop = nullptr;

// Takes over the caller's reference to loop; null just clears the stored one. The old loop is
// released after the lock is dropped, because release runs the host's code, which would deadlock
// if it came back to AcquireFactoryRunLoop.
void setFactoryLoop(Linux::IRunLoop* loop) {
    Linux::IRunLoop* old = nullptr;
    {
        std::lock_guard lock(gLoopMutex);
        old = gFactoryLoop;
        gFactoryLoop = loop;
    }
    if (old) old->release();
}

// Cuts text that is too long to size - 1 bytes and reads null as empty. The size must be at least
// 1, and callers pass the sizeof of an array member.
void copyText(char8* out, const char* text, size_t size) {
    std::strncpy(out, text ? text : "", size - 1);
    out[size - 1] = 0;
}

class PluginFactory : public IPluginFactory3 {
public:
    explicit PluginFactory(const FactoryDescription& description) : d_(description) {}
    virtual ~PluginFactory() { setFactoryLoop(nullptr); }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) ||
            FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) ||
            FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid)) {
            addRef();
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return refs_.fetch_add(1) + 1; }
    uint32 PLUGIN_API release() override {
        // The count drops under the same lock GetOrCreateFactory holds, so that function can't add
        // a reference to a factory whose count has just reached zero.
        std::unique_lock lock(gFactoryMutex);
        const uint32 left = refs_.fetch_sub(1) - 1;
        if (left == 0) {
            if (gFactory == this) gFactory = nullptr;
            // The destructor releases the host's run loop, so the lock is given up first: foreign
            // code must not run while gFactoryMutex is held.
            lock.unlock();
            delete this;
        }
        return left;
    }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        if (!info) return kInvalidArgument;
        std::memset(static_cast<void*>(info), 0, sizeof(*info));
        copyText(info->vendor, d_.vendor, sizeof(info->vendor));
        copyText(info->url, d_.url, sizeof(info->url));
        copyText(info->email, d_.email, sizeof(info->email));
        info->flags = d_.factoryFlags;
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return 1; }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        // Index 0 is the only one, matching countClasses.
        if (!info || index != 0) return kInvalidArgument;
        std::memset(static_cast<void*>(info), 0, sizeof(*info));
        std::memcpy(info->cid, d_.classId, sizeof(TUID));
        info->cardinality = d_.cardinality;
        copyText(info->category, d_.category, sizeof(info->category));
        copyText(info->name, d_.name, sizeof(info->name));
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        // The cid is compared as raw bytes of a TUID, not as a string, so it must point to that
        // many readable bytes.
        if (!cid || !iid || std::memcmp(cid, d_.classId, sizeof(TUID)) != 0) return kInvalidArgument;
        FUnknown* instance = nullptr;
        {
            std::lock_guard lock(gCreateMutex);
            // An empty create function and one that returns null both end as kOutOfMemory below.
            instance = d_.create ? d_.create() : nullptr;
        }
        if (!instance) return kOutOfMemory;
        const tresult result = instance->queryInterface(iid, obj);
        // Drops the reference that came from create. After a successful query the caller's
        // reference in obj remains; after a failed one this normally destroys the instance.
        instance->release();
        return result == kResultOk ? kResultOk : kNoInterface;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        if (!info || index != 0) return kInvalidArgument;
        std::memset(static_cast<void*>(info), 0, sizeof(*info));
        std::memcpy(info->cid, d_.classId, sizeof(TUID));
        info->cardinality = d_.cardinality;
        copyText(info->category, d_.category, sizeof(info->category));
        copyText(info->name, d_.name, sizeof(info->name));
        info->classFlags = d_.classFlags;
        copyText(info->subCategories, d_.subCategories, sizeof(info->subCategories));
        // The class has a vendor string of its own, apart from the factory's.
        copyText(info->vendor, d_.classVendor, sizeof(info->vendor));
        copyText(info->version, d_.version, sizeof(info->version));
        copyText(info->sdkVersion, d_.sdkVersion, sizeof(info->sdkVersion));
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        if (!info || index != 0) return kInvalidArgument;
        std::memset(static_cast<void*>(info), 0, sizeof(*info));
        std::memcpy(info->cid, d_.classId, sizeof(TUID));
        info->cardinality = d_.cardinality;
        copyText(info->category, d_.category, sizeof(info->category));
        // The capacity counts UTF-16 units, not bytes: sizeof of this field would be twice as
        // large and let the conversion write past it.
        Utf8ToUtf16(d_.name, reinterpret_cast<char16_t*>(info->name), PClassInfo::kNameSize);
        info->classFlags = d_.classFlags;
        copyText(info->subCategories, d_.subCategories, sizeof(info->subCategories));
        Utf8ToUtf16(d_.classVendor, reinterpret_cast<char16_t*>(info->vendor), PClassInfo2::kVendorSize);
        Utf8ToUtf16(d_.version, reinterpret_cast<char16_t*>(info->version), PClassInfo2::kVersionSize);
        Utf8ToUtf16(d_.sdkVersion, reinterpret_cast<char16_t*>(info->sdkVersion), PClassInfo2::kVersionSize);
        return kResultOk;
    }
    // The host context's run loop is where instances tick while no view of theirs is open.
    tresult PLUGIN_API setHostContext(FUnknown* context) override {
        void* obj = nullptr;
        Linux::IRunLoop* loop = nullptr;
        // The reference queryInterface adds here passes to setFactoryLoop. A null context, or one
        // without a run loop, leaves loop null and so clears the stored one.
        if (context && context->queryInterface(Linux::IRunLoop::iid, &obj) == kResultOk && obj)
            loop = static_cast<Linux::IRunLoop*>(obj);
        setFactoryLoop(loop);
        return kResultOk;
    }

private:
    // Only a reference is kept, so the description must outlive the factory.
    const FactoryDescription& d_;
    // Starts at 1, the reference of whoever had the factory made.
    std::atomic<uint32> refs_{1};
};

}  // namespace

Linux::IRunLoop* AcquireFactoryRunLoop() {
    std::lock_guard lock(gLoopMutex);
    // The reference is added under the lock; otherwise setFactoryLoop on another thread could
    // release the last one between the read and the addRef.
    if (gFactoryLoop) gFactoryLoop->addRef();
    return gFactoryLoop;
}

IPluginFactory* GetOrCreateFactory(const FactoryDescription& (*describe)()) {
    std::lock_guard lock(gFactoryMutex);
    if (gFactory) {
        gFactory->addRef();
    } else {
        // The describe function runs only when a factory is made, with gFactoryMutex held, so it
        // must not call back into GetOrCreateFactory.
        gFactory = new PluginFactory(describe());
    }
    return gFactory;
}

}  // namespace iplug
