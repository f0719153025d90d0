#pragma once
// Off-screen drawing for tests and benchmarks: an EGL display without any window system (Mesa's surfaceless
// platform, software rendering by llvmpipe unless the environment says otherwise), an OpenGL 3.3 core
// context and a framebuffer object of the graphics' window size. Frames are read back top row first.
//
// Threads: one thread uses a renderer; the context is current on it from construction on. The EGL display
// stays initialised until the process ends. A graphics drawn
// by a renderer must have its draw context destroyed (Detach, or the graphics' destructor) while the
// renderer still exists.

#include <string>
#include <vector>

#include "framework/igraphics.h"

namespace iplug::igraphics {

class OffscreenRenderer {
public:
    OffscreenRenderer();
    ~OffscreenRenderer();
    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

    // False when no display or context could be made; Error() says why.
    bool IsValid() const { return context_ != nullptr; }
    const std::string& Error() const { return error_; }
    void MakeCurrent();

    // Creates (Attach) or destroys (Detach) the graphics' draw context with this context current.
    bool Attach(IGraphics& graphics);
    void Detach(IGraphics& graphics);

    // Draws one frame of graphics (attaching it first when needed) into a framebuffer of its window size and,
    // with readBack, reads the pixels back (else only waits for the drawing to finish). Returns the number of
    // controls drawn, -1 on failure.
    int DrawFrame(IGraphics& graphics, bool readBack = true);
    // The same through the graphics' backing store: only what changed is drawn (IGraphics::DrawDirty). By
    // default the framebuffer is the store, as a window whose swap keeps the back buffer: a frame of the
    // graphics drawn last draws only what changed straight into it, any other is drawn in full.
    // SetKeepsPicture(false) makes it a window that doesn't: the graphics keeps a store of its own.
    void SetKeepsPicture(bool keeps) { keeps_ = keeps; }
    int DrawDirtyFrame(IGraphics& graphics, bool readBack = true);

    // The last frame, in pixels.
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<unsigned char>& RGBA() const { return pixels_; }
    // The pixel at (px, py), top-left origin; transparent outside the frame.
    IColor PixelAt(int px, int py) const;
    // The pixel under the design point (x, y) at the scale the last frame was drawn with.
    IColor Pixel(float x, float y) const;
    bool WritePNG(const std::string& path) const;

private:
    void resizeTarget(int w, int h);
    int draw(IGraphics& graphics, bool readBack, bool dirtyOnly);

    void* display_ = nullptr;
    void* context_ = nullptr;
    unsigned fbo_ = 0, color_ = 0, depthStencil_ = 0;
    int targetW_ = 0, targetH_ = 0;
    int width_ = 0, height_ = 0;
    float scale_ = 1.f;
    std::vector<unsigned char> pixels_;
    std::string error_;
    const IGraphics* lastShown_ = nullptr;  // whose frame the framebuffer holds
    bool keeps_ = true;
};

}  // namespace iplug::igraphics
