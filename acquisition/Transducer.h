#pragma once

#include "host/core/DataComponentBase.h"
#include "host/core/geometry/Spline.h"

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace Valdoran::US {

/// The element array of the probe: element count, pitch (centre-to-centre
/// distance of neighbouring elements, along the arc for a convex array) and,
/// for a convex array only, the radius of curvature. Lengths in millimetres.
///
/// Element positions: x along the array, y the depth axis into the medium,
/// z elevation (always 0); the middle of the array at the origin; for a
/// positive pitch the elements are numbered from -x to +x.
///
/// Stored form: "numberElements" (int), "pitch" (double), "type" ("linear"
/// or "convex") and, for a convex array, "radiusCurvature" (double).
class Transducer : public DataComponent<Transducer> {
 public:
  /// No elements, pitch 0, linear.
  Transducer() = default;

  static Transducer createLinear(int numElements, double pitch);
  static Transducer createConvex(int numElements, double pitch, double radiusCurvature);

  /// Sets count and pitch and makes the array linear. Any values are taken.
  void configureLinear(int numElements, double pitch);
  /// Sets count, pitch and radius and makes the array convex. Any values are taken.
  void configureConvex(int numElements, double pitch, double radiusCurvature);

  int numElements() const { return m_numElements; }
  double pitch() const { return m_pitch; }
  std::optional<double> radiusCurvature() const { return m_radiusCurvature; }
  bool isConvex() const { return m_radiusCurvature.has_value(); }
  bool isLinear() const { return !isConvex(); }

  /// Centres of all elements in element order, computed afresh on each call.
  /// A negative element count throws `std::length_error`.
  std::vector<Eigen::Vector3d> elementPositions() const;
  /// A curve through the element centres, in element order.
  Spline shape() const;

  /// Same count, pitches within 1e-12 mm, both linear or both convex with
  /// radii within 1e-12 mm. NaN never compares equal.
  bool operator==(Transducer const& other) const;

  /// Why an array of these values lies outside the model's bounds (2 to
  /// 4096 elements, pitch, radius and arc as for `configure`), or nothing.
  /// The messages name the value; too few elements give the text that
  /// `configure` logs for them.
  static std::optional<std::string> problem(int numElements, double pitch, std::optional<double> radiusCurvature);
  bool operator!=(Transducer const& other) const { return !(*this == other); }

  std::string id() const override { return "Transducer"; }

  /// Reads the stored form; all values are taken together or, after an
  /// error-level log, none. A value present but unreadable counts as missing.
  /// Beside the count of at least 2, the values must lie within the model's
  /// bounds (`AcquisitionLimits`): at most 4096 elements, a finite pitch in
  /// [0.001, 100] mm, a finite radius in (0, 1000] mm and, for a convex
  /// array, an arc ((elements - 1) x pitch / radius) of at most one turn.
  void configure(Properties const* properties) override;
  /// `configure`, telling whether the form was taken: false when it was
  /// refused (and logged), true when it was taken or none was given.
  bool tryConfigure(Properties const* properties);
  /// `tryConfigure` without the log: the reason a stored form is refused
  /// (the text that `tryConfigure` logs), or nothing when it was taken.
  std::optional<std::string> readStoredForm(Properties const& properties);
  void configuration(Properties* properties) const override;

 private:
  int m_numElements = 0;
  double m_pitch = 0.0;
  std::optional<double> m_radiusCurvature;
};

/// Positions of a linear array of `numElements` elements, `pitch` mm apart.
std::vector<Eigen::Vector3d> computeElementsLinear(int numElements, double pitch);
/// Positions of a convex array on the circle of `radius` around (0, -radius, 0),
/// neighbouring elements `pitch` mm apart along the arc.
std::vector<Eigen::Vector3d> computeElementsConvex(int numElements, double pitch, double radius);

}  // namespace Valdoran::US
