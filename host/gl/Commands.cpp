/*
 * Wraps OpenGL synchronisation calls and decides once per process whether the current renderer is
 * a software rasteriser.
 */
#include "Commands.h"

#include <epoxy/egl.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace Valdoran::GL {
namespace {

bool namesSoftwareRenderer(char const* renderer) {
  // Plain substring search, so a renderer string containing "llvmpipe" anywhere counts as
  // software.
  for (char const* name : {"llvmpipe", "softpipe", "Software Rasterizer", "SwiftShader"})
    if (std::strstr(renderer, name)) return true;
  return false;
}

}  // namespace

void memoryBarrier(GLbitfield barriers) { glMemoryBarrier(barriers); }
void flush() { glFlush(); }
void finish() { glFinish(); }

bool isSoftwareRenderer() {
  enum : int { Unknown, Software, Hardware };
  // Nothing is stored when there is no context or no renderer string, so a later call asks again;
  // threads that race store the same answer.
  static std::atomic<int> known{Unknown};
  if (int const answer = known.load(); answer != Unknown) return answer == Software;
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) return false;
  auto const* renderer = reinterpret_cast<char const*>(glGetString(GL_RENDERER));
  if (!renderer) return false;
  bool const software = namesSoftwareRenderer(renderer);
  known.store(software ? Software : Hardware);
  return software;
}

}  // namespace Valdoran::GL
