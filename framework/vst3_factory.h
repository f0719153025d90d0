#pragma once
// The module's class factory: one process-wide IPluginFactory3 describing one class.

#include <functional>

#include "pluginterfaces/base/ipluginbase.h"

namespace iplug {

struct FactoryDescription {
    const char* vendor = "";
    const char* url = "";
    const char* email = "";
    Steinberg::int32 factoryFlags = Steinberg::PFactoryInfo::kUnicode;
    Steinberg::TUID classId = {};
    Steinberg::int32 cardinality = Steinberg::PClassInfo::kManyInstances;
    const char* category = "";
    const char* name = "";
    Steinberg::uint32 classFlags = 0;
    const char* subCategories = "";
    const char* classVendor = "";
    const char* version = "";
    const char* sdkVersion = "";
    // Makes one instance, returned with one reference held by the caller.
    std::function<Steinberg::FUnknown*()> create;
};

// The first call makes the factory; every later call, while it lives, adds a reference to the same one.
Steinberg::IPluginFactory* GetOrCreateFactory(const FactoryDescription& (*describe)());

}  // namespace iplug

namespace Steinberg::Linux {
class IRunLoop;
}

namespace iplug {

// The run loop of the host context given to the factory's setHostContext, with a reference for the
// caller; null when the host gave none (or a context without one). Any thread.
Steinberg::Linux::IRunLoop* AcquireFactoryRunLoop();

}  // namespace iplug
