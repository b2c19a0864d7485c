/*
 * Holds bytes in two forms: ByteBuffer owns them in a vector, while ByteBufferView only records a
 * pointer and size taken from a buffer or from raw memory. A view built from a buffer dangles once
 * that buffer is resized or destroyed, because the vector may move or free its storage. copy() is
 * the way to get an owning buffer back out of a view.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Valdoran {

/// An owning block of bytes.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::size_t size) : m_bytes(size) {}
  ByteBuffer(std::uint8_t const* data, std::size_t size) : m_bytes(data, data + size) {}

  std::uint8_t* data() { return m_bytes.data(); }
  std::uint8_t const* data() const { return m_bytes.data(); }
  std::size_t size() const { return m_bytes.size(); }
  bool empty() const { return m_bytes.empty(); }
  void resize(std::size_t size) { m_bytes.resize(size); }

  // No copy is made, so the view is valid only until the buffer changes size or goes.
  std::string_view text() const { return {reinterpret_cast<char const*>(m_bytes.data()), m_bytes.size()}; }
  std::string toString() const { return std::string(text()); }

  bool operator==(ByteBuffer const& other) const { return m_bytes == other.m_bytes; }
  bool operator!=(ByteBuffer const& other) const { return !(*this == other); }

 private:
  std::vector<std::uint8_t> m_bytes;
};

/// A non-owning view of bytes (pointer and size).
class ByteBufferView {
 public:
  constexpr ByteBufferView() = default;
  constexpr ByteBufferView(std::uint8_t const* data, std::size_t size) : m_data(data), m_size(size) {}
  ByteBufferView(ByteBuffer const& buffer) : m_data(buffer.data()), m_size(buffer.size()) {}

  constexpr std::uint8_t const* data() const { return m_data; }
  constexpr std::size_t size() const { return m_size; }

  /// A new buffer holding a copy of the viewed bytes.
  ByteBuffer copy() const { return ByteBuffer(m_data, m_size); }

 private:
  std::uint8_t const* m_data = nullptr;
  std::size_t m_size = 0;
};

}  // namespace Valdoran
