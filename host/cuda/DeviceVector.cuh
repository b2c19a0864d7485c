#pragma once

// Member definitions of DeviceVector; include only from CUDA sources.

#include "Device.h"
#include "DeviceVector.h"

#include <thrust/device_vector.h>

#include <cstring>

namespace Valdoran::CUDA {

template <typename T>
struct DeviceVector<T>::Storage {
  thrust::device_vector<T> device;
  std::vector<T> host;
  bool onDevice = hasDevice();
};

template <typename T>
DeviceVector<T>::DeviceVector() : m_storage(std::make_unique<Storage>()) {}
template <typename T>
DeviceVector<T>::~DeviceVector() = default;
template <typename T>
DeviceVector<T>::DeviceVector(DeviceVector&&) noexcept = default;
template <typename T>
DeviceVector<T>& DeviceVector<T>::operator=(DeviceVector&&) noexcept = default;

template <typename T>
void DeviceVector<T>::resize(std::size_t count) {
  if (m_storage->onDevice)
    m_storage->device.resize(count);
  else
    m_storage->host.resize(count);
}

template <typename T>
std::size_t DeviceVector<T>::size() const {
  return m_storage->onDevice ? m_storage->device.size() : m_storage->host.size();
}

template <typename T>
T* DeviceVector<T>::data() {
  return m_storage->onDevice ? thrust::raw_pointer_cast(m_storage->device.data()) : m_storage->host.data();
}

template <typename T>
T const* DeviceVector<T>::data() const {
  return m_storage->onDevice ? thrust::raw_pointer_cast(m_storage->device.data()) : m_storage->host.data();
}

template <typename T>
cudaError_t DeviceVector<T>::copyFromHost(T const* source, std::size_t count) {
  if (count == 0) return cudaSuccess;
  if (count > size()) return cudaErrorInvalidValue;
  if (!m_storage->onDevice) {
    std::memcpy(static_cast<void*>(m_storage->host.data()), source, count * sizeof(T));
    return cudaSuccess;
  }
  return cudaMemcpy(data(), source, count * sizeof(T), cudaMemcpyDefault);
}

template <typename T>
std::vector<T> DeviceVector<T>::toHost() const {
  if (!m_storage->onDevice) return m_storage->host;
  std::vector<T> copy(size());
  if (!copy.empty() && cudaMemcpy(copy.data(), data(), copy.size() * sizeof(T), cudaMemcpyDefault) != cudaSuccess) {
    cudaGetLastError();
    copy.clear();
  }
  return copy;
}

}  // namespace Valdoran::CUDA
