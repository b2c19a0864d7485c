/*
 * Wraps one OpenGL buffer used as shader storage and tracks its size on the host, so range checks
 * need no GL query. The constructor creates the buffer name, allocate gives it storage checked
 * against the implementation limit, and upload and read then move bytes inside that storage. The
 * destructor hands the deletion to the manager, so it can run on a thread without a current
 * context.
 */
#include "ShaderStorageBuffer.h"

#include "ContextManager.h"

#include "host/core/Log.h"

#include <stdexcept>

namespace Valdoran::GL {
namespace {

char const* kBufferCategory = "GL::ShaderStorageBuffer";

}  // namespace

ShaderStorageBuffer::ShaderStorageBuffer(GLenum usage) : m_usage(usage) {
  if (!ContextManager::get().ensureCurrent()) throw std::runtime_error("No OpenGL context for a shader storage buffer");
  glCreateBuffers(1, &m_buffer);
}

ShaderStorageBuffer::~ShaderStorageBuffer() {
  if (!m_buffer) return;
  GLuint const buffer = m_buffer;
  // The lambda captures the name by value rather than this, so the deletion does not depend on the
  // object being destroyed.
  ContextManager::get().runWithOpenGL([buffer] { glDeleteBuffers(1, &buffer); });
}

void ShaderStorageBuffer::bind() const {
  ContextManager::get().ensureCurrent();
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_buffer);
}

void ShaderStorageBuffer::unbind() const {
  ContextManager::get().ensureCurrent();
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

std::size_t ShaderStorageBuffer::maximumBlockSize() {
  if (!ContextManager::get().ensureCurrent()) return 0;
  GLint64 size = 0;
  glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &size);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

bool ShaderStorageBuffer::allocate(std::size_t bytes, void const* data) {
  ContextManager::get().ensureCurrent();
  std::size_t const largest = maximumBlockSize();
  if (bytes > largest) {
    VALDORAN_LOG(Log::Error, kBufferCategory,
                 "A storage buffer of " << bytes << " bytes exceeds the largest storage block of " << largest
                                        << " bytes");
    return false;
  }
  // Drains errors left by earlier calls, so the check below sees only a failure of this allocation
  // (out of memory, say).
  while (glGetError() != GL_NO_ERROR) {
  }
  glNamedBufferData(m_buffer, static_cast<GLsizeiptr>(bytes), data, m_usage);
  if (GLenum const error = glGetError(); error != GL_NO_ERROR) {
    VALDORAN_LOG(Log::Error, kBufferCategory, "Allocating " << bytes << " bytes failed: OpenGL error 0x" << std::hex << error);
    // Drops the storage to zero bytes so that the buffer agrees with m_size after a failed
    // allocation.
    glNamedBufferData(m_buffer, 0, nullptr, m_usage);
    m_size = 0;
    return false;
  }
  m_size = bytes;
  return true;
}

bool ShaderStorageBuffer::upload(void const* data, std::size_t bytes, std::size_t offset) {
  // With m_size 16 and offset 8, any bytes above 8 is refused; comparing against m_size - offset
  // avoids offset + bytes wrapping around for huge values.
  if (offset > m_size || bytes > m_size - offset) return false;
  if (bytes == 0) return true;
  ContextManager::get().ensureCurrent();
  glNamedBufferSubData(m_buffer, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
  return true;
}

bool ShaderStorageBuffer::read(void* out, std::size_t bytes, std::size_t offset) const {
  if (offset > m_size || bytes > m_size - offset) return false;
  if (bytes == 0) return true;
  ContextManager::get().ensureCurrent();
  glGetNamedBufferSubData(m_buffer, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), out);
  return true;
}

}  // namespace Valdoran::GL
