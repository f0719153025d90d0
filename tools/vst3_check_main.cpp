// sorvo-vst3-check <bundle.vst3>: loads the bundle and runs the conformance checks.
#include <cstdio>

#include "tools/vst3_host.h"

// Loads the one bundle named on the command line, prints every passed and failed check, and exits
// with 0 when the result is ok, 1 when loading fails or a check does, and 2 for a wrong argument
// count.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <bundle.vst3>\n", argv[0]);
        return 2;
    }
    std::string error;
    auto module = sorvo::host::Module::load(argv[1], error);
    if (!module) {
        std::fprintf(stderr, "cannot load: %s\n", error.c_str());
        return 1;
    }
    const auto result = sorvo::host::checkConformance(*module);
    for (const auto& line : result.passed) std::printf("pass  %s\n", line.c_str());
    for (const auto& line : result.failed) std::printf("FAIL  %s\n", line.c_str());
    std::printf("%zu passed, %zu failed\n", result.passed.size(), result.failed.size());
    return result.ok() ? 0 : 1;
}
