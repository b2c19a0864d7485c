/*
 * Wraps one EGL context used without a surface; its destructor releases it from the calling thread
 * before destroying it.
 */
#include "Context.h"

namespace Valdoran::GL {

Context::~Context() {
  // Only the calling thread is checked; a context current on another thread is not released here.
  doneCurrent();
  eglDestroyContext(m_display, m_context);
}

bool Context::makeCurrent() { return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) == EGL_TRUE; }

void Context::doneCurrent() {
  if (isCurrent()) eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool Context::isCurrent() const { return eglGetCurrentContext() == m_context; }

}  // namespace Valdoran::GL
