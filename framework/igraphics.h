#pragma once
// The editor's drawing surface as the plug-in sees it: its design size, the draw scale, the platform's
// window scale, and the resize that keeps the delegate's editor size (window pixels) current. The real
// editor derives from it; on its own it stands in for an open editor window.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "framework/iplug_vst3.h"

namespace iplug::igraphics {

// A colour with 0..255 channels.
struct IColor {
  int A = 255, R = 0, G = 0, B = 0;
  constexpr IColor() = default;
  constexpr IColor(int a, int r, int g, int b) : A(a), R(r), G(g), B(b) {}
  bool operator==(const IColor&) const = default;
};

class IGraphics {
public:
  IGraphics(IPlugVST3& delegate, int w, int h, int fps = 60, float scale = 1.0f)
      : delegate_(delegate), width_(w), height_(h), fps_(fps) {
    drawScale_.store(std::clamp(scale, GetMinScale(), GetMaxScale()), std::memory_order_relaxed);
  }
  virtual ~IGraphics() = default;
  IGraphics(const IGraphics&) = delete;
  IGraphics& operator=(const IGraphics&) = delete;

  // Design size (the layout's coordinates at scale 1).
  int Width() const { return width_.load(std::memory_order_relaxed); }
  int Height() const { return height_.load(std::memory_order_relaxed); }
  int FPS() const { return fps_; }
  float GetDrawScale() const { return drawScale_.load(std::memory_order_relaxed); }
  // Pixels per point of the window; set by the window system.
  float GetPlatformWindowScale() const { return platformScale_.load(std::memory_order_relaxed); }
  void SetPlatformWindowScale(float scale) { platformScale_.store(scale, std::memory_order_relaxed); }

  // The scale range follows the delegate's size bounds: 0.75 .. 2 for 407..1084 x 321..856 around 542 x 428.
  float GetMinScale() const {
    const Config& c = delegate_.GetConfig();
    if (c.plugWidth <= 0 || c.plugHeight <= 0) return 0.1f;
    return std::min(static_cast<float>(c.plugMinWidth) / static_cast<float>(c.plugWidth),
                    static_cast<float>(c.plugMinHeight) / static_cast<float>(c.plugHeight));
  }
  float GetMaxScale() const {
    const Config& c = delegate_.GetConfig();
    if (c.plugWidth <= 0 || c.plugHeight <= 0) return 10.0f;
    return std::max(static_cast<float>(c.plugMaxWidth) / static_cast<float>(c.plugWidth),
                    static_cast<float>(c.plugMaxHeight) / static_cast<float>(c.plugHeight));
  }

  // Design size w x h drawn at scale (clamped to the scale range). The delegate's editor size becomes the
  // window size in pixels; with needsPlatformResize the host's window is asked to take that size.
  void Resize(int w, int h, float scale, bool needsPlatformResize = true) {
    scale = std::clamp(scale, GetMinScale(), GetMaxScale());
    width_.store(w, std::memory_order_relaxed);
    height_.store(h, std::memory_order_relaxed);
    drawScale_.store(scale, std::memory_order_relaxed);
    const float pixels = scale * GetPlatformWindowScale();
    const int windowW = static_cast<int>(std::lround(static_cast<float>(w) * pixels));
    const int windowH = static_cast<int>(std::lround(static_cast<float>(h) * pixels));
    if (needsPlatformResize) PlatformResize(windowW, windowH);
    delegate_.SetEditorSize(windowW, windowH);
  }

protected:
  // Asks the host's window for a new size in pixels; nothing without a window.
  virtual void PlatformResize(int /*windowW*/, int /*windowH*/) {}
  IPlugVST3& GetDelegate() const { return delegate_; }

private:
  IPlugVST3& delegate_;
  std::atomic<int> width_, height_;
  int fps_;
  std::atomic<float> drawScale_{1.0f};
  std::atomic<float> platformScale_{1.0f};
};

}  // namespace iplug::igraphics
