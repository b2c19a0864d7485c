/*
 * Keeps which quantity each image axis carries and translates between quantity order and
 * image-axis order, checking first that the entries are a permutation; configure and configuration
 * carry the entries as "axisSemantics".
 */
#include "ChannelDataLayout.h"

#include "host/core/Properties.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Valdoran::US {

ChannelDataLayout::ChannelDataLayout(Axis a0, Axis a1, Axis a2) : m_axes{a0, a1, a2} {}

int ChannelDataLayout::axisIndex(Axis a) const {
  for (int i = 0; i < 3; ++i)
    if (m_axes[static_cast<std::size_t>(i)] == a) return i;
  // 3 lies outside the axes, which isPermutation tests for.
  return 3;
}

bool ChannelDataLayout::isPermutation() const {
  // Three entries holding all three quantities hold each exactly once.
  return axisIndex(Channels) < 3 && axisIndex(FastTime) < 3 && axisIndex(SlowTime) < 3;
}

void ChannelDataLayout::requirePermutation() const {
  if (!isPermutation()) throw std::logic_error("ChannelDataLayout is not a permutation of channels, fast time and slow time");
}

Eigen::Vector3i ChannelDataLayout::packVec(int channel, int fastTime, int slowTime) const {
  requirePermutation();
  Eigen::Vector3i v;
  v[channelsAxisIndex()] = channel;
  v[fastTimeAxisIndex()] = fastTime;
  v[slowTimeAxisIndex()] = slowTime;
  return v;
}

Eigen::Vector3i ChannelDataLayout::unpackVec(Eigen::Vector3i const& v) const {
  requirePermutation();
  return {v[slowTimeAxisIndex()], v[fastTimeAxisIndex()], v[channelsAxisIndex()]};
}

void ChannelDataLayout::configure(Properties const* p) {
  if (!p) return;
  std::vector<int> values;
  if (!p->param("axisSemantics", values) || values.size() != 3) return;
  std::vector<int> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  // Rejects duplicates and out-of-range values before any is cast to Axis, e.g. {0, 0, 2} or {0,
  // 1, 3}.
  if (sorted != std::vector<int>{0, 1, 2}) return;
  for (std::size_t i = 0; i < 3; ++i) m_axes[i] = static_cast<Axis>(values[i]);
}

void ChannelDataLayout::configuration(Properties* p) const {
  if (!p) return;
  p->setParam("axisSemantics", std::vector<int>{m_axes[0], m_axes[1], m_axes[2]});
}

}  // namespace Valdoran::US
