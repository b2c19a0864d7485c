#pragma once

#include "Program.h"

#include "host/core/geometry/AlignedBox.h"
#include "host/image/ImageDescriptor.h"

namespace Valdoran {
class GlImage;
}

namespace Valdoran::GL {

/// A fragment program that renders a full-screen pass into a texture.
///
/// The vertex stage is this class's own. It hands the fragment stage
/// `in vec2 v_texCoord`, the texture coordinate of the fragment in the
/// target (0 .. 1 over the pixel edges, so pixel (i, j) of a W x H target
/// has ((i + 0.5) / W, (j + 0.5) / H)). The fragment stage writes
/// `layout(location = 0) out` its value (vec4, or ivec4 / uvec4 for integer
/// targets). For a target with several slices, the pass runs once per slice,
/// with the uniform `u_slice` (int) set to the slice index when the program
/// has it.
class ImageProgram : public Program {
 public:
  /// Texture-coordinate modes, this host's choice: 0 is the only one.
  enum TexCoordMode : int {
    /// 0: `v_texCoord` runs 0 .. 1 over the whole target.
    TargetNormalised = 0,
  };

  /// Builds the program from `fragment`: a resource path ("Repository/name")
  /// or, with `fragmentIsSource` true, the GLSL source itself. `extraText` is
  /// GLSL placed before the fragment source (after the defines). The result
  /// is not valid (`isValid`), after logging, when the resource is missing.
  ImageProgram(std::string const& fragment, std::string const& extraText = {}, bool fragmentIsSource = false,
               TexCoordMode mode = TargetNormalised, Compilation compilation = Deferred);

  /// False when the fragment source could not be read.
  bool isValid() const { return m_valid; }

  /// Tells the fragment stage what kind of target it renders into, since its
  /// output (and often its input samplers) must match the target's texels:
  /// the preamble then defines VALDORAN_TARGET_FLOAT (float and half-float
  /// pixels), VALDORAN_TARGET_INT (signed integers) or VALDORAN_TARGET_UINT
  /// (unsigned integers), and VALDORAN_TARGET_CHANNELS as the channel count.
  /// Programs that never call it get none of these.
  bool setTargetFormat(ImageDescriptor const& target, Compilation mode = Immediate);

  /// Renders the pass into `target` (every slice). With a non-empty
  /// `region` (pixel coordinates of the target: x and y from min to max,
  /// z ignored) only the pixels whose centres lie inside it are written. The
  /// program's uniforms are set beforehand. False, after logging, when the
  /// program cannot be built or the target cannot be rendered into.
  bool compute(GlImage& target, Geometry::AlignedBox const& region = {});

 private:
  bool m_valid = true;
};

}  // namespace Valdoran::GL
