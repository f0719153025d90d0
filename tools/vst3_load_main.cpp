// sorvo-vst3-load <bundle name>: finds the bundle in VST3_PATH as a host would, loads it, creates one
// instance through the factory and processes one stereo block. Prints the path it loaded from.
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/vst3_host.h"

// The exit code is 2 for a wrong argument count, 1 when a step fails and 0 only after the whole
// run; errors go to stderr, so stdout carries nothing but the success line.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <name>.vst3   (searched in VST3_PATH)\n", argv[0]);
        return 2;
    }
    const std::string bundle = sorvo::host::findInVst3Path(argv[1]);
    if (bundle.empty()) {
        std::fprintf(stderr, "%s is in no folder of VST3_PATH\n", argv[1]);
        return 1;
    }
    std::string error;
    auto module = sorvo::host::Module::load(bundle, error);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", bundle.c_str(), error.c_str());
        return 1;
    }
    auto plugin = sorvo::host::Plugin::create(*module, error);
    if (!plugin) {
        std::fprintf(stderr, "no instance from %s: %s\n", bundle.c_str(), error.c_str());
        return 1;
    }
    sorvo::host::Plugin::Setup setup;
    if (!plugin->start(setup, &error)) {
        std::fprintf(stderr, "the instance does not start: %s\n", error.c_str());
        return 1;
    }
    const int frames = setup.maxBlock;
    std::vector<float> in(static_cast<size_t>(frames)), left(in.size()), right(in.size());
    // A sine of amplitude 0.25 advancing 0.05 radians a sample, so one period takes about 126
    // samples.
    for (int i = 0; i < frames; ++i) in[static_cast<size_t>(i)] = 0.25f * std::sin(0.05f * static_cast<float>(i));
    // Both input channels read the same buffer, while each output channel has its own.
    const float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {left.data(), right.data()};
    if (plugin->process32(inputs, outputs, frames) != Steinberg::kResultOk) {
        std::fprintf(stderr, "process refused the block\n");
        return 1;
    }
    // Only NaN and infinity fail here; a silent or altered block passes.
    for (size_t i = 0; i < in.size(); ++i) {
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
            std::fprintf(stderr, "sample %zu of the block is not finite\n", i);
            return 1;
        }
    }
    // The instance goes before the success line is printed, so a crash during its teardown leaves
    // no such line; the module, a local of main, is still alive at this point.
    plugin.reset();
    std::printf("loaded %s: one instance, one block of %d frames\n", bundle.c_str(), frames);
    return 0;
}
