#pragma once

#include "FrameGeometry.h"

#include "host/algorithm/Algorithm.h"
#include "host/algorithm/SequentialImageProcessor.h"
#include "host/image/ImageSizeLimits.h"
#include "host/image/SharedImageSet.h"

#include <memory>

namespace Valdoran::US {

/// The host's scan conversion of prescan ultrasound images ("Advanced
/// Scan-conversion"): every pixel of the metric output image takes the
/// prescan sample at its position in the frame geometry, computed on the CPU
/// (in parallel over rows). Float data are interpolated bilinearly between
/// the four nearest samples, integer data take the nearest one. Output pixels
/// outside the frame, or whose samples the input's mask excludes, hold the
/// invalid value of their type (NaN for float, -32768 for signed 16-bit, 0
/// otherwise).
///
/// Works on image sets (of any kind) and, for stream executors, frame by
/// frame; the geometry and ultrasound metadata come from the frame's
/// components, the set's own or an ultrasound sweep's geometry. The
/// ultrasound metadata must describe prescan images (scan-converted flag
/// clear). `processImage` keeps no state and may run on several threads.
class AdvancedScanConversion : public Algorithm, public SequentialImageProcessor {
 public:
  /// Larger images are refused: no spacing of real prescan data gives them.
  static constexpr int MaximumExtent = ImageSizeLimits::MaximumExtent;

  /// Keeps `input` (not owned, may be null).
  explicit AdvancedScanConversion(SharedImageSet const* input);

  /// Exactly one image set whose geometry and metadata describe prescan images.
  static bool createCompatible(DataList const& data, Algorithm** out);

  /// Converts every image into a new output set: status 0, 3 without input,
  /// 1 after a failure (logged under "AdvancedScanConversion", no output).
  void compute() override;
  OwningDataList takeOutput() override;

  /// Converts one frame; its components come along, with the ultrasound
  /// metadata marked scan-converted and the output geometry. Failure (also
  /// when the memory for the output cannot be had): a logged error, no image
  /// and an empty list.
  Result processImage(SharedImage const& image, DataComponentList const& components) const override;

  /// The geometry of the scan-converted image of a prescan image described
  /// by `prescan` in `geometry`: the geometry's own image descriptor when it
  /// has a valid one (the geometry converted into millimetres), else square
  /// pixels of the prescan's axial spacing over the frame's bounding box,
  /// centred on the image origin. Null, after an error log, for a geometry
  /// whose depth is not a positive finite number, or a spacing, box or
  /// descriptor that gives no image within `ImageSizeLimits`.
  static std::unique_ptr<FrameGeometry> scanConvertedGeometry(FrameGeometry const& geometry,
                                                              ImageDescriptor const& prescan);

  /// The invalid value of a pixel type.
  static double invalidValue(PixelType type);

 private:
  SharedImageSet const* m_input;
  std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Valdoran::US
