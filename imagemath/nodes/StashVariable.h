#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/nodes/StashEntry.h"
#include "imagemath/nodes/VariableGl.h"

#include "host/image/PixelType.h"

#include <vector>

namespace Valdoran::ImageMath {

/// A leaf standing for the stashed per-pixel value of the stash it belongs
/// to: it reads the stash's per-thread records, which
/// `substituteStashVariables` wires in (it does not own them).
template <typename T>
class StashVariable : public ExprBaseTpl<StashVariable<T>>, public ExprInterface, public internal::VariableGl {
 public:
  using ValueType = T;

  explicit StashVariable(int numChannels) : m_numChannels(numChannels) {}

  /// A value of `numChannels` channels without an extent.
  ImageDescriptor imgDesc() const override {
    return ImageDescriptor(Utils::pixelTypeId<T>(), Eigen::Vector3i(0, 0, 0), m_numChannels);
  }
  int numImgs() const override { return 0; }
  DeviceStrategy deviceStrategy() const override { return DeviceStrategy::GpuAllowed; }

  int numChannels() const { return m_numChannels; }
  std::vector<internal::StashEntry<T>>* entries() const { return m_entries; }
  void setEntries(std::vector<internal::StashEntry<T>>* entries) { m_entries = entries; }

 private:
  std::vector<internal::StashEntry<T>>* m_entries = nullptr;
  int m_numChannels;
};

}  // namespace Valdoran::ImageMath
