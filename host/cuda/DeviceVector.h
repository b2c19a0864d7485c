#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace Valdoran::CUDA {

/// A vector of T for kernels to read: a Thrust device vector when a device is
/// present, host memory without one (where kernels run on the CPU).
///
/// This header can be included by any translation unit. The members are
/// defined in DeviceVector.cuh, which one CUDA source of the program includes
/// to instantiate the vector for its element types
/// (`template class Valdoran::CUDA::DeviceVector<T>;`).
template <typename T>
class DeviceVector {
 public:
  DeviceVector();
  ~DeviceVector();
  DeviceVector(DeviceVector&&) noexcept;
  DeviceVector& operator=(DeviceVector&&) noexcept;
  DeviceVector(DeviceVector const&) = delete;
  DeviceVector& operator=(DeviceVector const&) = delete;

  /// Resizes to `count` value-initialised elements. Allocation failures pass
  /// through as Thrust reports them.
  void resize(std::size_t count);
  std::size_t size() const;
  /// Address of the first element for kernels (device memory with a device).
  T* data();
  T const* data() const;
  /// Copies `count` elements from host memory into the vector with
  /// `cudaMemcpy` (`cudaMemcpyDefault`); returns the status.
  cudaError_t copyFromHost(T const* source, std::size_t count);
  /// A host copy of the elements (empty when the download fails).
  std::vector<T> toHost() const;

 private:
  struct Storage;
  std::unique_ptr<Storage> m_storage;
};

}  // namespace Valdoran::CUDA
