#pragma once

#include "host/core/DataComponentBase.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>

namespace Valdoran::US {

/// Which image axis (0 width, 1 height, 2 slices) of a channel-data frame
/// carries which quantity: receive channels, fast time (samples of one event)
/// or slow time (the events of the frame).
///
/// Users index image axes through `packVec` and `unpackVec`, which refuse a
/// layout that is not a permutation of the three quantities (`isPermutation`);
/// `configure` never produces one.
///
/// Stored form: "axisSemantics", a list of the three `Axis` values in
/// image-axis order.
class ChannelDataLayout : public DataComponent<ChannelDataLayout> {
 public:
  enum Axis : std::int32_t { Channels = 0, FastTime = 1, SlowTime = 2 };

  /// Image axis i carries a_i. The defaults give the default layout:
  /// channels along the width, samples along the height, events along the slices.
  ChannelDataLayout(Axis a0 = Channels, Axis a1 = FastTime, Axis a2 = SlowTime);

  /// The quantity on image axis i (0, 1 or 2).
  Axis axisSemantics(int i) const { return m_axes[static_cast<std::size_t>(i)]; }
  /// The first image axis carrying `a`; 3 when none does.
  int axisIndex(Axis a) const;
  int channelsAxisIndex() const { return axisIndex(Channels); }
  int fastTimeAxisIndex() const { return axisIndex(FastTime); }
  int slowTimeAxisIndex() const { return axisIndex(SlowTime); }

  /// True when the three entries are the three quantities, each once.
  bool isPermutation() const;

  /// The image-space vector holding `channel`, `fastTime` and `slowTime` on
  /// their axes (for dimensions and voxel indices alike). Throws
  /// `std::logic_error` for a layout that is not a permutation.
  Eigen::Vector3i packVec(int channel, int fastTime, int slowTime) const;
  /// The quantities of image-space vector v in the order slow time, fast time,
  /// channel. Throws `std::logic_error` for a layout that is not a permutation.
  Eigen::Vector3i unpackVec(Eigen::Vector3i const& v) const;

  bool operator==(ChannelDataLayout const& other) const { return m_axes == other.m_axes; }
  bool operator!=(ChannelDataLayout const& other) const { return !(*this == other); }

  std::string id() const override { return "ChannelDataLayout"; }

  /// Takes "axisSemantics" when it reads as three integers that are a
  /// permutation of 0, 1, 2; otherwise the layout stays as it is.
  void configure(Properties const* properties) override;
  void configuration(Properties* properties) const override;

 private:
  void requirePermutation() const;

  std::array<Axis, 3> m_axes;
};

}  // namespace Valdoran::US
