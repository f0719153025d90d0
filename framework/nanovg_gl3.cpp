// NanoVG's OpenGL 3 back end, built from the packaged sources with the GL prototypes of the system headers.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

// The back end turns the scissor test off before it draws; the caller's scissor (the dirty region of a
// partial frame) must hold, so that call is dropped. NanoVG never turns the test on itself, and a full
// frame turns it off before drawing.
static void keepCallerScissor(GLenum cap) {
    if (cap != GL_SCISSOR_TEST) glDisable(cap);
}
#define glDisable keepCallerScissor

#define NANOVG_GL3_IMPLEMENTATION 1
#include "nanovg.h"
#include "nanovg_gl.h"
