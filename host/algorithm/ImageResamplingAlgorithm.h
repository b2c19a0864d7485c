#pragma once

#include "Algorithm.h"
#include "SequentialImageProcessor.h"

#include "host/core/Parameter.h"
#include "host/image/SharedImageSet.h"

#include <Eigen/Core>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Valdoran {

class GlImage;

namespace GL {
class ImageProgram;
}

/// Resamples images to a target spacing, through OpenGL for images whose
/// texture is their current form, on the CPU otherwise.
///
/// The sampling rule, per axis, with n input samples of spacing s and the
/// target spacing t (ratio r = t / s): output sample i lies at input
/// position i * r (positions within 1e-6 of a whole sample are taken as that
/// sample), and there are floor((n - 1) / r) + 1 outputs, the last one on or
/// before the last input sample. For a whole ratio d that is every d-th
/// sample starting with the first, ceil(n / d) outputs: output i is input
/// sample i * d, as in the GPU demodulator's decimation. "Nearest" takes the
/// sample nearest to the position (halves upward), "Linear" interpolates
/// between the two around it. Integer results are stored by
/// `Utils::storeFromFloat`. The output keeps pixel type, channels, shift,
/// scale, mask and modality, takes the target spacing, and is placed
/// (`SharedImage::matrix`) so that every output sample sits where its input
/// position lies in the world.
///
/// Parameters: "interpolation" (0 nearest, 1 linear; default 1) and
/// "targetSpacing" (mm per axis, default 1, 1, 1). A target spacing that is
/// not positive and finite on every axis is refused.
class ImageResamplingAlgorithm : public Algorithm, public SequentialImageProcessor {
 public:
  enum Interpolation : int { Nearest = 0, Linear = 1 };

  /// `input` may be null for an algorithm that only serves `processImage`.
  explicit ImageResamplingAlgorithm(SharedImageSet const* input);
  ~ImageResamplingAlgorithm() override;

  void setTargetSpacing(Eigen::Vector3d const& spacing) { targetSpacing.setValue(spacing); }

  /// Resamples every frame of the input into a new set (status 0); a frame
  /// that fails ends the run without output (status 1).
  void compute() override;
  OwningDataList takeOutput() override;

  /// The resampled image with a copy of `components`; no image (after an
  /// error log) for a refused target spacing or an output too large.
  Result processImage(SharedImage const& image, DataComponentList const& components) const override;

  /// The extent and spacing of the resampled form of `input` along every
  /// axis; nullopt (after an error log) when `target` is refused.
  static std::optional<ImageDescriptor> resampledDescriptor(ImageDescriptor const& input,
                                                            Eigen::Vector3d const& target);

  Parameter<int> interpolation{"interpolation", Linear, this};
  Parameter<Eigen::Vector3d> targetSpacing{"targetSpacing", Eigen::Vector3d(1.0, 1.0, 1.0), this};

 private:
  bool resampleGl(GlImage const& input, GlImage& output, bool linear) const;
  void resampleMem(MemImage const& input, MemImage& output, bool linear) const;

  SharedImageSet const* m_input;
  std::unique_ptr<SharedImageSet> m_output;
  mutable std::mutex m_programMutex;
  mutable std::map<std::string, std::unique_ptr<GL::ImageProgram>> m_programs;
};

}  // namespace Valdoran
