#pragma once

#include <epoxy/egl.h>

namespace Valdoran::GL {

class ContextManager;

/// One headless OpenGL 4.5 core context on the manager's EGL display, in the
/// share group of the manager's root context. Made by `ContextManager`.
class Context {
 public:
  ~Context();
  Context(Context const&) = delete;
  Context& operator=(Context const&) = delete;

  /// Makes the context current on the calling thread (without a surface).
  bool makeCurrent();
  /// Releases the context from the calling thread when it is current there.
  void doneCurrent();
  bool isCurrent() const;

  EGLContext handle() const { return m_context; }

 private:
  friend class ContextManager;
  Context(EGLDisplay display, EGLContext context) : m_display(display), m_context(context) {}

  EGLDisplay m_display;
  EGLContext m_context;
};

}  // namespace Valdoran::GL
