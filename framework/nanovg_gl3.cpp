// NanoVG's OpenGL 3 back end, built from the packaged sources with the GL prototypes of the system headers.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#define NANOVG_GL3_IMPLEMENTATION 1
#include "nanovg.h"
#include "nanovg_gl.h"
