#pragma once

#include "host/core/DataComponentBase.h"
#include "host/core/geometry/Polygon2D.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran::US {

/// One region of the imaging plane per pulse-echo event: the part of the
/// plane that event is beamformed into. A polygon of exactly two vertices is
/// a scan line from its first to its second vertex. Vertices in millimetres
/// (x lateral, y depth).
///
/// Stored form: one sub-block "rois" per region, in order, each with
/// "points", the list of its vertices.
class BeamformingRois : public DataComponent<BeamformingRois> {
 public:
  BeamformingRois() = default;
  BeamformingRois(BeamformingRois const& other) = default;
  BeamformingRois& operator=(BeamformingRois const& other) = default;
  /// Takes the regions over; the source is left without regions.
  BeamformingRois(BeamformingRois&& other) noexcept;
  BeamformingRois& operator=(BeamformingRois&& other) noexcept;

  int size() const { return static_cast<int>(m_rois.size()); }
  /// Region i; throws `std::invalid_argument` "Index out of range" outside 0 .. size() - 1.
  Geometry::Polygon2D const& roi(int i) const;
  Geometry::Polygon2D& roi(int i);
  /// Appends a copy of `polygon`.
  void add(Geometry::Polygon2D const& polygon) { m_rois.push_back(polygon); }

  /// Same number of regions, each equivalent to the one at its position.
  bool operator==(BeamformingRois const& other) const;
  bool operator!=(BeamformingRois const& other) const { return !(*this == other); }

  std::string id() const override { return "BeamformingRois"; }

  /// Replaces the regions by those of the "rois" sub-blocks, or keeps them
  /// when there is none. A stored form that `readStoredForm` refuses throws
  /// `std::runtime_error` "Failed to read all ROIs from properties" and keeps
  /// the regions.
  void configure(Properties const* properties) override;
  /// `configure` without the exception: the reason the stored form is
  /// refused (naming the region), or nothing when it was taken. Refused is a
  /// "rois" sub-block whose "points" is missing or not a list of 2-D vectors
  /// (an odd count of numbers, words), holds a coordinate that is not finite,
  /// or holds a single vertex, which is neither a scan line (2 vertices) nor
  /// a region (3 or more). An empty list is taken as a polygon without
  /// vertices, which includes no point. Given the `events` of the frame that
  /// holds the list, a count of "rois" sub-blocks other than one per event is
  /// refused as well (`countProblem`; no sub-block at all counts as no
  /// region). The regions are replaced only when every sub-block was taken.
  std::optional<std::string> readStoredForm(Properties const& properties,
                                            std::optional<std::size_t> events = std::nullopt);
  /// Why `regions` regions cannot serve a frame of `events` events, which
  /// needs one region per event, or nothing when the counts agree.
  static std::optional<std::string> countProblem(std::size_t regions, std::size_t events);
  void configuration(Properties* properties) const override;

 private:
  std::vector<Geometry::Polygon2D> m_rois;
};

}  // namespace Valdoran::US
