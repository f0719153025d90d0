/*
 * Describes the module and its single class to the framework, which makes the factory from it.
 * pluginFactory passes describe as a function; the description is built on its first call and
 * kept, and its create callback makes the plug-in object.
 */
#include "plugin/factory.h"

#include "plugin/sorvo_auto_mixer.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

namespace sorvoautomixer::plugin {

namespace {
const iplug::FactoryDescription& describe() {
    static const iplug::FactoryDescription description = [] {
        iplug::FactoryDescription d;
        d.vendor = kMakerName;
        d.url = kMakerUrl;
        d.email = "";
        d.factoryFlags = Steinberg::PFactoryInfo::kUnicode;
        // Hosts find the plug-in in saved projects by this id, so changing any of its four parts,
        // including the maker and plug-in codes, makes it a different plug-in to them.
        const Steinberg::TUID id = INLINE_UID(0xF2AEE70D, 0x00DE4F4E, kMakerCode, kPluginCode);
        std::memcpy(d.classId, id, sizeof(id));
        d.cardinality = Steinberg::PClassInfo::kManyInstances;
        d.category = kVstAudioEffectClass;
        d.name = kPluginName;
        // Not marked distributable: component and controller are one object and cannot run apart.
        d.classFlags = Steinberg::Vst::kSimpleModeSupported;
        d.subCategories = "Fx|Dynamics";
        d.classVendor = "";
        d.version = kVersionText;
        // The SDK version the product is made for; the 3.7 headers we compile with carry the same interfaces.
        d.sdkVersion = "VST 3.8.1";
        d.create = [] { return createInstance(); };
        return d;
    }();
    return description;
}
}  // namespace

Steinberg::IPluginFactory* pluginFactory() {
    return iplug::GetOrCreateFactory(&describe);
}

}  // namespace sorvoautomixer::plugin
