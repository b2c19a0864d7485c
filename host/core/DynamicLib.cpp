#include "DynamicLib.h"

#include <dlfcn.h>

namespace Valdoran::Platform {

DynamicLib::DynamicLib(std::string const& path, int mode, int flags) : m_handle(nullptr) {
  // An empty path would give the main program's handle instead of a library.
  if (path.empty()) throw std::runtime_error("No library path given");
  int loaderFlags = mode == Now ? RTLD_NOW : RTLD_LAZY;
  loaderFlags |= (flags & Global) ? RTLD_GLOBAL : RTLD_LOCAL;
  m_handle = dlopen(path.c_str(), loaderFlags);
  if (!m_handle) {
    char const* error = dlerror();
    throw std::runtime_error(error ? error : "Could not load library " + path);
  }
}

DynamicLib::~DynamicLib() {
  if (m_handle) dlclose(m_handle);
}

void* DynamicLib::findSymbol(char const* name) const {
  dlerror();
  return dlsym(m_handle ? m_handle : RTLD_DEFAULT, name);
}

}  // namespace Valdoran::Platform
