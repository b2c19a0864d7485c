#pragma once

#include "acquisition/BeamformingRois.h"

#include "host/image/SharedImage.h"
#include "host/us/FrameGeometry.h"

#include <memory>

namespace Valdoran::US {

/// For every output sample of a beamformed frame, the position in the frame
/// (millimetres, lateral then depth) at which the sample is beamformed,
/// computed once for a prescan geometry and a set of regions of interest.
///
/// The map image is float with 2 channels (lateral, depth); samples outside
/// their region hold NaN in both channels. Its other descriptor fields are
/// those of the geometry's prescan descriptor. All regions are of one kind:
/// - scan lines (two vertices): one column per line, the prescan height, one
///   slice. Line i runs down the prescan column through its first vertex,
///   from the first vertex's depth to the second vertex's depth; row j is the
///   centre of prescan row j.
/// - polygons: the whole prescan grid, one slice per polygon; texel (x, y, k)
///   is the frame position of prescan texel (x, y) when polygon k includes
///   it. The positions of the grid are computed by the OpenGL program
///   "SamplingPositionMap.comp" through the geometry's transform, which needs
///   an OpenGL context (the calling thread's, or its own).
///
/// A map is complete after construction and never changes; copies share the
/// geometry, the regions and the image.
class SamplingPositionMap {
 public:
  /// Validates and computes the map. Throws `std::runtime_error` (after an
  /// error log under "BeamformingAlgorithm") without geometry or regions
  /// (the text begins "Invalid frame geometry or beamforming ROIs: " and says
  /// which is missing and where to add it), with mixed region kinds, for a
  /// map beyond `ImageSizeLimits` (before it is allocated), or when the
  /// OpenGL program cannot be made.
  SamplingPositionMap(std::shared_ptr<FrameGeometry const> geometry, std::shared_ptr<BeamformingRois const> regions);

  /// The prescan geometry the map was built for.
  std::shared_ptr<FrameGeometry const> geometry;
  /// The regions the map was built for.
  std::shared_ptr<BeamformingRois const> regions;
  /// The map image.
  std::shared_ptr<SharedImage> samplePositions;

  /// Resource path of the compute program of the polygon path.
  static constexpr char const* ProgramPath = "ValdoranSonbrelPlugin/SamplingPositionMap.comp";

 private:
  void computeScanLines();
  void computePolygons();
};

}  // namespace Valdoran::US
