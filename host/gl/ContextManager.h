#pragma once

#include "Context.h"

#include <functional>
#include <memory>
#include <mutex>

namespace Valdoran::GL {

/// The process's OpenGL contexts: headless EGL on Mesa (the surfaceless
/// platform, else the first EGL device), OpenGL 4.5 core, no window system.
/// Every context shares objects (textures, programs, buffers) with one root
/// context, so objects made on one thread are usable on every other. Each
/// thread that needs OpenGL without having a context gets its own, made on
/// first use and destroyed when the thread ends.
class ContextManager {
 public:
  static ContextManager& get();

  /// True when OpenGL can be used in this process (display and root context made).
  bool isAvailable() const { return m_root != EGL_NO_CONTEXT; }
  /// True when the calling thread has a current OpenGL context.
  bool hasCurrent() const;

  /// A new context in the share group, current on the calling thread. The
  /// caller owns it; null when OpenGL is not available.
  std::unique_ptr<Context> createContext();

  /// Makes sure the calling thread has a current context: when it has none,
  /// its own context (made on first use) becomes current. False when OpenGL
  /// is not available.
  bool ensureCurrent();

  /// Runs `function` on the calling thread with a current context, and
  /// returns after it ran. With a context already current it simply runs.
  /// Otherwise the thread's own context is made current for it; with
  /// `keepCurrent` false it is released again afterwards, with true it stays
  /// current. Logs an error and does not run `function` when OpenGL is not
  /// available.
  void runWithOpenGL(std::function<void()> const& function, bool keepCurrent = false);

  ContextManager(ContextManager const&) = delete;
  ContextManager& operator=(ContextManager const&) = delete;

 private:
  ContextManager();
  EGLContext createShared();
  Context* threadContext();

  std::mutex m_mutex;
  EGLDisplay m_display = EGL_NO_DISPLAY;
  EGLContext m_root = EGL_NO_CONTEXT;
};

}  // namespace Valdoran::GL
