/*
 * Draws a graphics object without a window and keeps the picture in memory for pixel tests or a
 * PNG. The constructor makes an OpenGL context on the shared display; if that fails, error_ holds
 * the reason and drawing answers -1. Both frame calls go through draw, which sizes a framebuffer,
 * lets the graphics paint into it and reads the pixels back on request. The pixel and PNG calls
 * use the last picture read back and need no context. Detach needs the context, so it must come
 * before the renderer is destroyed.
 */
#include "framework/offscreen.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include "stb_image_write.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace iplug::igraphics {

namespace {

// One display for the process, initialised on first use and kept: terminating it unloads Mesa's driver,
// which leaves some of the driver's own allocations behind unreachable, and reloading it costs time.
std::mutex gDisplayMutex;
EGLDisplay gDisplay = EGL_NO_DISPLAY;

// Answers the shared display, or EGL_NO_DISPLAY with the reason in error.
EGLDisplay acquireDisplay(std::string& error) {
    std::lock_guard lock(gDisplayMutex);
    if (gDisplay != EGL_NO_DISPLAY) return gDisplay;
    // Software rendering without a window system, also as root in CI without a display.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    // The last argument 0 keeps a value already in the environment, so a driver chosen there wins.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error = "no surfaceless EGL display";
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        error = "eglInitialize failed";
        return EGL_NO_DISPLAY;
    }
    // Stored only once initialised, so after a failure the next renderer tries again.
    gDisplay = display;
    return gDisplay;
}

}  // namespace

OffscreenRenderer::OffscreenRenderer() {
    EGLDisplay display = acquireDisplay(error_);
    if (display == EGL_NO_DISPLAY) return;
    display_ = display;
    // EGL creates contexts for the bound API, which is OpenGL ES unless changed.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error_ = "no desktop OpenGL through EGL";
        return;
    }
    // Surface type 0 asks for no kind of surface. The EGL default demands window support, which a
    // surfaceless display may not offer.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // The call can succeed with no match, hence the test of count.
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) {
        error_ = "no EGL config for OpenGL";
        return;
    }
    const EGLint contextAttribs[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
        error_ = "no OpenGL 3.3 core context";
        return;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // context_ is not set yet, so the destructor would not free this context.
        eglDestroyContext(display, context);
        error_ = "the context cannot be made current without a surface";
        return;
    }
    context_ = context;
}

OffscreenRenderer::~OffscreenRenderer() {
    if (context_) {
        // The GL names belong to this context and can be deleted only while it is current. The
        // display stays initialised for other renderers.
        MakeCurrent();
        if (fbo_) glDeleteFramebuffers(1, &fbo_);
        if (color_) glDeleteRenderbuffers(1, &color_);
        if (depthStencil_) glDeleteRenderbuffers(1, &depthStencil_);
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }
}

void OffscreenRenderer::MakeCurrent() {
    if (context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
}

bool OffscreenRenderer::Attach(IGraphics& graphics) {
    if (!context_) return false;
    MakeCurrent();
    return graphics.CreateDrawContext();
}

void OffscreenRenderer::Detach(IGraphics& graphics) {
    if (!context_) return;
    MakeCurrent();
    graphics.DestroyDrawContext();
    // Forgotten so that a later graphics at the same address is not taken for the one last shown.
    if (lastShown_ == &graphics) lastShown_ = nullptr;
}

void OffscreenRenderer::resizeTarget(int w, int h) {
    // An unchanged size keeps the storage and its picture, which a partial frame builds on; new
    // storage has undefined content.
    if (fbo_ && w == targetW_ && h == targetH_) return;
    if (!fbo_) {
        glGenFramebuffers(1, &fbo_);
        glGenRenderbuffers(1, &color_);
        glGenRenderbuffers(1, &depthStencil_);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, color_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, depthStencil_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
    // NanoVG fills paths through the stencil buffer, so colour alone would not do.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil_);
    targetW_ = w;
    targetH_ = h;
}

int OffscreenRenderer::DrawFrame(IGraphics& graphics, bool readBack) {
    return draw(graphics, readBack, false);
}

int OffscreenRenderer::DrawDirtyFrame(IGraphics& graphics, bool readBack) {
    return draw(graphics, readBack, true);
}

int OffscreenRenderer::draw(IGraphics& graphics, bool readBack, bool dirtyOnly) {
    if (!context_) return -1;
    MakeCurrent();
    if (!graphics.HasDrawContext() && !graphics.CreateDrawContext()) {
        error_ = "NanoVG could not start on the context";
        return -1;
    }
    const int w = graphics.WindowWidth(), h = graphics.WindowHeight();
    if (w <= 0 || h <= 0) return -1;
    // Compared before resizeTarget, which overwrites the stored size and would hide a change.
    const bool sameTarget = fbo_ && w == targetW_ && h == targetH_ && lastShown_ == &graphics;
    resizeTarget(w, h);
    graphics.SetTargetKeepsPicture(keeps_);
    // Another size or another graphics means the target does not hold this one's last picture, so
    // it is told before it draws.
    if (!sameTarget) graphics.TargetChanged();
    lastShown_ = &graphics;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error_ = "incomplete framebuffer";
        return -1;
    }
    const int drawn = dirtyOnly ? graphics.DrawDirty() : graphics.DrawFrame();
    glFinish();
    // Without a read back, the pixels, size and scale of the earlier picture stay together
    // unchanged.
    if (!readBack) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return drawn;
    }
    width_ = w;
    height_ = h;
    // Saved with the pixels so that Pixel converts coordinates with the scale this picture was
    // drawn at.
    scale_ = graphics.GetDrawScale() * graphics.GetPlatformWindowScale();
    // Four bytes a pixel: 200 x 100 takes 80000 bytes.
    pixels_.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<unsigned char> bottomUp(pixels_.size());
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    // GL's first row is the bottom one.
    const size_t row = static_cast<size_t>(w) * 4;
    // Flips the picture to top row first: with h = 100, row 0 comes from GL row 99.
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels_.data() + static_cast<size_t>(y) * row,
                    bottomUp.data() + static_cast<size_t>(h - 1 - y) * row, row);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return drawn;
}

IColor OffscreenRenderer::PixelAt(int px, int py) const {
    if (px < 0 || py < 0 || px >= width_ || py >= height_) return COLOR_TRANSPARENT;
    const unsigned char* p = pixels_.data() + (static_cast<size_t>(py) * static_cast<size_t>(width_) + px) * 4;
    // The buffer holds red, green, blue, alpha, while IColor takes alpha first.
    return IColor(p[3], p[0], p[1], p[2]);
}

IColor OffscreenRenderer::Pixel(float x, float y) const {
    // At scale 2, x = 10.4 gives 20.8 and so pixel 20. Floor turns -0.5 into -1, outside the
    // picture, where a plain cast would give 0.
    return PixelAt(static_cast<int>(std::floor(x * scale_)), static_cast<int>(std::floor(y * scale_)));
}

bool OffscreenRenderer::WritePNG(const std::string& path) const {
    // False before the first read back, and also when the file cannot be written.
    if (pixels_.empty()) return false;
    return stbi_write_png(path.c_str(), width_, height_, 4, pixels_.data(), width_ * 4) != 0;
}

}  // namespace iplug::igraphics
