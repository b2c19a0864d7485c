#pragma once

#include <epoxy/gl.h>

#include <cstddef>

namespace Valdoran::GL {

/// A buffer object that compute programs read (and write) as a shader storage
/// block (`Program::bindShaderStorageBuffer`), in the share group of
/// `ContextManager`: one made on one thread is usable on every other.
///
/// Every operation works in the calling thread's current context, or in the
/// thread's own context of the manager when none is current.
class ShaderStorageBuffer {
 public:
  /// A buffer without storage yet. `usage` is the hint of `allocate`
  /// (GL_STATIC_DRAW for data written once and read by many dispatches).
  /// Throws std::runtime_error without OpenGL.
  explicit ShaderStorageBuffer(GLenum usage = GL_STATIC_DRAW);
  ~ShaderStorageBuffer();
  ShaderStorageBuffer(ShaderStorageBuffer const&) = delete;
  ShaderStorageBuffer& operator=(ShaderStorageBuffer const&) = delete;

  /// Binds the buffer to the context's GL_SHADER_STORAGE_BUFFER target.
  void bind() const;
  void unbind() const;

  /// Replaces the storage by `bytes` bytes, filled from `data` when given
  /// (left undefined otherwise). False, after logging, when the size exceeds
  /// what a storage block may hold (`maximumBlockSize`) or the
  /// implementation is out of memory; the buffer then has no storage.
  bool allocate(std::size_t bytes, void const* data = nullptr);
  /// Writes `bytes` bytes from `data` at `offset`. False when the range
  /// lies outside the storage.
  bool upload(void const* data, std::size_t bytes, std::size_t offset = 0);
  /// Reads `bytes` bytes at `offset` into `out` (waits for the writes
  /// issued before). False when the range lies outside the storage.
  bool read(void* out, std::size_t bytes, std::size_t offset = 0) const;

  /// Bytes of storage.
  std::size_t size() const { return m_size; }
  GLuint id() const { return m_buffer; }
  GLenum usage() const { return m_usage; }

  /// The largest storage block of the implementation in bytes
  /// (GL_MAX_SHADER_STORAGE_BLOCK_SIZE); 0 without OpenGL.
  static std::size_t maximumBlockSize();

 private:
  GLuint m_buffer = 0;
  GLenum m_usage;
  std::size_t m_size = 0;
};

}  // namespace Valdoran::GL
