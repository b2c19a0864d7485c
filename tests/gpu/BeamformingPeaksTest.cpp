/*
 * Two parameterised suites check that beamformed point scatterers peak where they lie.
 * BeamformingPeaks crosses wave kind, array shape and sample type: SetUp builds the events, the
 * synthesised frame and a sampling map that holds the scatterers on grid points. The test
 * beamforms a compounded image and, for unfocused waves, three separate slices, then requires each
 * peak within one pixel of its scatterer and above four times the image mean. DivergingFramePeaks
 * builds diverging-wave acquisitions from frame parameters and images echoes in windows around
 * three scatterers. It does so first with the per-voxel body on the host, then with the beamformer
 * under each CPU instruction set, checking positions and agreement with the body.
 */
#include "BeamformingScene.h"
#include "PointSpread.h"
#include "SimpleEchoScene.h"

#include "host/cuda/CpuIsa.h"
#include "host/cuda/DeviceBufferImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

namespace Valdoran::US::GPU {
namespace {

using namespace Testing;

enum class Wave { Focused, Plane, Diverging };

struct PeakCase {
  Wave wave;
  Array array;
  Samples samples;
  int index;
};

// The string tables follow the order of the enum values, e.g. (Plane, Convex, ShortIq) gives
// "PlaneWaveConvexShortIq".
std::string name(::testing::TestParamInfo<std::tuple<Wave, Array, Samples>> const& info) {
  static char const* const waves[] = {"Focused", "PlaneWave", "DivergingWave"};
  static char const* const arrays[] = {"Linear", "Convex"};
  static char const* const samples[] = {"Float", "Short", "FloatIq", "ShortIq"};
  return std::string(waves[static_cast<int>(std::get<0>(info.param))]) + arrays[static_cast<int>(std::get<1>(info.param))] +
         samples[static_cast<int>(std::get<2>(info.param))];
}

/// A frame of point-scatterer echoes beamformed over a grid that holds the
/// scatterers on grid points; the image must peak there.
class BeamformingPeaks : public ::testing::TestWithParam<std::tuple<Wave, Array, Samples>> {
 protected:
  void SetUp() override {
    auto const [wave, array, samples] = GetParam();
    // A distinct number from 0 to 23 for each of the 24 combinations, e.g. Plane, Convex, Float
    // gives 1*8 + 1*4 + 0 = 12.
    int const index = static_cast<int>(wave) * 8 + static_cast<int>(array) * 4 + static_cast<int>(samples);
    // Cycles the beamformer type over the first three enum values, so the cases cover them without
    // a further parameter; index 12 takes value 0.
    m_beamformerType = static_cast<BeamformerType>(index % 3);
    // Odd indices write the frame in fast-time, channel, slow-time order and even ones in the
    // default order; the same layout is passed to the beamformer, so both read the frame alike.
    m_layout = index % 2 ? ChannelDataLayout(ChannelDataLayout::FastTime, ChannelDataLayout::Channels,
                                             ChannelDataLayout::SlowTime)
                         : ChannelDataLayout();
    m_iq = samples == Samples::FloatIq || samples == Samples::ShortIq;
    m_type = samples == Samples::Short || samples == Samples::ShortIq ? PixelType::Short : PixelType::Float;

    Transducer const transducer =
        array == Array::Linear ? Transducer::createLinear(64, 0.3) : Transducer::createConvex(64, 0.3, 40.0);
    std::vector<PulseEchoEvent> events;
    // 81 depths from 12 to 28 mm in 0.2 mm steps.
    m_ys = steps(12.0, 0.2, 81);
    if (wave == Wave::Focused) {
      // 25 scanlines from -3.6 to 3.6 mm, one event per line focused at 20 mm; pixel (6, 30) lies
      // at (-1.8, 18) mm and (17, 50) at (1.5, 22) mm.
      m_xs = steps(-3.6, 0.3, 25);
      for (double x : m_xs)
        events.push_back(withTiming(
            PulseEchoEvent::createFocused(transducer, {x, 0.0, 0.0}, {x, 20.0, 0.0}, 32, 64)));
      m_scatterers = {{6, 30}, {17, 50}};
    } else {
      // 61 columns from -6 to 6 mm; pixel (15, 20) lies at (-3, 16) mm and (42, 51) at (2.4, 22.2)
      // mm.
      m_xs = steps(-6.0, 0.2, 61);
      for (double side : {-1.0, 0.0, 1.0}) {
        if (wave == Wave::Plane)
          events.push_back(withTiming(PulseEchoEvent::createPlaneWave(transducer, {0.0, 0.0, 0.0}, side * 8.0 * M_PI / 180.0, 64, 64)));
        else
          events.push_back(withTiming(
              PulseEchoEvent::createDivergingWave(transducer, {4.0 * side, 0.0, 0.0}, {4.0 * side, -10.0, 0.0}, 64, 64)));
      }
      m_scatterers = {{15, 20}, {42, 51}};
    }
    m_acquisition = FrameAcquisition(transducer, events);
    std::vector<Eigen::Vector3d> points;
    for (auto const& [i, j] : m_scatterers) points.emplace_back(m_xs[i], m_ys[j], 0.0);
    // 64 channels and 900 samples per event; 16-bit frames are scaled by 1000 before rounding, so
    // that pulses with peaks near 1 do not round to nothing.
    m_frame = synthesise(m_acquisition, points, m_layout, 64, 900, m_iq).image(m_type, m_iq, m_type == PixelType::Short ? 1000.0 : 1.0);
    m_map = samplingMap(m_xs, m_ys);
  }

  std::shared_ptr<SharedImage> beamform(Beamforming const& beamformer, int slices, bool coherent) const {
    FrameGeometryLinear const geometry =
        prescanGeometry(m_type, m_iq ? 2 : 1, {static_cast<int>(m_xs.size()), static_cast<int>(m_ys.size()), slices});
    // Output scaling is 1/64 for 16-bit frames and 1 for float frames.
    double const scaling = m_type == PixelType::Short ? 1.0 / 64.0 : 1.0;
    return beamformer.beamform(*m_frame, m_layout, geometry, *m_map, 1.0, scaling, m_beamformerType, coherent);
  }

  /// |value| of pixel (x, y, z).
  static double magnitude(MemImage const& image, int x, int y, int z) {
    double const re = image.valueAsDouble(x, y, z, 0);
    // A real image has one channel, so its magnitude is the absolute value of that channel.
    double const im = image.descriptor().channels() > 1 ? image.valueAsDouble(x, y, z, 1) : 0.0;
    return std::hypot(re, im);
  }

  void expectPeaksAtScatterers(SharedImage& result, int slice) const {
    MemImage const& image = *result.mem();
    // The mean magnitude over the whole slice is the baseline the peak must exceed fourfold.
    double sum = 0.0;
    for (int y = 0; y < image.descriptor().height(); ++y)
      for (int x = 0; x < image.descriptor().width(); ++x) sum += magnitude(image, x, y, slice);
    double const mean = sum / (image.descriptor().width() * image.descriptor().height());
    for (auto const& [i0, j0] : m_scatterers) {
      int bestX = i0, bestY = j0;
      // Starts below any magnitude, so the first pixel searched always becomes the best; the
      // strict comparison keeps the first of equal maxima.
      double best = -1.0;
      // The search covers 5 pixels each way, clipped to the image edges.
      for (int y = std::max(0, j0 - 5); y <= std::min(image.descriptor().height() - 1, j0 + 5); ++y)
        for (int x = std::max(0, i0 - 5); x <= std::min(image.descriptor().width() - 1, i0 + 5); ++x)
          if (double const m = magnitude(image, x, y, slice); m > best) {
            best = m;
            bestX = x;
            bestY = y;
          }
      EXPECT_LE(std::abs(bestX - i0), 1) << "slice " << slice << ", scatterer at pixel " << i0 << "," << j0;
      EXPECT_LE(std::abs(bestY - j0), 1) << "slice " << slice << ", scatterer at pixel " << i0 << "," << j0;
      EXPECT_GT(best, 4.0 * mean) << "slice " << slice << ": the peak stands out from the image";
    }
  }

  FrameAcquisition m_acquisition;
  ChannelDataLayout m_layout;
  std::vector<double> m_xs, m_ys;
  std::vector<std::pair<int, int>> m_scatterers;
  std::unique_ptr<SharedImage> m_frame;
  std::unique_ptr<SharedImage> m_map;
  BeamformerType m_beamformerType = BeamformerType::UnweightedDas;
  PixelType m_type = PixelType::Float;
  bool m_iq = false;
};

TEST_P(BeamformingPeaks, ImagePeaksAtEveryScatterer) {
  Beamforming const beamformer(m_acquisition);
  ASSERT_TRUE(beamformer.isValid());
  // Focused events are beamformed scanline by scanline, and only their compounded slice is
  // checked.
  if (std::get<0>(GetParam()) == Wave::Focused) {
    ASSERT_EQ(beamformer.workmode(true), Workmode::PerScanline);
    auto result = beamform(beamformer, 1, true);
    ASSERT_TRUE(result);
    expectPeaksAtScatterers(*result, 0);
    return;
  }
  auto compounded = beamform(beamformer, 1, true);
  ASSERT_TRUE(compounded);
  expectPeaksAtScatterers(*compounded, 0);
  // Three slices with coherent compounding off, matching the three events, and each slice is
  // checked on its own.
  auto perEvent = beamform(beamformer, 3, false);
  ASSERT_TRUE(perEvent);
  for (int slice = 0; slice < 3; ++slice) expectPeaksAtScatterers(*perEvent, slice);
}

// 3 waves times 2 arrays times 4 sample types give 24 cases, the range of the index in SetUp.
INSTANTIATE_TEST_SUITE_P(Acquisitions, BeamformingPeaks,
                         ::testing::Combine(::testing::Values(Wave::Focused, Wave::Plane, Wave::Diverging),
                                            ::testing::Values(Array::Linear, Array::Convex),
                                            ::testing::Values(Samples::Float, Samples::Short, Samples::FloatIq,
                                                              Samples::ShortIq)),
                         name);

/// Diverging-wave frames of a 64-element array (0.3 mm pitch) with a
/// sub-aperture at every position, down to 36 mm: events that transmit from
/// one element, received on that element alone (a synthetic aperture) or on
/// 48, with their virtual sources well behind the array, on the element
/// itself, or transmitting from 16 elements.
struct DivergingFrame {
  char const* name;
  Array array;
  // Transmit aperture in elements.
  int transmit;
  // Receive aperture in elements.
  int receive;
  double distance;  ///< of the virtual sources behind the array, mm
};

// Lets failure messages show the frame's name.
void PrintTo(DivergingFrame const& f, std::ostream* os) { *os << f.name; }

FrameAcquisition acquisitionOf(DivergingFrame const& f) {
  FrameParameters r;
  r.eventType = 2;
  r.endDepth = 36.0;
  r.pulseFrequency = kPulseFrequency;
  r.pulseLength = 2.0;
  r.speedOfSound = kSpeedOfSound;
  r.receiveSamplingFrequency = kSamplingFrequency;
  r.maxTransmitAperture = f.transmit;
  r.maxReceiveAperture = f.receive;
  // One aperture at every position of the larger sub-aperture; e.g. 1 transmit and 48 receive
  // elements give 64 - 48 + 1 = 17, and a synthetic aperture gives 64.
  r.divergingWave.numberApertures = 64 - std::max(f.transmit, f.receive) + 1;
  r.divergingWave.numberEventsPerAperture = 1;
  r.divergingWave.steeringAngleRange = 0.0;
  r.divergingWave.virtualSourceDistance = f.distance;
  Transducer const transducer =
      f.array == Array::Linear ? Transducer::createLinear(64, 0.3) : Transducer::createConvex(64, 0.3, 40.0);
  return FrameAcquisition(transducer, r);
}

/// The stream's simple echoes of three scatterers, one from the array's
/// centre and two well to its sides, compounded coherently over windows of
/// +-1.2 mm around them: every form of the beamformer (the per-voxel body on
/// the uploaded records, and the beamformer in each instruction set's CPU
/// instance or on the device) images each scatterer where it lies, within
/// two pixels (0.1 mm) laterally. Echoes hold the wave each element sends,
/// the pulse starting when the wave arrives: the image peaks within its two
/// cycles (0.31 mm) below the scatterer.
class DivergingFramePeaks : public ::testing::TestWithParam<DivergingFrame> {
 protected:
  // 49 pixels of 0.05 mm span 2.4 mm, so the centre pixel 24 has 1.2 mm on either side.
  static constexpr int kWindow = 49;
  static constexpr double kStep = 0.05;  // mm

  void expectPeaksAtScatterers(MemImage const& image, std::string const& form) const {
    int const h = (kWindow - 1) / 2;
    for (int b = 0; b < static_cast<int>(m_scatterers.size()); ++b) {
      // Windows lie side by side along x, so scatterer b's window starts at column b * 49 and its
      // centre is at (b * 49 + 24, 24).
      PointSpread const s = pointSpread(image, b * kWindow + h, h, h);
      // Pixels from the scatterer's.
      int const dx = s.x - b * kWindow - h;
      int const dy = s.y - h;
      std::string const where = form + ": scatterer at " + std::to_string(m_scatterers[b].x()) + ", " +
                                std::to_string(m_scatterers[b].y()) + " imaged " + std::to_string(dx * kStep) +
                                ", " + std::to_string(dy * kStep) + " mm off";
      EXPECT_LE(std::abs(dx), 2) << where;
      // The offset may run from 2 pixels above to 8 below (-0.1 to 0.4 mm), which holds the peak
      // up to two cycles below the scatterer.
      EXPECT_GE(dy, -2) << where;
      EXPECT_LE(dy, 8) << where;
      EXPECT_GT(s.peak, 0.0) << where;
    }
  }

  std::vector<Eigen::Vector3d> const m_scatterers{{-5.0, 12.0, 0.0}, {1.5, 22.0, 0.0}, {6.0, 30.0, 0.0}};
};

TEST_P(DivergingFramePeaks, EveryFormImagesTheScatterersWhereTheyLie) {
  FrameAcquisition const acquisition = acquisitionOf(GetParam());
  auto const frame = simpleEchoFrame(acquisition, m_scatterers);
  auto const map = windowsAround(m_scatterers, kWindow, kStep);
  // Three 49-pixel windows side by side give a 147 by 49 single-channel float image.
  ImageDescriptor const output(PixelType::Float, {kWindow * static_cast<int>(m_scatterers.size()), kWindow, 1}, 1);
  float const fNumber = 1.0f;
  Beamforming const beamformer(acquisition);
  ASSERT_TRUE(beamformer.isValid());
  // These diverging-wave frames compound every event into one coherent sum.
  ASSERT_EQ(beamformer.workmode(true), Workmode::CoherentSum);

  HostBeamformingInputs inputs(beamformer.eventRecords(), acquisition.transducer(), *frame->mem(), *map->mem(),
                               *beamformer.elementToChannelMap()->toMem(), output);
  BeamformingParameters p = inputs.parameters;
  p.fNumber = fNumber;
  p.outputValueScaling = 1.0f;
  p.beamformerType = BeamformerType::HammingDas;
  p.workmode = Workmode::CoherentSum;
  // Real float samples, so the body runs with float rather than float2.
  ASSERT_EQ(inputs.run([&](uint3 voxel) { beamformVoxel<float>(voxel, p); }), cudaSuccess);
  MemImage const& body = *inputs.output;
  expectPeaksAtScatterers(body, "per-voxel body");

  // The geometry only carries the output descriptor as its prescan image.
  FrameGeometryLinear geometry;
  geometry.setImgDescPrescan(output);
  // Each pass selects one instruction set through the scope and names the form by the set then in
  // use.
  for (CUDA::CpuIsa isa : cpuInstances()) {
    CUDA::CpuIsaScope scope(isa);
    std::string const form = CUDA::cpuIsaName(CUDA::cpuIsa());
    auto const image = beamformer.beamform(*frame, ChannelDataLayout(), geometry, *map, fNumber, 1.0,
                                           BeamformerType::HammingDas, true);
    ASSERT_TRUE(image) << form;
    MemImage const& values = *image->mem();
    expectPeaksAtScatterers(values, form);
    // And it agrees with the body, within the rounding of its delays.
    double largest = 0.0;
    double peak = 0.0;
    for (int y = 0; y < kWindow; ++y)
      for (int x = 0; x < output.width(); ++x) {
        largest = std::max(largest, std::abs(values.valueAsDouble(x, y, 0) - body.valueAsDouble(x, y, 0)));
        peak = std::max(peak, std::abs(body.valueAsDouble(x, y, 0)));
      }
    // The largest difference may be at most 0.1% of the body's peak magnitude, e.g. 0.2 for a peak
    // of 200.
    EXPECT_LE(largest, 1e-3 * peak) << form;
  }
}

// Eleven frames: synthetic apertures and single transmits received on 48 elements, each with
// sources 10 or 25 mm behind, plus the two extra frames below.
INSTANTIATE_TEST_SUITE_P(
    Frames, DivergingFramePeaks,
    ::testing::Values(DivergingFrame{"LinearSyntheticAperture10mmBehind", Array::Linear, 1, 1, 10.0},
                      DivergingFrame{"LinearSyntheticAperture25mmBehind", Array::Linear, 1, 1, 25.0},
                      DivergingFrame{"ConvexSyntheticAperture10mmBehind", Array::Convex, 1, 1, 10.0},
                      DivergingFrame{"ConvexSyntheticAperture25mmBehind", Array::Convex, 1, 1, 25.0},
                      DivergingFrame{"LinearOneTransmit48Receive10mmBehind", Array::Linear, 1, 48, 10.0},
                      DivergingFrame{"LinearOneTransmit48Receive25mmBehind", Array::Linear, 1, 48, 25.0},
                      DivergingFrame{"ConvexOneTransmit48Receive10mmBehind", Array::Convex, 1, 48, 10.0},
                      DivergingFrame{"ConvexOneTransmit48Receive25mmBehind", Array::Convex, 1, 48, 25.0},
                      // The element's wave is the wave from a source on it,
                      // and 16 elements send the diverging wave.
                      DivergingFrame{"LinearSyntheticApertureSourceOnTheElement", Array::Linear, 1, 1, 0.0},
                      DivergingFrame{"ConvexSyntheticApertureSourceOnTheElement", Array::Convex, 1, 1, 0.0},
                      DivergingFrame{"LinearSixteenTransmit48Receive10mmBehind", Array::Linear, 16, 48, 10.0}),
    [](::testing::TestParamInfo<DivergingFrame> const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Valdoran::US::GPU
