#pragma once

#include <memory>
#include <new>
#include <utility>

namespace Valdoran {

/// The standard allocator, except that elements made without a value are
/// default-initialised rather than value-initialised: a vector of numbers
/// resized this way is not zero-filled first, for storage whose every
/// element is written next (a copy, say) by threads of their own.
template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };

  DefaultInitAllocator() noexcept = default;
  template <typename U>
  DefaultInitAllocator(DefaultInitAllocator<U> const&) noexcept {}

  template <typename U>
  void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
};

}  // namespace Valdoran
