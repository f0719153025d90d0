// IGraphics drawing on NanoVG: the draw context, the frame, primitives, fonts, text and SVG images.
//
// Every coordinate stays in design units: a frame begins with the window's size divided by the pixel scale
// (draw scale x platform scale) and that scale as the device pixel ratio, so NanoVG scales paths, strokes
// and text and rasterises text and curves at the real pixel size.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "framework/icontrol.h"
#include "framework/igraphics.h"
#include "framework/igraphics_private.h"
#include "nanovg.h"
// Selects the OpenGL 3 backend of nanovg_gl.h, the one that provides nvgCreateGL3 and
// nvgDeleteGL3; it has to be defined before that header is included.
#define NANOVG_GL3 1
#include "nanovg_gl.h"

#include "fontstash.h"

namespace iplug::igraphics {

namespace {

constexpr float kPi = 3.14159265358979f;

// Channels are clamped before the narrowing cast: 300 becomes 255 and -5 becomes 0, where a bare
// cast would wrap 300 round to 44.
NVGcolor nvgColor(const IColor& c) {
    auto ch = [](int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); };
    return nvgRGBA(ch(c.R), ch(c.G), ch(c.B), ch(c.A));
}

// 0 degrees straight up, clockwise, to NanoVG's radians from the x axis (y down, so also clockwise).
float toRadians(float degrees) {
    // Worked values: 0 gives -pi/2, which points up with y down; 90 gives 0, to the right; 180
    // gives pi/2, straight down.
    return (degrees - 90.f) * kPi / 180.f;
}

// One slash is enough to make the argument a path, which then bypasses the resource folder.
bool isPath(const char* name) {
    return std::strchr(name, '/') != nullptr;
}

// A resource name, or a path; a name without an extension also tries ext.
std::vector<std::string> candidatePaths(const char* nameOrPath, const char* ext) {
    // The order is the order of trial: the name as given first, then with the extension, so "logo"
    // with ".svg" yields the folder's "logo" and then "logo.svg". A null or empty name yields an
    // empty list, so the callers' loops do not run and loading fails quietly.
    std::vector<std::string> paths;
    if (!nameOrPath || !*nameOrPath) return paths;
    std::string base = isPath(nameOrPath) ? nameOrPath : GetResourceDir() + "/" + nameOrPath;
    paths.push_back(base);
    if (std::strchr(nameOrPath, '.') == nullptr) paths.push_back(base + ext);
    return paths;
}

// Null stands for an unreadable file and for an empty one alike, so LoadFont has a single test to
// make. The bytes are shared because both font stashes keep raw pointers into them for as long as
// the font is registered.
std::shared_ptr<std::vector<unsigned char>> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    auto data = std::make_shared<std::vector<unsigned char>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
    if (data->empty()) return nullptr;
    return data;
}

// fontstash calls this when a glyph finds no room, then tries once more to place it. The measuring
// atlas doubles from 512 to 1024 to 2048; once it is 2048 wide it is emptied at the same size
// instead, and glyphs are rasterised again as they are needed.
void resetAtlasWhenFull(void* uptr, int error, int) {
    if (error == FONS_ATLAS_FULL) {
        auto* stash = static_cast<FONScontext*>(uptr);
        int w = 0, h = 0;
        fonsGetAtlasSize(stash, &w, &h);
        if (w < 2048) {
            fonsExpandAtlas(stash, w * 2, h * 2);
        } else {
            fonsResetAtlas(stash, w, h);
        }
    }
}

// Raised before use by CreateDrawContext, so the first context is 1 and 0 can stand for no
// context. It tells two contexts apart even if the second is allocated at the address of the
// first.
unsigned long long gContextGeneration = 0;  // UI thread only

// Images of SVG documents that went away, deleted by the next frame of their context (the GL context is
// current only then). UI thread only.
struct RetiredImage {
    // An image number means something only inside the context that made it, so the generation
    // decides who may delete it.
    unsigned long long generation;
    int image;
};
std::vector<RetiredImage> gRetiredImages;

}  // namespace

// ---- Fonts ----

IGraphics::Fonts::Fonts() {
    // This stash gets no render callbacks and exists only for measuring, so MeasureText works with
    // no GL context at all. The top-left origin flag gives it the same y-down direction as
    // drawing.
    FONSparams params{};
    params.width = 512;
    params.height = 512;
    params.flags = FONS_ZERO_TOPLEFT;
    measure = fonsCreateInternal(&params);
    if (measure) fonsSetErrorCallback(measure, resetAtlasWhenFull, measure);
}

// The destructor body runs before the members are destroyed, so the font bytes this stash points
// at are still alive while it is deleted.
IGraphics::Fonts::~Fonts() {
    if (measure) fonsDeleteInternal(measure);
}

const IGraphics::Fonts::Font* IGraphics::Fonts::find(const char* name) const {
    // Three steps of fallback: the requested name, DEFAULT_FONT, then whichever font the map lists
    // first. Null is returned only when no font has been loaded, so an unknown name still produces
    // text.
    auto it = fonts.find(name ? name : "");
    if (it == fonts.end()) it = fonts.find(DEFAULT_FONT);
    if (it == fonts.end()) it = fonts.begin();
    return it == fonts.end() ? nullptr : &it->second;
}

void IGraphics::Fonts::attach(NVGcontext* vg) {
    // Fonts may be loaded before a context exists, and each new context starts without any, so all
    // of them are registered again here. The final 0 tells NanoVG not to free the bytes, which
    // stay owned by the shared vector. A failed registration leaves -1, and DrawText skips such a
    // font.
    for (auto& [name, font] : fonts)
        font.drawId = nvgCreateFontMem(vg, name.c_str(), font.data->data(), static_cast<int>(font.data->size()), 0);
}

void IGraphics::Fonts::detach() {
    // The numbers belong to the context about to be destroyed; -1 makes DrawText return early
    // until attach hands out new ones. Measuring ids are untouched, so MeasureText goes on
    // working.
    for (auto& entry : fonts) entry.second.drawId = -1;
}

bool IGraphics::LoadFont(const char* fontID, const char* fileNameOrResID) {
    if (!fontID || !*fontID) return false;
    std::shared_ptr<std::vector<unsigned char>> data;
    // The first candidate that can be read wins; when none can, data stays null and the load is
    // refused below.
    for (const std::string& path : candidatePaths(fileNameOrResID, ".ttf"))
        if ((data = readFile(path))) break;
    if (!data || !fonts_->measure) return false;
    Fonts::Font font;
    font.data = data;
    font.measureId = fonsAddFontMem(fonts_->measure, fontID, data->data(), static_cast<int>(data->size()), 0, 0);
    if (font.measureId < 0) return false;  // not a font fontstash can read
    // With a context open the font can be drawn at once; without one, attach registers it when the
    // context is created.
    if (vg_) font.drawId = nvgCreateFontMem(vg_, fontID, data->data(), static_cast<int>(data->size()), 0);
    // A font registered again under the same name keeps the old bytes alive: the stashes still point at them.
    auto it = fonts_->fonts.find(fontID);
    if (it != fonts_->fonts.end()) fonts_->retired.push_back(it->second.data);
    // Replacing the entry makes later lookups use the new ids, although the stashes still hold the
    // font registered earlier under this name.
    fonts_->fonts[fontID] = font;
    return true;
}

// ---- SVG ----

ISVG::Impl::~Impl() {
    // The images cannot be deleted here, because a document can go away at a moment when no GL
    // context is current. They are queued with the generation of their context, and the next
    // DrawFrame or DrawDirty of that context deletes them.
    if (handle) g_object_unref(handle);
    for (const Cached& c : cache) gRetiredImages.push_back({cacheGeneration, c.image});
}

// Returns the NanoVG image of the document rasterised at exactly w x h pixels, or -1 when it
// cannot be drawn. The cache is kept in order of use, oldest at the front, and belongs to one
// context at a time.
int ISVG::Impl::image(NVGcontext* vg, unsigned long long generation, int w, int h) {
    // Both values are compared because a new context may reuse the address of a destroyed one; the
    // generation still differs then.
    if (generation != cacheGeneration || vg != cacheContext) {
        cache.clear();  // images of a destroyed context are gone with it
        cacheGeneration = generation;
        cacheContext = vg;
    }
    for (size_t i = 0; i < cache.size(); ++i) {
        if (cache[i].w == w && cache[i].h == h) {
            // Copied rather than referenced: the erase shifts the later entries down, so a
            // reference would read the wrong one. Moving the hit to the back keeps the order of
            // use: with sizes A, B, C, D, a hit on A gives B, C, D, A, and the next new size
            // pushes out B.
            const Cached hit = cache[i];
            cache.erase(cache.begin() + static_cast<long>(i));
            cache.push_back(hit);
            return hit.image;
        }
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // Cairo reports failure through the surface's status and not by a null pointer, and the error
    // surface is released like a normal one.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return -1;
    }
    cairo_t* cr = cairo_create(surface);
    // The viewport makes librsvg scale the vector document to the requested pixels, so a larger
    // size gains detail instead of being a stretched bitmap.
    const RsvgRectangle viewport{0.0, 0.0, static_cast<double>(w), static_cast<double>(h)};
    GError* error = nullptr;
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    // Cairo may still hold pending drawing; it must be flushed before the pixels are read
    // directly.
    cairo_surface_flush(surface);
    int img = -1;
    if (drawn) {
        // Cairo keeps premultiplied ARGB in native-endian words; NanoVG takes RGBA bytes.
        const unsigned char* src = cairo_image_surface_get_data(surface);
        // Source rows are stepped by the stride, which Cairo may make longer than w * 4 bytes,
        // while the output rows are packed tightly as NanoVG expects.
        const int stride = cairo_image_surface_get_stride(surface);
        std::vector<unsigned char> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(src + static_cast<ptrdiff_t>(y) * stride);
            unsigned char* out = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
            for (int x = 0; x < w; ++x) {
                // The shifts work on the value of the word, so the byte order of the machine does
                // not matter: 0x80402010 gives R 0x40, G 0x20, B 0x10 and A 0x80.
                const uint32_t p = row[x];
                out[4 * x + 0] = static_cast<unsigned char>((p >> 16) & 0xff);
                out[4 * x + 1] = static_cast<unsigned char>((p >> 8) & 0xff);
                out[4 * x + 2] = static_cast<unsigned char>(p & 0xff);
                out[4 * x + 3] = static_cast<unsigned char>((p >> 24) & 0xff);
            }
        }
        // The flag tells NanoVG that the colours are already multiplied by alpha; without it they
        // would be multiplied a second time and soft edges would darken.
        img = nvgCreateImageRGBA(vg, w, h, NVG_IMAGE_PREMULTIPLIED, rgba.data());
    }
    cairo_surface_destroy(surface);
    if (img < 0) return -1;
    // A few sizes stay (the window may toggle between scales); the least recently used goes.
    constexpr size_t kMaxCached = 4;
    // Eviction comes after the new image exists, so a failed rasterisation leaves the cache as it
    // was.
    if (cache.size() >= kMaxCached) {
        nvgDeleteImage(vg, cache.front().image);
        cache.erase(cache.begin());
    }
    cache.push_back({w, h, img});
    return img;
}

// Tries each candidate until one parses and has a usable size. The handle then passes to the Impl,
// which releases it when the last ISVG copy is gone. A document that fails at any step gives an
// empty ISVG, which DrawSVG ignores.
ISVG IGraphics::LoadSVG(const char* fileNameOrResID, const char*, float dpi) {
    for (const std::string& path : candidatePaths(fileNameOrResID, ".svg")) {
        GError* error = nullptr;
        RsvgHandle* handle = rsvg_handle_new_from_file(path.c_str(), &error);
        if (error) g_error_free(error);
        if (!handle) continue;
        // Must come before the size is asked for, since lengths in physical units are converted
        // with it: at 72 dpi a width of 1in is 72 pixels. Zero or a negative value falls back to
        // 72.
        rsvg_handle_set_dpi(handle, dpi > 0.f ? dpi : 72.0);
        double w = 0.0, h = 0.0;
        // The size in pixels is not available when the document gives none or gives it in percent.
        // The viewBox then stands in for it: one of 0 0 200 100 makes the image 200 x 100.
        if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
            gboolean hasW = FALSE, hasH = FALSE, hasViewBox = FALSE;
            RsvgLength lw{}, lh{};
            RsvgRectangle viewBox{};
            rsvg_handle_get_intrinsic_dimensions(handle, &hasW, &lw, &hasH, &lh, &hasViewBox, &viewBox);
            if (hasViewBox) {
                w = viewBox.width;
                h = viewBox.height;
            }
        }
        // Written as a negated test so that a NaN size is refused too. No Impl owns the handle
        // yet, so it is released by hand.
        if (!(w > 0.0 && h > 0.0)) {
            g_object_unref(handle);
            continue;
        }
        auto impl = std::make_shared<ISVG::Impl>();
        impl->handle = handle;
        impl->width = static_cast<float>(w);
        impl->height = static_cast<float>(h);
        return ISVG(impl);
    }
    return ISVG();
}

// ---- Draw context and frame ----

bool IGraphics::CreateDrawContext() {
    // Calling this again with a context open changes nothing, so fonts are not registered twice.
    if (vg_) return true;
    // Stencil strokes keep a translucent stroke from darkening where it overlaps itself. They need
    // a stencil buffer, which is why the backing store carries one and every clear includes the
    // stencil bit.
    vg_ = nvgCreateGL3(NVG_ANTIALIAS | NVG_STENCIL_STROKES);
    if (!vg_) return false;
    // The number is raised before anything is made in the context, so every SVG cache filled
    // earlier is seen as stale at its next use.
    ++gContextGeneration;
    fonts_->contextGeneration = gContextGeneration;
    fonts_->attach(vg_);
    SetAllControlsDirty();
    InvalidateBackingStore();
    return true;
}

void IGraphics::DestroyDrawContext() {
    if (!vg_) return;
    // Everything that holds GL names or NanoVG ids is let go first, while the GL context is still
    // current; the NanoVG context goes last.
    releaseBackingStore();
    fonts_->detach();
    const unsigned long long generation = fonts_->contextGeneration;
    // NanoVG deletes its own textures along with the context, so queued deletions for this
    // generation have nothing left to do.
    std::erase_if(gRetiredImages, [generation](const RetiredImage& r) { return r.generation == generation; });
    nvgDeleteGL3(vg_);
    vg_ = nullptr;
    fonts_->contextGeneration = 0;
}

namespace {

// A rectangle of window pixels, top-left origin, right and bottom exclusive.
struct PixelRect {
    int l = 0, t = 0, r = 0, b = 0;
    bool empty() const { return r <= l || b <= t; }
    // Widened to long before the multiplication. An empty rectangle counts 0, where inverted edges
    // could otherwise give a misleading product.
    long area() const { return empty() ? 0 : static_cast<long>(r - l) * (b - t); }
    // Shared edges count as meeting although right and bottom are exclusive: columns 0..10 and
    // 10..20 do meet, so neighbours are merged into one pass.
    bool meets(const PixelRect& o) const { return l <= o.r && o.l <= r && t <= o.b && o.t <= b; }
};

// The pixels a design rectangle (with the dirty margin) may touch at the pixel scale, inside w x h.
PixelRect pixelsOf(const IRECT& r, float scale, int w, int h) {
    // Rounding goes outward so that partly covered pixels are included: 10..50 becomes 6..54 with
    // the margin, which at scale 1.25 is 7.5..67.5 and so pixels 7..68. The result is cut to the
    // picture and may come out empty when the rectangle lies outside it.
    const IRECT p = r.GetPadded(IGraphics::kDirtyMargin);
    PixelRect px;
    px.l = std::max(0, static_cast<int>(std::floor(p.L * scale)));
    px.t = std::max(0, static_cast<int>(std::floor(p.T * scale)));
    px.r = std::min(w, static_cast<int>(std::ceil(p.R * scale)));
    px.b = std::min(h, static_cast<int>(std::ceil(p.B * scale)));
    return px;
}

// Tested before the margin is added: padding would turn the empty rectangle of a hidden control
// into a small region at the window's corner.
bool hasArea(const IRECT& r) {
    return r.R > r.L && r.B > r.T;
}

// Rectangles that overlap or touch become their bounding box, until none do.
void mergeRegions(std::vector<PixelRect>& regions) {
    // The search starts over after each merge because the grown box may now reach a region it
    // missed before. With columns 0..10, 20..30 and 8..22 on the same rows, the first and third
    // give 0..22, which then meets 20..30 and gives 0..30. Each merge removes one entry, so the
    // loop ends.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < regions.size() && !merged; ++i) {
            for (size_t j = i + 1; j < regions.size(); ++j) {
                if (!regions[i].meets(regions[j])) continue;
                PixelRect& a = regions[i];
                const PixelRect& b = regions[j];
                a = {std::min(a.l, b.l), std::min(a.t, b.t), std::max(a.r, b.r), std::max(a.b, b.b)};
                regions.erase(regions.begin() + static_cast<long>(j));
                merged = true;
                break;
            }
        }
    }
}

}  // namespace

// Shared by DrawFrame and DrawDirty, which must have bound the framebuffer, set the viewport and
// cleared beforehand. pixelClip only selects which controls are drawn; no clip is set from it
// here.
int IGraphics::drawScene(int w, int h, float scale, const IRECT* pixelClip) {
    // NanoVG gets the size in design units: a 542 x 428 design at scale 1.5 has 813 x 642 pixels,
    // and 813 / 1.5 is 542 again.
    nvgBeginFrame(vg_, static_cast<float>(w) / scale, static_cast<float>(h) / scale, scale);
    if (background_) {
        // Each Draw is bracketed by save and restore, so a clip region or transform it leaves set
        // does not reach the next control. The background is not part of the returned count.
        nvgSave(vg_);
        background_->Draw(*this);
        nvgRestore(vg_);
    }
    int drawn = 0;
    for (const auto& c : controls_) {
        if (c->IsHidden()) continue;
        // The control's rectangle is widened by the same margin as the regions, so a neighbour
        // whose halo reaches into the region is drawn again as well. The comparisons are strict
        // for exclusive edges: a control ending at column 80 does not meet a region starting
        // there.
        if (pixelClip) {
            const PixelRect px = pixelsOf(c->mRECT, scale, w, h);
            if (px.empty() || px.l >= pixelClip->R || px.r <= pixelClip->L || px.t >= pixelClip->B ||
                px.b <= pixelClip->T)
                continue;
        }
        nvgSave(vg_);
        c->Draw(*this);
        nvgRestore(vg_);
        ++drawn;
    }
    drawOverlays();
    // NanoVG collects the drawing calls and sends them to GL only here, so the target framebuffer
    // and the viewport have to stay as they are until this returns.
    nvgEndFrame(vg_);
    return drawn;
}

int IGraphics::DrawFrame() {
    if (!vg_) return 0;
    const float scale = GetDrawScale() * GetPlatformWindowScale();
    const int w = WindowWidth();
    const int h = WindowHeight();
    // With a surface 900 rows high and a picture of 856 the picture starts at row 44, at the top
    // of the surface. The clear below is not limited by the viewport, so the 44 rows underneath
    // turn black as well.
    glViewport(0, PictureBottomRow(h), w, h);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const unsigned long long generation = fonts_->contextGeneration;
    // The context is current here, which deleting textures needs. Entries of another generation
    // stay queued, since their numbers could name unrelated images in this context.
    std::erase_if(gRetiredImages, [this, generation](const RetiredImage& r) {
        if (r.generation != generation) return false;
        nvgDeleteImage(vg_, r.image);
        return true;
    });
    // With anything dirty the backing store misses a change once the flags are clear.
    if (takeDirtyMarks()) storeValid_ = false;
    const int drawn = drawScene(w, h, scale, nullptr);
    targetHolds_ = false;  // drawn past the store: the next DrawDirty draws everything into a keeping target
    return drawn;
}

// Besides clearing marks, this sets the baseline for the next DrawDirty: mDrawnRECT holds where
// each control now appears, and is empty for a hidden one.
bool IGraphics::takeDirtyMarks() {
    bool any = overlay_->redrawNeeded || (background_ && background_->mDirty);
    if (background_) background_->mDirty = false;
    for (const auto& c : controls_) {
        // A control whose rectangle or visibility differs from what was last drawn counts as
        // changed even without a dirty mark. The short circuit skips only comparisons; the resets
        // below run for every control.
        any = any || c->mDirty || c->mDrawnRECT != (c->IsHidden() ? IRECT() : c->mRECT);
        c->mDirty = false;
        c->mDirtyAreas.clear();
        c->mDrawnRECT = c->IsHidden() ? IRECT() : c->mRECT;
    }
    overlay_->redrawNeeded = false;
    return any;
}

bool IGraphics::ensureBackingStore(int w, int h) {
    // An unchanged size keeps the storage and with it the picture, which is what makes partial
    // drawing possible.
    if (storeFbo_ && storeW_ == w && storeH_ == h) return true;
    // The names are made once; a change of size only gives the same objects new storage.
    if (!storeFbo_) {
        glGenFramebuffers(1, &storeFbo_);
        glGenRenderbuffers(1, &storeColor_);
        glGenRenderbuffers(1, &storeDepthStencil_);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, storeColor_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, storeDepthStencil_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // The binding is put back afterwards, so the caller's target is still bound when DrawDirty
    // falls back to DrawFrame.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, storeFbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, storeColor_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, storeDepthStencil_);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    storeW_ = w;
    storeH_ = h;
    // New storage has undefined contents, so the next frame has to be drawn in full.
    storeValid_ = false;
    // Releasing sets the names back to 0, so a later call starts from nothing instead of reusing
    // an incomplete framebuffer.
    if (!complete) releaseBackingStore();
    return complete;
}

// Needs the GL context that made the objects to be current. The zeroed names make a second call
// harmless and force ensureBackingStore to build a new store.
void IGraphics::releaseBackingStore() {
    if (storeFbo_) glDeleteFramebuffers(1, &storeFbo_);
    if (storeColor_) glDeleteRenderbuffers(1, &storeColor_);
    if (storeDepthStencil_) glDeleteRenderbuffers(1, &storeDepthStencil_);
    storeFbo_ = storeColor_ = storeDepthStencil_ = 0;
    storeW_ = storeH_ = 0;
    storeValid_ = false;
}

bool IGraphics::PresentBackingStore() {
    if (targetKeeps_) return vg_ && targetHolds_;  // the target is the store: nothing to copy
    // An invalid store is refused so that an outdated or undefined picture is never shown; the
    // caller has to draw instead.
    if (!vg_ || !storeFbo_ || !storeValid_) return false;
    GLint target = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    // The scissor test would limit the clear and the copy alike.
    glDisable(GL_SCISSOR_TEST);
    // A surface larger than the picture: the picture sits at its top-left corner, the rest is black.
    if (surfaceWidth_ > storeW_ || surfaceHeight_ > storeH_) {
        glClearColor(0.f, 0.f, 0.f, 1.f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // With a picture of 642 rows, a surface of 700 gives 58 and leaves the black rows at the
    // bottom, while one of 600 gives -42, so the lowest 42 rows of the picture fall outside and
    // are cropped.
    const int y = PictureBottomRow(storeH_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, storeFbo_);
    // Source and destination have equal size, so this is a copy pixel by pixel without filtering.
    // Only colour is needed; the stencil is of use during drawing alone.
    glBlitFramebuffer(0, 0, storeW_, storeH_, 0, y, storeW_, y + storeH_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Binds both the read and the draw side, so the store does not stay behind as the read
    // framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
    return true;
}

int IGraphics::DrawDirty() {
    if (!vg_) return 0;
    const float scale = GetDrawScale() * GetPlatformWindowScale();
    const int w = WindowWidth();
    const int h = WindowHeight();
    // A window of no size gets no store, and the dirty marks remain for a later frame.
    if (w <= 0 || h <= 0) return 0;
    // Read before the store is bound, because the finished picture has to go back to this
    // framebuffer.
    GLint target = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    // A target that keeps its pixels is the backing store itself: frames draw straight into it, in full
    // whenever it may not hold this picture. Otherwise the store is a framebuffer object of ours.
    const bool direct = targetKeeps_;
    if (!direct && !ensureBackingStore(w, h)) return DrawFrame();  // no store: straight into the target

    // Overlays and the background report no rectangle of their own here, so a change in either
    // redraws the whole picture.
    bool full =
        (direct ? !targetHolds_ : !storeValid_) || overlay_->redrawNeeded || (background_ && background_->mDirty);
    std::vector<PixelRect> regions;
    if (!full) {
        auto add = [&](const IRECT& r) {
            if (!hasArea(r)) return;
            const PixelRect px = pixelsOf(r, scale, w, h);
            if (!px.empty()) regions.push_back(px);
        };
        for (const auto& c : controls_) {
            if (!c->mDirty) continue;
            // Partial areas are trusted only while the control is visible and exactly where it was
            // last drawn. If it moved or was hidden, its old place has to be repainted too, which
            // the areas do not cover.
            if (!c->mDirtyAreas.empty() && !c->IsHidden() && c->mRECT == c->mDrawnRECT) {
                for (const IRECT& a : c->mDirtyAreas) add(a);
                continue;
            }
            // A control moved from 10..50 to 100..140 adds both places: the old one so that what
            // lay beneath reappears, the new one for the control itself. One just shown has an
            // empty old rectangle, which add drops; one just hidden adds only the old.
            add(c->mDrawnRECT);
            if (!c->IsHidden() && c->mRECT != c->mDrawnRECT) add(c->mRECT);
        }
        mergeRegions(regions);
        // After merging, no two regions overlap, so the sum counts no pixel twice. For 542 x 428
        // pixels, 231976 in all, a total above 115988 switches to a full pass; exactly half stays
        // partial.
        long area = 0;
        for (const PixelRect& r : regions) area += r.area();
        // Most of the window: one pass over all of it costs less than several clipped ones.
        if (2 * area > static_cast<long>(w) * h) full = true;
    }

    // The picture's bottom row in the framebuffer drawn (GL counts rows from the bottom; a larger surface
    // shows the picture at its top-left corner).
    const int y0 = direct ? PictureBottomRow(h) : 0;
    // From here until the target is bound again, drawing goes into the store and the caller's
    // framebuffer is untouched.
    if (!direct) glBindFramebuffer(GL_FRAMEBUFFER, storeFbo_);
    glViewport(0, y0, w, h);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    const unsigned long long generation = fonts_->contextGeneration;
    std::erase_if(gRetiredImages, [this, generation](const RetiredImage& r) {
        if (r.generation != generation) return false;
        nvgDeleteImage(vg_, r.image);
        return true;
    });
    // The marks are taken before drawing: one a control makes while the frame draws (a callback that
    // moves or changes another control) is drawn by the next frame.
    takeDirtyMarks();
    int drawn = 0;
    if (full) {
        glDisable(GL_SCISSOR_TEST);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);  // and any margin: black
        drawn = drawScene(w, h, scale, nullptr);
        lastDirtyPixels_ = static_cast<long>(w) * h;
    } else {
        lastDirtyPixels_ = 0;
        glEnable(GL_SCISSOR_TEST);
        // For a picture of 642 rows with y0 at 0, a region from row 9 to row 81 gets its lower
        // edge at GL row 642 - 81 = 561 and a height of 72.
        for (const PixelRect& r : regions) {
            // GL's rows count from the bottom.
            glScissor(r.l, y0 + h - r.b, r.r - r.l, r.b - r.t);
            glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            // The same pixel rectangle as an IRECT, the form in which drawScene compares it with
            // the controls; the values are pixels here, not design units.
            const IRECT clip(static_cast<float>(r.l), static_cast<float>(r.t), static_cast<float>(r.r),
                             static_cast<float>(r.b));
            drawn += drawScene(w, h, scale, &clip);
            lastDirtyPixels_ += r.area();
        }
        glDisable(GL_SCISSOR_TEST);
    }
    // There is nothing to copy in this case: the bound target itself now holds the whole picture,
    // and later frames may build on it.
    if (direct) {
        targetHolds_ = true;
        return drawn;
    }
    // Has to be set before PresentBackingStore, which refuses an invalid store. The target is
    // bound again first because that method copies into whatever is bound for drawing.
    storeValid_ = true;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
    PresentBackingStore();
    return drawn;
}

void IGraphics::drawOverlays() {
    nvgSave(vg_);
    // Popups, text entry and tooltips may extend over the whole window, so no NanoVG clip may be
    // in force when they are drawn.
    nvgResetScissor(vg_);
    overlay_->draw(*this);
    nvgRestore(vg_);
}

// ---- Primitives ----

namespace {

// Sets NanoVG's composite operation and global alpha, which stay in force for later drawing; a
// null blend sets plain source-over at full alpha. That is why the callers either call it again
// with null or restore the saved state.
void applyBlend(NVGcontext* vg, const IBlend* blend) {
    if (!blend) {
        nvgGlobalCompositeOperation(vg, NVG_SOURCE_OVER);
        nvgGlobalAlpha(vg, 1.f);
        return;
    }
    switch (blend->mMethod) {
        case EBlend::Default:
        case EBlend::SourceOver:
            nvgGlobalCompositeOperation(vg, NVG_SOURCE_OVER);
            break;
        case EBlend::Clear:
            // Both factors are zero, so the pixels covered become transparent black whatever
            // colour is drawn.
            nvgGlobalCompositeBlendFunc(vg, NVG_ZERO, NVG_ZERO);
            break;
        case EBlend::SourceIn:
            nvgGlobalCompositeOperation(vg, NVG_SOURCE_IN);
            break;
        case EBlend::SourceOut:
            nvgGlobalCompositeOperation(vg, NVG_SOURCE_OUT);
            break;
        case EBlend::SourceAtop:
            nvgGlobalCompositeOperation(vg, NVG_ATOP);
            break;
        case EBlend::DestOver:
            nvgGlobalCompositeOperation(vg, NVG_DESTINATION_OVER);
            break;
        case EBlend::DestIn:
            nvgGlobalCompositeOperation(vg, NVG_DESTINATION_IN);
            break;
        case EBlend::DestOut:
            nvgGlobalCompositeOperation(vg, NVG_DESTINATION_OUT);
            break;
        case EBlend::DestAtop:
            nvgGlobalCompositeOperation(vg, NVG_DESTINATION_ATOP);
            break;
        case EBlend::Add:
            nvgGlobalCompositeOperation(vg, NVG_LIGHTER);
            break;
        case EBlend::XOR:
            nvgGlobalCompositeOperation(vg, NVG_XOR);
            break;
    }
    // The weight multiplies the alpha of the colour: 0.5 with an alpha of 128 acts like 64. Values
    // outside 0..1 are cut to that range.
    nvgGlobalAlpha(vg, std::clamp(blend->mWeight, 0.f, 1.f));
}

// Paints the path the caller has just built. The blend is reset at the end so that it applies to
// this one shape.
void fill(NVGcontext* vg, const IColor& color, const IBlend* blend) {
    applyBlend(vg, blend);
    nvgFillColor(vg, nvgColor(color));
    nvgFill(vg);
    applyBlend(vg, nullptr);
}

// Counterpart of fill for outlines. The thickness is in design units and grows with the draw
// scale.
void stroke(NVGcontext* vg, const IColor& color, const IBlend* blend, float thickness) {
    applyBlend(vg, blend);
    nvgStrokeColor(vg, nvgColor(color));
    nvgStrokeWidth(vg, thickness);
    nvgStroke(vg);
    applyBlend(vg, nullptr);
}

}  // namespace

void IGraphics::FillRect(const IColor& color, const IRECT& r, const IBlend* blend) {
    // Without a context there is nothing to draw on, so the primitives return quietly; controls
    // can call them without asking first.
    if (!vg_) return;
    nvgBeginPath(vg_);
    nvgRect(vg_, r.L, r.T, r.W(), r.H());
    fill(vg_, color, blend);
}

void IGraphics::DrawRect(const IColor& color, const IRECT& r, const IBlend* blend, float thickness) {
    if (!vg_) return;
    nvgBeginPath(vg_);
    // A stroke is centred on its path, so half the thickness falls outside the rectangle; a
    // thickness of 1 reaches 0.5 units beyond it. The dirty margin has to cover this when only
    // parts are redrawn.
    nvgRect(vg_, r.L, r.T, r.W(), r.H());
    stroke(vg_, color, blend, thickness);
}

void IGraphics::FillRoundRect(const IColor& color, const IRECT& r, float cornerRadius, const IBlend* blend) {
    if (!vg_) return;
    nvgBeginPath(vg_);
    nvgRoundedRect(vg_, r.L, r.T, r.W(), r.H(), cornerRadius);
    fill(vg_, color, blend);
}

void IGraphics::FillRoundRect(const IColor& color, const IRECT& r, float cRTL, float cRTR, float cRBR, float cRBL,
                              const IBlend* blend) {
    if (!vg_) return;
    nvgBeginPath(vg_);
    nvgRoundedRectVarying(vg_, r.L, r.T, r.W(), r.H(), cRTL, cRTR, cRBR, cRBL);
    fill(vg_, color, blend);
}

void IGraphics::DrawRoundRect(const IColor& color, const IRECT& r, float cornerRadius, const IBlend* blend,
                              float thickness) {
    if (!vg_) return;
    nvgBeginPath(vg_);
    nvgRoundedRect(vg_, r.L, r.T, r.W(), r.H(), cornerRadius);
    stroke(vg_, color, blend, thickness);
}

void IGraphics::FillEllipse(const IColor& color, const IRECT& r, const IBlend* blend) {
    if (!vg_) return;
    nvgBeginPath(vg_);
    // NanoVG takes the centre and the radii, hence the halves: a rectangle 40 wide gives a
    // horizontal radius of 20.
    nvgEllipse(vg_, r.MW(), r.MH(), 0.5f * r.W(), 0.5f * r.H());
    fill(vg_, color, blend);
}

void IGraphics::DrawEllipse(const IColor& color, const IRECT& r, const IBlend* blend, float thickness) {
    if (!vg_) return;
    nvgBeginPath(vg_);
    nvgEllipse(vg_, r.MW(), r.MH(), 0.5f * r.W(), 0.5f * r.H());
    stroke(vg_, color, blend, thickness);
}

void IGraphics::FillCircle(const IColor& color, float cx, float cy, float r, const IBlend* blend) {
    if (!vg_) return;
    nvgBeginPath(vg_);
    nvgCircle(vg_, cx, cy, r);
    fill(vg_, color, blend);
}

void IGraphics::DrawCircle(const IColor& color, float cx, float cy, float r, const IBlend* blend, float thickness) {
    if (!vg_) return;
    nvgBeginPath(vg_);
    nvgCircle(vg_, cx, cy, r);
    stroke(vg_, color, blend, thickness);
}

void IGraphics::FillTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                             const IBlend* blend) {
    if (!vg_) return;
    nvgBeginPath(vg_);
    nvgMoveTo(vg_, x1, y1);
    nvgLineTo(vg_, x2, y2);
    nvgLineTo(vg_, x3, y3);
    nvgClosePath(vg_);
    // Either winding fills.
    nvgPathWinding(vg_, NVG_SOLID);
    fill(vg_, color, blend);
}

void IGraphics::DrawTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                             const IBlend* blend, float thickness) {
    if (!vg_) return;
    nvgBeginPath(vg_);
    nvgMoveTo(vg_, x1, y1);
    nvgLineTo(vg_, x2, y2);
    nvgLineTo(vg_, x3, y3);
    // Closing the path adds the third side and joins it at the first corner; left open, only two
    // sides would be stroked.
    nvgClosePath(vg_);
    stroke(vg_, color, blend, thickness);
}

void IGraphics::DrawArc(const IColor& color, float cx, float cy, float r, float a1, float a2, const IBlend* blend,
                        float thickness) {
    // Equal angles draw nothing, not a full circle.
    if (!vg_ || a1 == a2) return;
    // The same arc whichever end comes first: clockwise from the smaller angle.
    const float from = std::min(a1, a2), to = std::max(a1, a2);
    nvgBeginPath(vg_);
    // For -135 and 135 in either order NanoVG sweeps from -225 to 45 degrees, 270 degrees over the
    // top. Unsorted, 135 to -135 would run clockwise through the bottom and give the other 90
    // degrees.
    nvgArc(vg_, cx, cy, r, toRadians(from), toRadians(to), NVG_CW);
    stroke(vg_, color, blend, thickness);
}

void IGraphics::DrawLine(const IColor& color, float x1, float y1, float x2, float y2, const IBlend* blend,
                         float thickness) {
    if (!vg_) return;
    nvgBeginPath(vg_);
    nvgMoveTo(vg_, x1, y1);
    nvgLineTo(vg_, x2, y2);
    stroke(vg_, color, blend, thickness);
}

void IGraphics::PathClipRegion(const IRECT& r) {
    if (!vg_) return;
    if (r.Empty()) {
        nvgResetScissor(vg_);
    } else {
        // Replaces the previous clip instead of intersecting with it. The restore after the
        // control's Draw also ends it, so a control need not remove its own clip.
        nvgScissor(vg_, r.L, r.T, std::max(0.f, r.W()), std::max(0.f, r.H()));
    }
}

void IGraphics::DrawSVG(const ISVG& svg, const IRECT& bounds, const IBlend* blend) {
    if (!vg_ || !svg.IsValid() || bounds.W() <= 0.f || bounds.H() <= 0.f) return;
    const float scale = GetDrawScale() * GetPlatformWindowScale();
    // Rasterised at the pixel size the rectangle covers, and drawn on the pixel grid so it stays sharp.
    const float px = std::round(bounds.L * scale), py = std::round(bounds.T * scale);
    // A width of 33.3 at scale 1.5 is 49.95 and becomes 50 pixels. The minimum of 1 keeps a very
    // thin rectangle from asking for an image of no size.
    const int w = std::max(1, static_cast<int>(std::lround(bounds.W() * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(bounds.H() * scale)));
    const int img = svg.impl()->image(vg_, fonts_->contextGeneration, w, h);
    if (img < 0) return;
    // Back to design units for NanoVG: 50 pixels at scale 1.5 are 33.33 units, which the frame's
    // pixel ratio turns into exactly 50 again.
    const float x = px / scale, y = py / scale, dw = static_cast<float>(w) / scale, dh = static_cast<float>(h) / scale;
    nvgBeginPath(vg_);
    nvgRect(vg_, x, y, dw, dh);
    applyBlend(vg_, blend);
    // The pattern covers the same rectangle as the path, so each image pixel lands on one screen
    // pixel. Its own alpha is 1; the blend weight comes in through the global alpha.
    nvgFillPaint(vg_, nvgImagePattern(vg_, x, y, dw, dh, 0.f, img, 1.f));
    nvgFill(vg_);
    applyBlend(vg_, nullptr);
}

// ---- Text ----

float IGraphics::MeasureText(const IText& text, const char* str, IRECT& bounds) const {
    // Cleared first, so a missing font or null text leaves an empty rectangle to go with the width
    // of 0.
    bounds = IRECT();
    const Fonts::Font* font = fonts_->find(text.mFont);
    if (!font || !str || !fonts_->measure) return 0.f;
    // The same stash settings NanoVG uses for drawing at this pixel scale.
    const float scale = GetDrawScale() * GetPlatformWindowScale();
    FONScontext* fs = fonts_->measure;
    fonsClearState(fs);
    fonsSetFont(fs, font->measureId);
    // Measured at the real pixel size and divided back, since glyph advances depend on the size
    // they are rasterised for: size 16 at scale 1.5 is measured at 24, and a result of 60 pixels
    // becomes 40 units.
    fonsSetSize(fs, text.mSize * scale);
    fonsSetAlign(fs, FONS_ALIGN_LEFT | FONS_ALIGN_BASELINE);
    float box[4] = {};
    // The returned advance is used, not the box around the ink, so leading and trailing spaces
    // count towards the width.
    const float width = fonsTextBounds(fs, 0.f, 0.f, str, nullptr, box) / scale;
    float ascender = 0.f, descender = 0.f, lineHeight = 0.f;
    fonsVertMetrics(fs, &ascender, &descender, &lineHeight);
    // The descender is negative, so the difference is the full height: 18 and -6 at scale 1.5 give
    // 24 / 1.5 = 16. It depends on font and size, not on the characters in str.
    bounds = IRECT(0.f, 0.f, width, (ascender - descender) / scale);
    return width;
}

void IGraphics::DrawText(const IText& text, const char* str, const IRECT& bounds, const IBlend* blend) {
    if (!vg_ || !str || !*str) return;
    const Fonts::Font* font = fonts_->find(text.mFont);
    // A font that can be measured may still have no drawing id, when NanoVG did not accept it.
    if (!font || font->drawId < 0) return;
    int align = 0;
    // The anchor starts at the top-left corner; centre and far alignment move it to the matching
    // middle or edge, and NanoVG places the text relative to it.
    float x = bounds.L, y = bounds.T;
    switch (text.mAlign) {
        case EAlign::Near:
            align |= NVG_ALIGN_LEFT;
            break;
        case EAlign::Center:
            align |= NVG_ALIGN_CENTER;
            x = bounds.MW();
            break;
        case EAlign::Far:
            align |= NVG_ALIGN_RIGHT;
            x = bounds.R;
            break;
    }
    switch (text.mVAlign) {
        case EVAlign::Top:
            align |= NVG_ALIGN_TOP;
            break;
        case EVAlign::Middle:
            align |= NVG_ALIGN_MIDDLE;
            y = bounds.MH();
            break;
        case EVAlign::Bottom:
            align |= NVG_ALIGN_BOTTOM;
            y = bounds.B;
            break;
    }
    nvgSave(vg_);
    // Turns the text about the centre of bounds. NanoVG applies the last transform first: the
    // centre moves to the origin, the rotation follows, then everything moves back. A positive
    // angle turns clockwise because y points down.
    if (text.mAngle != 0.f) {
        nvgTranslate(vg_, bounds.MW(), bounds.MH());
        nvgRotate(vg_, text.mAngle * kPi / 180.f);
        nvgTranslate(vg_, -bounds.MW(), -bounds.MH());
    }
    nvgFontFaceId(vg_, font->drawId);
    nvgFontSize(vg_, text.mSize);
    nvgTextAlign(vg_, align);
    // No reset with a null blend is needed here, since nvgRestore brings back the blend along with
    // the font, alignment and transform.
    applyBlend(vg_, blend);
    nvgFillColor(vg_, nvgColor(text.mFGColor));
    nvgText(vg_, x, y, str, nullptr);
    nvgRestore(vg_);
}

}  // namespace iplug::igraphics
