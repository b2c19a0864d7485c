#include "ContextManager.h"

#include "host/core/Log.h"

#include <vector>

namespace Valdoran::GL {
namespace {

EGLDisplay openDisplay() {
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor)) return display;
  }
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration")) {
    EGLDeviceEXT devices[8];
    EGLint count = 0;
    if (eglQueryDevicesEXT(8, devices, &count)) {
      for (EGLint i = 0; i < count; ++i) {
        EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
        EGLint major = 0, minor = 0;
        if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor)) return display;
      }
    }
  }
  return EGL_NO_DISPLAY;
}

/// The context of the calling thread made by `ContextManager::ensureCurrent`.
/// When a thread ends (the main thread at exit, before static objects go),
/// the context goes first; objects destroyed after it (caches of programs,
/// say) must not bring it back, so its end is remembered in a flag that
/// stays readable for the rest of the thread.
thread_local bool t_threadContextGone = false;
struct ThreadContext {
  std::unique_ptr<Context> context;
  ~ThreadContext() {
    context.reset();
    t_threadContextGone = true;
  }
};
thread_local ThreadContext t_threadContext;

}  // namespace

ContextManager& ContextManager::get() {
  static ContextManager manager;
  return manager;
}

ContextManager::ContextManager() {
  m_display = openDisplay();
  if (m_display == EGL_NO_DISPLAY) {
    VALDORAN_LOG(Log::Error, "GL::ContextManager", "No headless EGL display: OpenGL is not available");
    return;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    VALDORAN_LOG(Log::Error, "GL::ContextManager", "The EGL display offers no desktop OpenGL");
    return;
  }
  m_root = createShared();
  if (m_root == EGL_NO_CONTEXT)
    VALDORAN_LOG(Log::Error, "GL::ContextManager",
                 "Cannot create an OpenGL 4.5 core context (EGL error 0x" << std::hex << eglGetError() << ")");
}

EGLContext ContextManager::createShared() {
  EGLint const attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                               4,
                               EGL_CONTEXT_MINOR_VERSION,
                               5,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};
  // The API is bound per thread; contexts are made on whichever thread asks.
  eglBindAPI(EGL_OPENGL_API);
  return eglCreateContext(m_display, EGL_NO_CONFIG_KHR, m_root, attributes);
}

bool ContextManager::hasCurrent() const { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

std::unique_ptr<Context> ContextManager::createContext() {
  if (!isAvailable()) return nullptr;
  EGLContext handle;
  {
    // Contexts joining one share group are made one at a time.
    std::lock_guard<std::mutex> lock(m_mutex);
    handle = createShared();
  }
  if (handle == EGL_NO_CONTEXT) {
    VALDORAN_LOG(Log::Error, "GL::ContextManager", "Cannot create an OpenGL context (EGL error 0x" << std::hex << eglGetError() << ")");
    return nullptr;
  }
  std::unique_ptr<Context> context(new Context(m_display, handle));
  context->makeCurrent();
  return context;
}

Context* ContextManager::threadContext() {
  if (t_threadContextGone) return nullptr;
  if (!t_threadContext.context) t_threadContext.context = createContext();
  return t_threadContext.context.get();
}

bool ContextManager::ensureCurrent() {
  if (hasCurrent()) return true;
  Context* context = threadContext();
  return context && context->makeCurrent();
}

void ContextManager::runWithOpenGL(std::function<void()> const& function, bool keepCurrent) {
  if (hasCurrent()) {
    function();
    return;
  }
  Context* context = threadContext();
  if (!context || !context->makeCurrent()) {
    // After the thread's context is gone its objects went with it: nothing
    // is left to do, and nothing to report.
    if (!t_threadContextGone) VALDORAN_LOG(Log::Error, "GL::ContextManager", "No OpenGL context to run on");
    return;
  }
  struct Release {
    Context* context;
    bool keep;
    ~Release() {
      if (!keep) context->doneCurrent();
    }
  } release{context, keepCurrent};
  function();
}

}  // namespace Valdoran::GL
