#pragma once

#include "host/algorithm/Algorithm.h"
#include "host/algorithm/SequentialImageProcessor.h"
#include "host/image/ImageDescriptor.h"
#include "host/image/SharedImageSet.h"

#include <memory>

namespace Valdoran {
class GlImage;
class Mask;
namespace GL {
class AbstractInclude;
class ImageProgram;
}  // namespace GL
}  // namespace Valdoran

namespace Valdoran::US {

class FrameGeometry;
class UltrasoundMetadata;

/// Scan-converts ultrafast prescan images (pixels along the lines of the
/// frame geometry, as beamforming of plane-wave and diverging-wave data
/// gives them) into metric images in the image coordinate system, on the GPU
/// through one OpenGL fragment program.
///
/// Takes an image set of modality 4 and kind 1 to 4, or an ultrasound sweep,
/// whose geometry and ultrasound metadata describe prescan data (the
/// scan-converted flag clear). The output geometry, metadata, mask and
/// invalid value are derived once per run from the first image; each image is
/// rendered into a new OpenGL image. For live data, `processImage` converts
/// one frame at a time; given a stream, `createCompatible` hands back the
/// host's stream executor instead.
///
/// Needs an OpenGL context on the calling thread (the host's context manager
/// provides one). The program is shared by every call and changed by each, so
/// calls on one object must not overlap.
class ScanConversionUltrafastImaging : public Algorithm, public SequentialImageProcessor {
 public:
  /// Keeps `input` (not owned, may be null) and creates the program. An
  /// input without geometry or metadata, or with scan-converted metadata,
  /// logs "Input sweep does not have required metadata."; the object is
  /// built all the same.
  explicit ScanConversionUltrafastImaging(SharedImageSet const* input);
  ~ScanConversionUltrafastImaging() override;

  /// One data item: a stream gives the host's stream executor set to run
  /// "Scan-conversion for Ultrafast Imaging"; a prescan image set (modality 4,
  /// kind 1 to 4, or an ultrasound sweep) with geometry and metadata gives the
  /// algorithm. `out` may be null to ask only.
  static bool createCompatible(DataList const& data, Algorithm** out);

  /// Scan-converts every image of the input into a new output set: status 0
  /// on success or for an empty set, 3 without an input set, 1 after a
  /// failure (logged, without output).
  void compute() override;
  OwningDataList takeOutput() override;

  /// Scan-converts one frame described by `components` (frame geometry and
  /// ultrasound metadata); the result's list holds exactly the output
  /// metadata and geometry. On failure logs why and returns no image and an
  /// empty list.
  Result processImage(SharedImage const& image, DataComponentList const& components) const override;

  /// The mask every output image of a run gets: an intensity mask of the
  /// output type's invalid value when `image` has a mask, else a fan mask of
  /// `outputGeometry`.
  std::shared_ptr<Mask> createOutputMask(SharedImage const& image, FrameGeometry const& outputGeometry) const;
  /// Gives the program "#define MULTIPLE_IMAGES" for several slices, "#undef
  /// MULTIPLE_IMAGES" for one, and the kind of target it renders into.
  void setShaderDefines(ImageDescriptor const& descriptor) const;
  /// Attaches the mask's OpenGL form under the name "mask"; true also for no
  /// mask. False after an error log, with the program disabled, when the mask
  /// has no OpenGL form or the program refuses it.
  bool attachMask(std::shared_ptr<Mask> mask) const;

  /// The value of output pixels without data: NaN for float, -32768 for
  /// signed 16-bit, 0 for every other type.
  static float invalidValue(PixelType type);

  GL::ImageProgram& program() const { return *m_program; }

 private:
  /// Steps shared by `compute` and `processImage` once the output geometry
  /// is known: the pixel types must match, and the program gets its defines
  /// and the output geometry's transform (returned; null after an error log).
  std::unique_ptr<GL::AbstractInclude> prepareProgram(SharedImage const& image,
                                                      FrameGeometry const& outputGeometry) const;
  /// Sets the uniforms and renders `image` into `target`.
  bool render(SharedImage const& image, GL::AbstractInclude const& transform, ImageDescriptor const& descriptor,
              GlImage& target) const;

  SharedImageSet const* m_input;
  std::unique_ptr<SharedImageSet> m_output;
  std::unique_ptr<GL::ImageProgram> m_program;
};

}  // namespace Valdoran::US
