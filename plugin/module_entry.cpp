// The bundle's exported entry points; nothing else of the module is visible.
#include "plugin/factory.h"
#include "pluginterfaces/base/fplatform.h"

extern "C" {

SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
    return sorvoautomixer::plugin::pluginFactory();
}

SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) {
    return true;
}

SMTG_EXPORT_SYMBOL bool ModuleExit() {
    return true;
}

}  // extern "C"
