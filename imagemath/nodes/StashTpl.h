#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/nodes/StashBase.h"
#include "imagemath/nodes/StashEntry.h"

#include "host/imagemath/StashGl.h"
#include "host/imagemath/substituteStashVariables.h"

#include <omp.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace Valdoran::ImageMath::internal {

/// Caches the values of an expensive expression (an image leaf) per pixel and
/// OpenMP thread, so that a cheap expression over them (a stash variable)
/// reads all channels of a pixel after a single read. It holds one record per
/// thread (`omp_get_max_threads()` when built) and wires its stash variable to
/// them.
///
/// A copy or a move never shares records: it gets records of its own, and its
/// variable is wired to them, so that it never reads the storage of its
/// source, which is often a temporary.
template <typename Expensive, typename Cheap>
class StashTpl : public ExprBaseTpl<StashTpl<Expensive, Cheap>>, public StashBase, public StashGl {
  using Entry = StashEntry<typename Cheap::ValueType>;

 public:
  using ValueType = typename Cheap::ValueType;

  /// Throws std::invalid_argument when either expression has no channels or
  /// more than a record holds.
  StashTpl(Expensive const& expensive, Cheap const& cheap)
      : m_expensive(expensive),
        m_cheap(cheap),
        m_expensiveChannels(checkedChannels(m_expensive.imgDesc().channels())),
        m_cheapChannels(checkedChannels(m_cheap.numChannels())),
        m_entries(freshEntries()) {
    substituteStashVariables(static_cast<GlExprInterface*>(&m_cheap), m_entries);
  }

  StashTpl(StashTpl const& other)
      : ExprBaseTpl<StashTpl>(),
        StashBase(other),
        StashGl(),
        m_expensive(other.m_expensive),
        m_cheap(other.m_cheap),
        m_expensiveChannels(other.m_expensiveChannels),
        m_cheapChannels(other.m_cheapChannels),
        m_entries(freshEntries()) {
    substituteStashVariables(static_cast<GlExprInterface*>(&m_cheap), m_entries);
  }
  StashTpl& operator=(StashTpl const&) = delete;

  /// The expensive expression's current descriptor with the cheap one's channels.
  ImageDescriptor imgDesc() const override {
    ImageDescriptor descriptor = m_expensive.imgDesc();
    descriptor.setChannels(m_cheap.numChannels());
    return descriptor;
  }
  int numImgs() const override { return m_expensive.numImgs(); }
  DeviceStrategy deviceStrategy() const override { return m_expensive.deviceStrategy(); }

  Expensive& expensiveExpression() override { return m_expensive; }
  Expensive const& expensiveExpression() const override { return m_expensive; }
  Cheap& cheapExpression() override { return m_cheap; }
  Cheap const& cheapExpression() const override { return m_cheap; }

  int expensiveChannels() const { return m_expensiveChannels; }
  int cheapChannels() const { return m_cheapChannels; }
  /// Per-thread records, written by the CPU evaluation of a const tree.
  std::vector<Entry>& entries() const { return m_entries; }

 private:
  static int checkedChannels(int channels) {
    if (channels < 1 || channels > Entry::maxChannels)
      throw std::invalid_argument("A stash holds 1 to " + std::to_string(Entry::maxChannels) +
                                  " channels per pixel, not " + std::to_string(channels));
    return channels;
  }

  static std::vector<Entry> freshEntries() { return std::vector<Entry>(static_cast<std::size_t>(omp_get_max_threads())); }

  Expensive m_expensive;
  Cheap m_cheap;
  int m_expensiveChannels;
  int m_cheapChannels;
  mutable std::vector<Entry> m_entries;
};

}  // namespace Valdoran::ImageMath::internal
