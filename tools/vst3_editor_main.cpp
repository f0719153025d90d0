// Shows a VST3 plug-in's editor in the test host's own window on the current X display, with the host's
// run loop pumped on the main thread, until the window is closed, Ctrl-C, or the given time ran out.
//
// usage: sorvo-vst3-editor [BUNDLE.vst3] [--seconds N] [--shot OUT.png] [--strict]
//   --strict: a frame that follows iplugview.h to the letter and embeds the view as an XEmbed client, as
//             the VST3 SDK's own editor host does

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/vst3_host_x11.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) {
    gStop = 1;
}
}  // namespace

int main(int argc, char** argv) {
    std::string bundle = SORVO_BUNDLE_PATH, shot;
    double seconds = -1.0;
    bool strict = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--shot") && i + 1 < argc) {
            shot = argv[++i];
        } else if (!std::strcmp(argv[i], "--strict")) {
            strict = true;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s [BUNDLE.vst3] [--seconds N] [--shot OUT.png] [--strict]\n", argv[0]);
            return 2;
        } else {
            bundle = argv[i];
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    std::string error;
    auto module = sorvo::host::Module::load(bundle, error);
    if (!module) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto* loop = new sorvo::host::RunLoop;
    sorvo::host::setFactoryHostContext(module->factory(), nullptr);
    int status = 0;
    {
        auto plugin = sorvo::host::Plugin::create(module->factory(), error, loop);
        if (!plugin) {
            std::fprintf(stderr, "%s\n", error.c_str());
            loop->release();
            return 1;
        }
        auto* window = new sorvo::host::EditorWindow(plugin->controller(), loop);
        if (strict) window->setResizing(sorvo::host::EditorWindow::Resizing::kStrict);
        if (!window->open(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = 1;
        } else {
            const auto start = std::chrono::steady_clock::now();
            while (!gStop) {
                loop->runOnce(std::chrono::milliseconds(10));
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (seconds >= 0.0 && elapsed >= seconds) break;
            }
            if (!shot.empty()) {
                std::vector<unsigned char> rgba;
                int w = 0, h = 0;
                if (window->capture(rgba, w, h) && sorvo::host::writePng(shot, rgba, w, h)) {
                    std::printf("saved %s (%d x %d)\n", shot.c_str(), w, h);
                } else {
                    std::fprintf(stderr, "screenshot failed\n");
                    status = 1;
                }
            }
        }
        window->close();
        window->release();
    }
    loop->release();
    return status;
}
