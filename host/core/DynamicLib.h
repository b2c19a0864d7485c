#pragma once

#include <stdexcept>
#include <string>

namespace Valdoran::Platform {

/// A shared library opened with the dynamic loader, closed again when the
/// object goes unless it was released.
class DynamicLib {
 public:
  /// Binding mode (our choice of the two the loader offers): `Lazy` (0)
  /// resolves functions on first call, `Now` (1) resolves every symbol when
  /// the library is opened.
  enum Mode : int { Lazy = 0, Now = 1 };
  /// Flags: `Global` (1) makes the library's symbols available to every
  /// library loaded afterwards (an embedded interpreter's extension modules
  /// need that of the interpreter's library).
  enum Flag : int { NoFlag = 0, Global = 1 };

  /// Takes over an existing handle. A null handle stands for the global
  /// symbol scope of the process; closing it does nothing.
  explicit DynamicLib(void* handle = nullptr) : m_handle(handle) {}
  /// Opens the library at `path`; throws std::runtime_error with the loader's
  /// message when it cannot be opened (an empty path included).
  DynamicLib(std::string const& path, int mode, int flags = NoFlag);
  ~DynamicLib();
  DynamicLib(DynamicLib const&) = delete;
  DynamicLib& operator=(DynamicLib const&) = delete;

  void* handle() const { return m_handle; }
  /// Forgets the handle without closing it: the library stays loaded.
  void release() { m_handle = nullptr; }

  /// The address of `name`, or null when the library (or, for a null handle,
  /// the global scope) has no such symbol.
  void* findSymbol(char const* name) const;

  /// The symbol as a function pointer; throws std::runtime_error when missing,
  /// so the result is never null.
  template <typename F>
  F loadSymbol(char const* name) const {
    void* address = findSymbol(name);
    if (!address) throw std::runtime_error(std::string("Could not find symbol ") + name);
    return reinterpret_cast<F>(address);
  }

 private:
  void* m_handle;
};

}  // namespace Valdoran::Platform
