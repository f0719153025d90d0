// The editor's size: one fitting rule for every path that sizes the window, the scale the settings menu
// shows and sets, and the answers to the host's resize requests. Window sizes are in pixels, the
// editor's own size in points (design size times draw scale); the platform scale converts between them.

#include "plugin/editor_size.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "plugin/sorvo_auto_mixer.h"

namespace sorvoautomixer::plugin {

// Turns a wanted window size into an allowed one and keeps the draw scale in step with it.
// maxEditorSize bounds fitEditorSize, which serves both the scale setting in applyEditorScale and
// the host's requests in ConstrainEditorResize and OnParentWindowResize. lastPlatformScale, stored
// here while an editor is open, lets the scale queries still answer once it has closed.
std::pair<int, int> maxEditorSize(float s) {
    if (s > 1.0f)
        return {static_cast<int>(std::lround(static_cast<float>(kMaxEditorWidth) * s)),
                static_cast<int>(std::lround(static_cast<float>(kMaxEditorHeight) * s))};
    return {kMaxEditorWidth, kMaxEditorHeight};
}

std::pair<int, int> fitEditorSize(int w, int h, float s) {
    const auto [maxW, maxH] = maxEditorSize(s);
    w = w < kMinEditorWidth ? kMinEditorWidth : std::min(w, maxW);
    h = h < kMinEditorHeight ? kMinEditorHeight : std::min(h, maxH);
    // Only the side too long for the aspect is lowered, so the maximum still holds afterwards. 800
    // x 800 has ratio 1, below 1.266, so the height becomes 632.
    if (static_cast<float>(w) / static_cast<float>(h) > kEditorAspect)
        w = static_cast<int>(std::lround(static_cast<float>(h) * kEditorAspect));
    else
        h = static_cast<int>(std::lround(static_cast<float>(w) / kEditorAspect));
    return {w, h};
}

}  // namespace sorvoautomixer::plugin

using namespace sorvoautomixer::plugin;

float SorvoAutoMixer::platformScale() const {
    if (const auto* ui = GetUI()) return ui->GetPlatformWindowScale();
    return lastPlatformScale.load(std::memory_order_relaxed);
}

float SorvoAutoMixer::editorScale() const {
    // The open editor's width is cut to whole points before the division: draw scale 1.3 gives 704
    // / 542, about 1.299.
    if (const auto* ui = GetUI())
        return static_cast<float>(static_cast<int>(static_cast<float>(kDesignWidth) * ui->GetDrawScale())) /
               static_cast<float>(kDesignWidth);
    // Without an editor the width is in pixels, so the platform scale is divided out: 813 at 1.5
    // gives 1. A width of zero or less counts as scale 1.
    const int width = GetEditorWidth();
    if (width <= 0) return 1.0f;
    return static_cast<float>(width) /
           (static_cast<float>(kDesignWidth) * lastPlatformScale.load(std::memory_order_relaxed));
}

void SorvoAutoMixer::applyEditorScale(float scale) {
    int w = static_cast<int>(std::lround(static_cast<float>(kDesignWidth) * scale));
    int h = static_cast<int>(std::lround(scale * static_cast<float>(kDesignHeight)));
    auto* ui = GetUI();
    if (!ui) return;
    std::tie(w, h) = fitEditorSize(w, h, platformScale());
    // The smaller ratio keeps the whole design inside the fitted size. Scale 3 at platform scale 1
    // asks for 1626 x 1284, is clamped to 1084 x 856 and gives 2.
    const float k = std::min(static_cast<float>(w) / static_cast<float>(kDesignWidth),
                             static_cast<float>(h) / static_cast<float>(kDesignHeight));
    ui->Resize(kDesignWidth, kDesignHeight, k, true);
}

// True only when the request was in bounds and the fit left it alone. Otherwise the arguments
// carry the fitted size back: 800 x 600 becomes 760 x 600 with false.
bool SorvoAutoMixer::ConstrainEditorResize(int& width, int& height) const {
    const float s = platformScale();
    const auto [maxW, maxH] = maxEditorSize(s);
    const bool inBounds = width >= kMinEditorWidth && width <= maxW && height >= kMinEditorHeight && height <= maxH;
    const auto [w, h] = fitEditorSize(width, height, s);
    const bool unchanged = w == width && h == height;
    width = w;
    height = h;
    return inBounds && unchanged;
}

void SorvoAutoMixer::OnParentWindowResize(int width, int height) {
    auto* ui = GetUI();
    if (!ui) return;
    const float s = ui->GetPlatformWindowScale();
    lastPlatformScale.store(s, std::memory_order_relaxed);
    const auto [w, h] = fitEditorSize(width, height, s);
    // Dividing by s turns pixels into points: 813 x 642 at platform scale 1.5 gives 1.
    const float k = std::min(static_cast<float>(w) / (static_cast<float>(kDesignWidth) * s),
                             static_cast<float>(h) / (static_cast<float>(kDesignHeight) * s));
    if (std::fabs(k - ui->GetDrawScale()) > 0.001f) ui->Resize(kDesignWidth, kDesignHeight, k, false);
    SetEditorSize(w, h);
}
