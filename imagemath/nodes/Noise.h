#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/nodes/NoiseGl.h"
#include "imagemath/nodes/NoiseHash.h"

#include "host/imagemath/NoiseType.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace Valdoran::ImageMath {

/// A leaf of pseudo-random values: a pure function of the element's position,
/// the seed and the two distribution parameters (see `NoiseType`), the same on
/// every evaluation and thread. `Image` only selects the element type of a CPU
/// evaluation; the leaf reads no image.
///
/// The element at pixel (x, y, z), channel c has the number
/// x * w0 + y * w1 + z * w2 + c * w3 (unsigned 32-bit) with the index weights
/// (C2, W * C2, H * W * C2, 1) of the first descriptor, C2 being its channel
/// count rounded up to an even number.
template <typename Image, typename ParamA, typename ParamB>
class Noise : public ExprBaseTpl<Noise<Image, ParamA, ParamB>>,
              public ExprInterface,
              public internal::NoiseGl<Noise<Image, ParamA, ParamB>> {
 public:
  using ValueType = double;

  /// Throws std::invalid_argument for an empty descriptor list: the first
  /// descriptor is the leaf's.
  Noise(std::vector<ImageDescriptor> descriptors, NoiseType type, ParamA const& a, ParamB const& b, int seed)
      : m_paramA(a),
        m_paramB(b),
        m_descriptors(checked(std::move(descriptors))),
        m_noiseType(type),
        m_seed(seed),
        m_hashedSeed(internal::pcgHash(static_cast<std::uint32_t>(seed))),
        m_indexWeights(weightsFor(m_descriptors.front())) {}
  Noise(Noise const&) = default;
  Noise& operator=(Noise const&) = delete;

  ImageDescriptor imgDesc() const override { return m_descriptors.front(); }
  int numImgs() const override { return static_cast<int>(m_descriptors.size()); }
  DeviceStrategy deviceStrategy() const override { return DeviceStrategy::GpuAllowed; }

  ParamA const& paramA() const { return m_paramA; }
  ParamA& paramA() { return m_paramA; }
  ParamB const& paramB() const { return m_paramB; }
  ParamB& paramB() { return m_paramB; }
  std::vector<ImageDescriptor> const& descriptors() const { return m_descriptors; }
  NoiseType noiseType() const { return m_noiseType; }
  int seed() const { return m_seed; }
  std::uint32_t hashedSeed() const { return m_hashedSeed; }
  std::array<std::int32_t, 4> const& indexWeights() const { return m_indexWeights; }

 private:
  static std::vector<ImageDescriptor> checked(std::vector<ImageDescriptor> descriptors) {
    if (descriptors.empty()) throw std::invalid_argument("A noise leaf needs the descriptor of the region it covers");
    return descriptors;
  }

  static std::array<std::int32_t, 4> weightsFor(ImageDescriptor const& d) {
    auto const c2 = static_cast<std::uint32_t>(d.channels() + d.channels() % 2);
    std::uint32_t const row = static_cast<std::uint32_t>(d.width()) * c2;
    std::uint32_t const slice = static_cast<std::uint32_t>(d.height()) * row;
    return {static_cast<std::int32_t>(c2), static_cast<std::int32_t>(row), static_cast<std::int32_t>(slice), 1};
  }

  ParamA m_paramA;
  ParamB m_paramB;
  std::vector<ImageDescriptor> m_descriptors;
  NoiseType m_noiseType;
  int m_seed;
  std::uint32_t m_hashedSeed;
  std::array<std::int32_t, 4> m_indexWeights;
};

}  // namespace Valdoran::ImageMath
