#pragma once

#include "CoordinateSystem.h"

#include "host/core/geometry/AlignedBox.h"
#include "host/image/ImageDescriptor.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran {
class Properties;
namespace GL {
class AbstractInclude;
}
}

namespace Valdoran::US {

/// The shape of an ultrasound frame in the imaging plane: where the lines of
/// a prescan image lie, and so how a prescan image maps to millimetres.
///
/// Coordinates (every kind, every mapping below):
/// - Frame coordinates (x, y): x lateral (along the array), y the depth axis
///   pointing into the medium; the middle of the transducer lies at the
///   origin. These are the coordinates of element positions, events and
///   beamforming regions of interest. Angles are measured from +y towards +x;
///   setters and getters take degrees, the formulas use radians.
/// - Normalised frame coordinates (u, v), both 0 .. 1: u runs across the
///   frame from its first (leftmost, -x side) line to its last line, v along
///   the lines from the top (the transducer side) to the bottom (the deepest
///   point). A prescan image spans exactly this square: texel (i, j) of a
///   W x H prescan image has its centre at ((i + 0.5) / W, (j + 0.5) / H).
/// - Image coordinates: frame coordinates shifted by `offset()`:
///   image = frame + offset. `bounds()` is given in image coordinates; a
///   scan-converted image (`imgDesc`) is centred on the image origin, so its
///   texture coordinate t maps to image coordinates (t - 0.5) * extent.
///
/// `toFrame` and `toNormalised` are the two directions of the mapping; each
/// kind writes its formulas down at its class. OpenGL transform code must
/// repeat them exactly.
class FrameGeometry {
 public:
  /// Directions of `transformPoint`.
  enum Direction : int { NormalisedToFrame = 0, FrameToNormalised = 1 };

  explicit FrameGeometry(CoordinateSystem coordinateSystem = CoordinateSystem::Image);
  FrameGeometry(FrameGeometry const&) = default;
  FrameGeometry& operator=(FrameGeometry const&) = default;
  virtual ~FrameGeometry();

  virtual std::unique_ptr<FrameGeometry> clone() const = 0;
  /// The kind as stored: "linear", "convex", "convexSteered" or "sector".
  virtual std::string type() const = 0;

  CoordinateSystem coordinateSystem() const { return m_coordinateSystem; }

  /// Depth of the frame (each kind says along what it is measured).
  virtual double depth() const = 0;
  virtual void setDepth(double depth) = 0;
  /// Why the frame holds no image: a depth that is not a positive finite
  /// number (the text names it); nothing when it has one.
  std::optional<std::string> depthProblem() const;

  /// The point the frame's lines fan out from, in frame coordinates: the
  /// centre of curvature for the fan kinds, the middle of the top edge for a
  /// linear frame.
  virtual Eigen::Vector2d apex() const = 0;

  /// Normalised frame coordinates to frame coordinates.
  virtual Eigen::Vector2d toFrame(Eigen::Vector2d const& normalised) const = 0;
  /// Frame coordinates to normalised frame coordinates.
  virtual Eigen::Vector2d toNormalised(Eigen::Vector2d const& frame) const = 0;
  /// `toFrame` for direction 0 (`NormalisedToFrame`), `toNormalised` for any
  /// other value (1, `FrameToNormalised`).
  Eigen::Vector2d transformPoint(Eigen::Vector2d const& point, int direction) const;

  /// The OpenGL form of the mapping under the name "transform" (see
  /// `FrameGeometryInclude`), owned by the caller.
  std::unique_ptr<GL::AbstractInclude> transformInclude() const;

  /// Smallest box holding the whole frame, in image coordinates (z = 0).
  Geometry::AlignedBox bounds() const;
  /// Extent of `bounds()` along y.
  double height() const;

  /// Descriptor of the scan-converted image of this frame; invalid when none
  /// was given.
  ImageDescriptor const& imgDesc() const { return m_imgDesc; }
  void setImgDesc(ImageDescriptor const& descriptor) { m_imgDesc = descriptor; }
  /// Descriptor of the prescan image (one column per line); invalid when none
  /// was given.
  ImageDescriptor const& imgDescPrescan() const { return m_imgDescPrescan; }
  void setImgDescPrescan(ImageDescriptor const& descriptor) { m_imgDescPrescan = descriptor; }

  /// Shift from frame to image coordinates.
  Eigen::Vector2d const& offset() const { return m_offset; }
  void setOffset(Eigen::Vector2d const& offset) { m_offset = offset; }

  /// A new geometry describing the same frame in `target`. Between the pixel
  /// and the image system lengths scale by the spacing of `imgDesc()`; that
  /// needs a valid descriptor with positive spacing, else
  /// `std::invalid_argument` is thrown. Converting into the geometry's own
  /// system gives a plain copy.
  std::unique_ptr<FrameGeometry> convertToCoordinateSystem(CoordinateSystem target) const;

  /// Same kind and coordinate system, every shape parameter (lengths in the
  /// geometry's units, angles in degrees) and the offset within `tolerance`;
  /// with `compareDescriptors` also both image descriptors by
  /// `ImageDescriptor::isApprox` (all fields).
  bool isApprox(FrameGeometry const& other, bool compareDescriptors = false, double tolerance = 1e-6) const;
  /// Exact equality of everything, descriptors included.
  bool operator==(FrameGeometry const& other) const;
  bool operator!=(FrameGeometry const& other) const { return !(*this == other); }

  /// Writes the stored form: "type", "coordinateSystem", "offset", the kind's
  /// shape parameters and the sub-blocks "imgDesc" and "imgDescPrescan".
  void configuration(Properties& properties) const;
  /// A geometry of the kind named by "type", read from its stored form
  /// (parameters that are missing keep the kind's defaults); null when "type"
  /// is missing or unknown.
  static std::unique_ptr<FrameGeometry> create(Properties const& properties);
  /// A default geometry of the named kind; null for an unknown name.
  static std::unique_ptr<FrameGeometry> create(std::string const& type,
                                               CoordinateSystem coordinateSystem = CoordinateSystem::Image);

 protected:
  /// Shape parameters, each under its stored key, lengths flagged for unit
  /// conversion.
  struct ShapeValue {
    enum Unit { Angle, Lateral, Axial, Plain };
    char const* key;
    double* value;
    Unit unit;
  };
  virtual std::vector<ShapeValue> shapeValues() = 0;
  std::vector<ShapeValue> shapeValues() const { return const_cast<FrameGeometry*>(this)->shapeValues(); }

  /// Points whose bounding box is the frame's (frame coordinates): the
  /// corners and the extreme points of curved edges.
  virtual std::vector<Eigen::Vector2d> outlinePoints() const = 0;

 private:
  CoordinateSystem m_coordinateSystem;
  Eigen::Vector2d m_offset = Eigen::Vector2d::Zero();
  ImageDescriptor m_imgDesc;
  ImageDescriptor m_imgDescPrescan;
};

}  // namespace Valdoran::US
