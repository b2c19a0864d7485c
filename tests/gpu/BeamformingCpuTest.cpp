// The CPU instance of beamforming walks vectors of pixels with its own delay
// and phase arithmetic; in every instruction set's instance its
// images are those of the per-voxel body (`beamformVoxel`) within a bound
// derived from the two computations, over linear and convex arrays, real and
// IQ, float and 16-bit samples in two layouts, samples that are not numbers,
// every kind of weights, sub-apertures with mapped channels, compounding,
// focused scan lines (one event per column, some columns beyond the frame's
// events), events that transmit from one element, rows at one depth or
// slanting past the record's end, f-numbers and widths and heights that no
// vector width divides.
//
// Where the CPU differs from the body by its own rule, samples that are not
// finite numbers do not count, whichever sample of the interpolation pair or
// component they are. And the window weights, shared by every frame and
// thread, cost a frame what its apertures read, also on the largest arrays,
// and fill alike when many threads start on them at once.

#include "BeamformingScene.h"
#include "PointSpread.h"

#include "gpu/BeamformingKernel.h"
#include "gpu/cpu/CpuKernels.h"
#include "host/cuda/CpuIsa.h"
#include "host/cuda/Device.h"
#include "host/cuda/DeviceBufferImage.h"
#include "host/cuda/HostLaunch.h"
#include "host/cuda/KernelBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <thread>

namespace Valdoran::US::GPU {
namespace {

using namespace Testing;

/// How the weights reach the kernel: none (unweighted), from the table of
/// the acquisition, or computed per sample (no table).
enum class Weights { None, Table, Computed };

/// The events of the frame: three plane waves summed or imaged one per
/// slice, one focused scan line per output column (a few columns more than
/// the frame's events), or three events that each transmit from one element
/// (their virtual sources 25 mm behind it), imaged one per slice.
enum class Events { Compounded, PerEvent, Focused, SingleElements };

struct Case {
  char const* name;
  Array array;
  Samples samples;
  bool fastTimeFirst;  ///< the layout (fast time, channels, slow time)
  BeamformerType type;
  Weights weights;
  bool subAperture;  ///< receive on 40 of the 48 elements, channels in reverse order
  Events events;
  float fNumber;
  int width;
  bool apertureTable;  ///< apertures from a table, else computed per voxel
  bool nanSamples;     ///< some float samples are not numbers, which do not count
  bool slantedRows;    ///< rows not at one depth, the deepest past the record's end, in a map of 3 channels
};

void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

/// The echo data of the case and what bounds their values and slopes.
struct Frame {
  std::unique_ptr<SharedImage> image;
  double largest = 0.0;    ///< M: the largest magnitude of a sample component
  double steepest = 0.0;   ///< D: the largest step between neighbouring samples
};

constexpr int kElements = 48;
constexpr int kSamples = 700;
constexpr int kHeight = 67;
/// Output columns of focused frames beyond the frame's events.
constexpr int kColumnsWithoutEvent = 2;

/// The lateral positions of the output columns, from -9 to 9 mm.
std::vector<double> columnsOf(Case const& c) { return steps(-9.0, 18.0 / c.width, c.width); }

FrameAcquisition acquisitionOf(Case const& c) {
  Transducer const transducer =
      c.array == Array::Linear ? Transducer::createLinear(kElements, 0.3) : Transducer::createConvex(kElements, 0.3, 30.0);
  std::vector<PulseEchoEvent> events;
  if (c.events == Events::Focused) {
    std::vector<double> const xs = columnsOf(c);
    for (std::size_t i = 0; i + kColumnsWithoutEvent < xs.size(); ++i) {
      Eigen::Vector3d const origin(xs[i], 0.0, 0.0);
      PulseEchoEvent event = PulseEchoEvent::createFocused(transducer, origin, origin + Eigen::Vector3d(0.0, 15.0, 0.0),
                                                           16, c.subAperture ? 40 : kElements);
      auto& mapping = event.receive.elementToChannelMapping;
      if (c.subAperture) std::reverse(mapping.begin(), mapping.end());
      events.push_back(withTiming(event));
    }
    return FrameAcquisition(transducer, events);
  }
  if (c.events == Events::SingleElements) {
    for (int element : {8, 24, 40}) {
      Eigen::Vector3d const x = transducer.elementPositions()[static_cast<std::size_t>(element)];
      PulseEchoEvent event = PulseEchoEvent::createDivergingWave(transducer, x, x - Eigen::Vector3d(0.0, 25.0, 0.0), 1,
                                                                 c.subAperture ? 40 : kElements);
      auto& mapping = event.receive.elementToChannelMapping;
      if (c.subAperture) std::reverse(mapping.begin(), mapping.end());
      events.push_back(withTiming(event));
    }
    return FrameAcquisition(transducer, events);
  }
  for (double angle : {-0.1, 0.0, 0.15}) {
    PulseEchoEvent event = c.subAperture
                               ? PulseEchoEvent::createPlaneWave(transducer, {1.5, 0, 0}, angle, kElements, 40)
                               : PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, angle, kElements, kElements);
    auto& mapping = event.receive.elementToChannelMapping;
    if (c.subAperture) std::reverse(mapping.begin(), mapping.end());
    events.push_back(withTiming(event));
  }
  return FrameAcquisition(transducer, events);
}

Frame frameOf(Case const& c, FrameAcquisition const& acquisition, ChannelDataLayout const& layout) {
  bool const iq = c.samples == Samples::FloatIq || c.samples == Samples::ShortIq;
  bool const isShort = c.samples == Samples::Short || c.samples == Samples::ShortIq;
  double const scale = isShort ? 1000.0 : 1.0;
  ChannelData data = synthesise(acquisition, {{-2.0, 12.0, 0.0}, {1.0, 18.0, 0.0}, {3.0, 18.4, 0.0}}, layout,
                                kElements, kSamples, iq);
  if (c.nanSamples)
    for (int e = 0; e < data.events; ++e)
      for (int s = 0; s < data.samples; ++s)
        for (int k = 0; k < 2; ++k) {
          if (s % 7 == 3) data.at(5, s, e, k) = NAN;
          data.at(9, s, e, k) = NAN;
        }
  Frame frame;
  frame.image = data.image(isShort ? PixelType::Short : PixelType::Float, iq, scale);
  // Measured on the values the frame holds (16-bit ones rounded).
  auto const stored = [&](float v) { return isShort ? std::round(v * scale) : static_cast<double>(v); };
  for (int e = 0; e < data.events; ++e)
    for (int ch = 0; ch < data.channels; ++ch)
      for (int s = 0; s < data.samples; ++s)
        for (int k = 0; k < 2; ++k) {
          double const v = stored(data.at(ch, s, e, k));
          frame.largest = std::max(frame.largest, std::abs(v));
          if (s > 0) frame.steepest = std::max(frame.steepest, std::abs(v - stored(data.at(ch, s - 1, e, k))));
        }
  return frame;
}

/// The largest |fs tTx| + |fs tRx| + |fs t0| of any pixel, event and element:
/// the magnitude that the roundings of a sample index scale with.
double indexMagnitude(BeamformingParameters const& p, int events) {
  double largest = 0.0;
  for (int e = 0; e < events; ++e) {
    EventInfo const& r = p.events[e];
    for (int y = 0; y < p.output.height; ++y)
      for (int x = 0; x < p.output.width; ++x) {
        float3 const point = samplePosition(p.samplePositions, x, y, e);
        double const transmit = std::abs(static_cast<double>(transmitTransitTime(point, r)));
        for (int k = 0; k < p.elementCount; ++k) {
          double const receive = static_cast<double>(distance(point, p.elementPositions[k])) / r.speedOfSound;
          largest = std::max(largest, r.samplingFrequency * (transmit + receive + std::abs(r.startTime)));
        }
      }
  }
  return largest;
}

/// How far the CPU's value of a pixel may lie from the body's.
///
/// Both compute the sample index s of every pixel and element in single
/// precision: the body as fs ((tTx + d / c) - t0) with d = sqrt(|p - e|^2),
/// the CPU as k0 + k1 r with k0 = fs (tTx - t0), k1 = fs / c and r from a
/// square root, or a reciprocal square root refined by one Newton step
/// (relative error below 1.5 x^2 + 4 eps, x = 2^-14 with 512-bit vectors,
/// 1.5 2^-12 with 256-bit ones: at most about 8 eps). With eps = 2^-24 and
/// S = |fs tTx| + |fs tRx| + |fs t0|, the body's index lies within about
/// 8 eps S of the exact one and the CPU's within about 10 eps S: the two
/// differ by at most delta = 24 eps S. Interpolation is continuous in s with
/// slope at most D, the largest step between neighbouring samples, and
/// rounds at most three times on each side (3 eps M each, M the largest
/// sample component): a real sample differs by at most D delta + 6 eps M.
///
/// An IQ sample is in addition rotated by its phase: the body's
/// delay (2 pi f), the CPU's s omega with omega = 2 pi f / fs, both below
/// Phi = omega S. They differ by omega delta and by the roundings of the
/// phases, their reduction and the sine and cosine: at most
/// dphi = 32 eps Phi + 8 eps. A rotated sample (magnitude below 2 M) differs
/// by its components' differences (each feeds both), 2 M dphi and the
/// rotation's roundings (12 eps M).
///
/// Weights are the same numbers on both sides (|w| <= 1) and both add the
/// N samples of an aperture in the same order by multiply-adds, each
/// rounding at most eps of a partial sum below 2 N M (the baseline
/// instruction set, without fused ones, also eps of a product below 2 M):
/// an event's sum differs by at most N times a sample's difference plus
/// 4 N^2 eps M. E events
/// summed add their differences and E roundings of totals below 2 E N M on
/// each side, and the scaling one more rounding of the result. 16-bit
/// outputs are rounded to whole numbers: values that differ by b round at
/// most b + 1 apart. A sample whose index lies within delta of the record's
/// edge may count on one side only; the scenes keep their echoes well inside
/// the record.
double boundOf(Frame const& frame, double S, double omega, bool iq, int N, int E, double scaling,
               bool shortOutput) {
  double const eps = std::ldexp(1.0, -24);
  double const M = frame.largest;
  double const delta = 24.0 * eps * S;
  double const real = frame.steepest * delta + 6.0 * eps * M;
  double const phase = 32.0 * eps * omega * S + 8.0 * eps;
  double const sample = iq ? 2.0 * real + 2.0 * M * phase + 12.0 * eps * M : real;
  double const event = N * sample + 4.0 * N * N * eps * M;
  double const total = E * event + 4.0 * E * E * N * eps * M;
  double const scaled = std::abs(scaling) * total + 4.0 * eps * std::abs(scaling) * E * N * M;
  return shortOutput ? std::ceil(scaled) + 1.0 : scaled;
}

/// The largest phase step per sample, 2 pi f / fs, of the events.
double phasePerSample(BeamformingParameters const& p, int events) {
  double largest = 0.0;
  for (int e = 0; e < events; ++e)
    largest = std::max(largest, 2.0 * M_PI * p.events[e].pulseFrequency / p.events[e].samplingFrequency);
  return largest;
}

/// The receive apertures of every pixel and slot, as Beamforming keeps them.
std::vector<int2> apertureTable(BeamformingParameters& p, int slots) {
  std::vector<int2> table(static_cast<std::size_t>(p.output.width) * p.output.height * slots);
  p.apertures = CUDA::KernelBuffer{p.output.width, p.output.height, slots, table.data(),
                                   static_cast<std::size_t>(p.output.width) * sizeof(int2), sizeof(int2)};
  for (int z = 0; z < slots; ++z)
    for (int y = 0; y < p.output.height; ++y)
      for (int x = 0; x < p.output.width; ++x)
        receiveApertureThread(make_uint3(static_cast<unsigned>(x), static_cast<unsigned>(y), static_cast<unsigned>(z)), p);
  return table;
}

std::vector<float> weightTable(BeamformerType type, int elements) {
  std::vector<float> weights(static_cast<std::size_t>(windowWeightCount(elements)));
  for (int N = 1; N <= elements; ++N)
    for (int kp = 0; kp < N; ++kp) weights[static_cast<std::size_t>(windowWeightIndex(N, kp))] = windowWeight(type, kp, N);
  return weights;
}

BeamformingSampleType sampleTypeOf(Samples samples) {
  switch (samples) {
    case Samples::Float: return BeamformingSampleType::Float;
    case Samples::Short: return BeamformingSampleType::Short;
    case Samples::FloatIq: return BeamformingSampleType::Float2;
    case Samples::ShortIq: return BeamformingSampleType::Short2;
  }
  return BeamformingSampleType::Float;
}

/// Component i of pixel n of an output, as a double (NaN for the invalid
/// value of either type).
double component(MemImage const& image, std::size_t i) {
  if (image.descriptor().pixelType() == PixelType::Short) {
    short const v = static_cast<short const*>(image.data())[i];
    return v == -32768 ? NAN : v;
  }
  return static_cast<float const*>(image.data())[i];
}

class BeamformingCpuTest : public ::testing::TestWithParam<Case> {};

TEST_P(BeamformingCpuTest, RowsGiveThePerVoxelValuesWithinTheBoundInEveryInstructionSet) {
  if (CUDA::hasDevice()) GTEST_SKIP() << "the beamformer runs on the device";
  Case const c = GetParam();
  FrameAcquisition const acquisition = acquisitionOf(c);
  ChannelDataLayout const layout =
      c.fastTimeFirst ? ChannelDataLayout(ChannelDataLayout::FastTime, ChannelDataLayout::Channels,
                                          ChannelDataLayout::SlowTime)
                      : ChannelDataLayout();
  Frame const frame = frameOf(c, acquisition, layout);
  bool const iq = c.samples == Samples::FloatIq || c.samples == Samples::ShortIq;
  bool const isShort = c.samples == Samples::Short || c.samples == Samples::ShortIq;
  // Pixels beyond the transducer and above it open empty or clipped apertures;
  // slanted rows reach past the depth (about 28 mm) whose delays leave the
  // record; their map has a third channel, which positions skip.
  auto map = c.slantedRows ? samplingMap(columnsOf(c), steps(-1.0, 0.75, kHeight), 0.3, 3)
                           : samplingMap(columnsOf(c), steps(-1.0, 0.37, kHeight));
  bool const coherent = c.events == Events::Compounded;
  int const events = static_cast<int>(acquisition.events().size());
  int const slices = c.events == Events::PerEvent || c.events == Events::SingleElements ? events : 1;
  ImageDescriptor const output(isShort ? PixelType::Short : PixelType::Float, {c.width, kHeight, slices}, iq ? 2 : 1);
  Beamforming const beamformer(acquisition);
  ASSERT_TRUE(beamformer.isValid());

  HostBeamformingInputs inputs(beamformer.eventRecords(), acquisition.transducer(), *frame.image->mem(), *map->mem(),
                               *beamformer.elementToChannelMap()->toMem(), output);
  BeamformingParameters p = inputs.parameters;
  p.channelsAxis = layout.channelsAxisIndex();
  p.fastTimeAxis = layout.fastTimeAxisIndex();
  p.slowTimeAxis = layout.slowTimeAxisIndex();
  p.fNumber = c.fNumber;
  p.outputValueScaling = isShort ? 0.25f : 0.5f;
  p.beamformerType = c.type;
  p.workmode = beamformer.workmode(coherent);
  ASSERT_EQ(p.workmode == Workmode::PerScanline, c.events == Events::Focused);
  std::vector<float> const weights = weightTable(c.type, kElements);
  if (c.weights == Weights::Table) p.windowWeights = weights.data();
  int const slots = coherent ? events : slices;
  std::vector<int2> const apertures = c.apertureTable ? apertureTable(p, slots) : std::vector<int2>{};

  // The body on every voxel.
  ASSERT_EQ(inputs.run([&](uint3 voxel) {
    switch (c.samples) {
      case Samples::Float: return beamformVoxel<float>(voxel, p);
      case Samples::Short: return beamformVoxel<short>(voxel, p);
      case Samples::FloatIq: return beamformVoxel<float2>(voxel, p);
      case Samples::ShortIq: return beamformVoxel<short2>(voxel, p);
    }
  }),
            cudaSuccess);
  MemImage const& expected = *inputs.output;

  // The debug types show whole numbers of the apertures, which both compute alike.
  bool const debug = isDebugType(c.type);
  double const bound = debug ? 0.0
                             : boundOf(frame, indexMagnitude(p, events), phasePerSample(p, events), iq, kElements,
                                       coherent ? events : 1, p.outputValueScaling, isShort);
  std::size_t const values = static_cast<std::size_t>(c.width) * kHeight * slices * (iq ? 2 : 1);
  double peak = 0.0;
  for (std::size_t i = 0; i < values; ++i)
    if (!std::isnan(component(expected, i))) peak = std::max(peak, std::abs(component(expected, i)));
  // The bound lies far below the image's peak, for IQ samples less far: the
  // rounding of phases of hundreds of radians alone is a ten-thousandth of
  // a radian.
  EXPECT_LT(bound, (iq ? 5e-2 : 5e-3) * peak);

  for (CUDA::CpuIsa isa : {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4}) {
    CUDA::CpuIsaScope scope(isa);
    std::shared_ptr<MemImage> actual = MemImage::create(output);
    BeamformingParameters q = p;
    q.output = hostView(*actual);
    auto const size = CUDA::Utils::kernelBlocks(output.dimensions());
    ASSERT_EQ(launchBeamformingKernel(sampleTypeOf(c.samples), size.grid, size.block, q), cudaSuccess);
    int invalid = 0;
    double largest = 0.0;
    for (std::size_t i = 0; i < values; ++i) {
      double const a = component(*actual, i);
      double const b = component(expected, i);
      ASSERT_EQ(std::isnan(a), std::isnan(b)) << "value " << i << " in " << CUDA::cpuIsaName(CUDA::cpuIsa());
      if (std::isnan(b)) {
        ++invalid;
        continue;
      }
      largest = std::max(largest, std::abs(a - b));
    }
    EXPECT_LE(largest, bound) << CUDA::cpuIsaName(CUDA::cpuIsa());
    // Pixels without an aperture or a sample in the record stay invalid;
    // the others hold values.
    if (!debug) {
      EXPECT_GT(invalid, 0);
    }
    EXPECT_LT(invalid, static_cast<int>(values));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeamformingCpuTest,
    ::testing::Values(
        Case{"LinearFloatHammingTableWithNaNs", Array::Linear, Samples::Float, false, BeamformerType::HammingDas,
             Weights::Table, false, Events::Compounded, 1.2f, 59, true, true, false},
        Case{"ConvexFloatTukeyComputed", Array::Convex, Samples::Float, true, BeamformerType::TukeyDas,
             Weights::Computed, false, Events::PerEvent, 1.0f, 64, false, false, false},
        Case{"LinearShortUnweightedSubAperture", Array::Linear, Samples::Short, true, BeamformerType::UnweightedDas,
             Weights::None, true, Events::Compounded, 0.7f, 37, true, false, false},
        Case{"ConvexShortHammingSubAperture", Array::Convex, Samples::Short, false, BeamformerType::HammingDas,
             Weights::Table, true, Events::PerEvent, 2.0f, 17, true, false, false},
        Case{"LinearFloatIqTukeyTableWithNaNs", Array::Linear, Samples::FloatIq, true, BeamformerType::TukeyDas,
             Weights::Table, false, Events::Compounded, 1.2f, 33, true, true, false},
        Case{"ConvexShortIqHammingComputed", Array::Convex, Samples::ShortIq, false, BeamformerType::HammingDas,
             Weights::Computed, true, Events::PerEvent, 1.5f, 23, false, false, false},
        Case{"LinearFloatWideAperture", Array::Linear, Samples::Float, false, BeamformerType::HammingDas,
             Weights::Computed, false, Events::Compounded, 0.3f, 91, false, false, false},
        Case{"ConvexFloatDebugSize", Array::Convex, Samples::Float, false, BeamformerType::DebugApertureSize,
             Weights::None, false, Events::Compounded, 1.2f, 21, true, false, false},
        Case{"LinearShortDebugStart", Array::Linear, Samples::Short, true, BeamformerType::DebugApertureStart,
             Weights::None, true, Events::PerEvent, 1.0f, 40, true, false, false},
        Case{"FocusedLinearFloatHammingTableWithNaNs", Array::Linear, Samples::Float, false,
             BeamformerType::HammingDas, Weights::Table, false, Events::Focused, 1.0f, 59, true, true, false},
        Case{"FocusedConvexFloatTukeyComputed", Array::Convex, Samples::Float, true, BeamformerType::TukeyDas,
             Weights::Computed, false, Events::Focused, 0.7f, 33, false, false, false},
        Case{"FocusedLinearShortUnweightedSubAperture", Array::Linear, Samples::Short, true,
             BeamformerType::UnweightedDas, Weights::None, true, Events::Focused, 1.5f, 37, true, false, false},
        Case{"FocusedLinearShortTukeyTable", Array::Linear, Samples::Short, false, BeamformerType::TukeyDas,
             Weights::Table, false, Events::Focused, 1.0f, 29, true, false, false},
        Case{"FocusedConvexShortHammingSubAperture", Array::Convex, Samples::Short, false, BeamformerType::HammingDas,
             Weights::Table, true, Events::Focused, 1.0f, 17, true, false, false},
        Case{"FocusedLinearFloatIqTukeyTableWithNaNs", Array::Linear, Samples::FloatIq, true, BeamformerType::TukeyDas,
             Weights::Table, false, Events::Focused, 1.2f, 23, true, true, false},
        Case{"FocusedConvexShortIqHammingComputed", Array::Convex, Samples::ShortIq, false, BeamformerType::HammingDas,
             Weights::Computed, true, Events::Focused, 1.0f, 21, false, false, false},
        Case{"FocusedLinearFloatWideAperture", Array::Linear, Samples::Float, false, BeamformerType::HammingDas,
             Weights::Computed, false, Events::Focused, 0.3f, 41, false, false, false},
        Case{"FocusedConvexFloatDebugEnd", Array::Convex, Samples::Float, false, BeamformerType::DebugApertureEnd,
             Weights::None, false, Events::Focused, 1.2f, 19, true, false, false},
        Case{"LinearFloatHammingSlantedRowsWithNaNs", Array::Linear, Samples::Float, false, BeamformerType::HammingDas,
             Weights::Table, false, Events::Compounded, 1.0f, 45, true, true, true},
        Case{"ConvexShortTukeySlantedRows", Array::Convex, Samples::Short, true, BeamformerType::TukeyDas,
             Weights::Computed, true, Events::PerEvent, 1.5f, 50, false, false, true},
        Case{"FocusedLinearFloatTukeySlantedRowsWithNaNs", Array::Linear, Samples::Float, true,
             BeamformerType::TukeyDas, Weights::Table, false, Events::Focused, 1.0f, 27, true, true, true},
        Case{"SingleElementsLinearFloatHammingTable", Array::Linear, Samples::Float, false, BeamformerType::HammingDas,
             Weights::Table, false, Events::SingleElements, 1.0f, 53, true, false, false},
        Case{"SingleElementsConvexShortTukeySubAperture", Array::Convex, Samples::Short, true, BeamformerType::TukeyDas,
             Weights::Computed, true, Events::SingleElements, 1.2f, 31, false, false, false},
        Case{"SingleElementsConvexFloatIqHammingWithNaNs", Array::Convex, Samples::FloatIq, false,
             BeamformerType::HammingDas, Weights::Table, false, Events::SingleElements, 1.0f, 40, true, true, false},
        Case{"SingleElementsLinearShortIqUnweightedSlantedRows", Array::Linear, Samples::ShortIq, true,
             BeamformerType::UnweightedDas, Weights::None, true, Events::SingleElements, 1.0f, 35, true, false, true}),
    [](::testing::TestParamInfo<Case> const& info) { return std::string(info.param.name); });

/// The bytes of two images are the same (NaN payloads included).
bool sameImages(SharedImage const& a, SharedImage const& b) {
  std::size_t const size = a.mem()->descriptor().byteSize();
  return size == b.mem()->descriptor().byteSize() && std::memcmp(a.mem()->data(), b.mem()->data(), size) == 0;
}

/// A plane-wave frame on a linear array of `elements` (0.3 mm pitch), each
/// event received on every element, beamformed into float pixels at the
/// positions of a map.
struct PlaneWaveScene {
  FrameAcquisition acquisition;
  ChannelData data;
  std::unique_ptr<SharedImage> map;
  bool iq;

  PlaneWaveScene(int elements, std::vector<double> const& angles, int samples, std::vector<double> const& xs,
                 std::vector<double> const& ys, bool iqSamples = false)
      : acquisition(acquisitionOf(elements, angles)),
        data(synthesise(acquisition, {{-2.0, 4.0, 0.0}, {1.0, 9.0, 0.0}, {0.5, 14.0, 0.0}}, ChannelDataLayout(),
                        elements, samples, iqSamples)),
        map(samplingMap(xs, ys)),
        iq(iqSamples) {}

  static FrameAcquisition acquisitionOf(int elements, std::vector<double> const& angles) {
    Transducer const transducer = Transducer::createLinear(elements, 0.3);
    std::vector<PulseEchoEvent> events;
    for (double angle : angles)
      events.push_back(withTiming(PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, angle, elements, elements)));
    return FrameAcquisition(transducer, events);
  }

  /// The frame beamformed by `beamformer` with a Hamming window, the events
  /// summed.
  std::shared_ptr<SharedImage> beamform(Beamforming const& beamformer, ChannelData const& frame) const {
    ImageDescriptor const& positions = map->descriptor();
    FrameGeometryLinear const geometry =
        prescanGeometry(PixelType::Float, iq ? 2 : 1, {positions.width(), positions.height(), 1});
    ChannelData copy = frame;
    return beamformer.beamform(*copy.image(PixelType::Float, iq), ChannelDataLayout(), geometry, *map, 1.0, 1.0,
                               BeamformerType::HammingDas, true);
  }
};

/// How samples that are not finite numbers are placed into one channel of
/// a frame: every fifth sample from the third (so that, as the delays of
/// the pixels reading it vary, it is now the first, now the second sample of
/// an interpolation pair), optionally with its successor, in the I
/// component or in both.
struct Poison {
  char const* name;
  bool iq;
  float value;
  float next;  ///< the value of the following sample; 0 leaves it as it is
  bool bothComponents;
};

void PrintTo(Poison const& c, std::ostream* os) { *os << c.name; }

float const kInfinite = std::numeric_limits<float>::infinity();
float const kNotANumber = std::numeric_limits<float>::quiet_NaN();

/// The frame with the poison's values in channel 20; `as`, when not 0,
/// replaces each of them (NaN: a sample that does not count).
ChannelData poisoned(ChannelData data, Poison const& c, float as = 0.0f) {
  for (int e = 0; e < data.events; ++e)
    for (int s = 3; s + 1 < data.samples; s += 5)
      for (int k = 0; k < (c.bothComponents ? 2 : 1); ++k) {
        data.at(20, s, e, k) = as != 0.0f ? as : c.value;
        if (c.next != 0.0f) data.at(20, s + 1, e, k) = as != 0.0f ? as : c.next;
      }
  return data;
}

class BeamformingCpuNonFiniteSamples : public ::testing::TestWithParam<Poison> {};

TEST_P(BeamformingCpuNonFiniteSamples, DoNotCountWhicheverSampleOfThePairOrComponentTheyAreInEveryInstructionSet) {
  if (CUDA::hasDevice()) GTEST_SKIP() << "the beamformer runs on the device";
  Poison const c = GetParam();
  PlaneWaveScene const scene(kElements, {-0.1, 0.0, 0.15}, 400, steps(-6.0, 0.2, 61), steps(1.0, 0.25, 61), c.iq);
  Beamforming const beamformer(scene.acquisition);
  ASSERT_TRUE(beamformer.isValid());
  for (CUDA::CpuIsa isa : cpuInstances()) {
    CUDA::CpuIsaScope scope(isa);
    std::string const name = CUDA::cpuIsaName(CUDA::cpuIsa());
    auto const clean = scene.beamform(beamformer, scene.data);
    auto const image = scene.beamform(beamformer, poisoned(scene.data, c));
    // The same samples as NaN, which do not count.
    auto const without = scene.beamform(beamformer, poisoned(scene.data, c, kNotANumber));
    ASSERT_TRUE(clean && image && without) << name;
    MemImage const& values = *image->mem();
    std::size_t const count = values.descriptor().byteSize() / sizeof(float);
    float const* const pixels = static_cast<float const*>(values.data());
    int finite = 0;
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_FALSE(std::isinf(pixels[i])) << "value " << i << " in " << name;
      finite += std::isfinite(pixels[i]) ? 1 : 0;
    }
    EXPECT_GT(finite, 0) << name;
    EXPECT_TRUE(sameImages(*image, *without)) << name;
    // The channel's samples are read: without them the image changes.
    EXPECT_FALSE(sameImages(*clean, *without)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeamformingCpuNonFiniteSamples,
    ::testing::Values(Poison{"PlusInfinity", false, kInfinite, 0.0f, false},
                      Poison{"MinusInfinity", false, -kInfinite, 0.0f, false},
                      Poison{"PlusThenMinusInfinity", false, kInfinite, -kInfinite, false},
                      Poison{"InfinityThenNaN", false, kInfinite, kNotANumber, false},
                      Poison{"IqInfinityInI", true, kInfinite, 0.0f, false},
                      Poison{"IqInfinityInBoth", true, kInfinite, 0.0f, true},
                      Poison{"IqMinusInfinityThenNaNInBoth", true, -kInfinite, kNotANumber, true}),
    [](::testing::TestParamInfo<Poison> const& info) { return std::string(info.param.name); });

/// The window weights written while `work` runs, by the instance in use.
template <typename Work>
std::size_t weightsWrittenBy(Work const& work) {
  auto const written = VALDORAN_CPU_KERNEL(beamformingWindowWeightsWritten);
  std::size_t const before = written();
  work();
  return written() - before;
}

TEST(BeamformingCpuWindowTable, AFrameOfALargeArrayWritesTheWeightsOfItsAperturesOnceForAllThreads) {
  if (CUDA::hasDevice()) GTEST_SKIP() << "the beamformer runs on the device";
  // 4096 elements, the acquisition model's bound; 4 x 3 pixels up to 6 mm
  // deep open apertures of at most A = 6 / 0.3 + 1 = 21 elements (f-number 1).
  constexpr int kLargeArray = 4096;
  int const A = 21;
  PlaneWaveScene const scene(kLargeArray, {0.0}, 160, steps(-0.5, 0.3, 4), steps(4.0, 1.0, 3));
  Beamforming const beamformer(scene.acquisition);
  ASSERT_TRUE(beamformer.isValid());
  // At most the rows of the sizes up to A and, in each layout by position,
  // the band of the sizes below 64: far below the 3 x 4096^2 / 2 weights of
  // tables of every size.
  std::size_t const bound = static_cast<std::size_t>(A * (A + 1) / 2 + 2 * 64 * 63 / 2);
  for (CUDA::CpuIsa isa : cpuInstances()) {
    CUDA::CpuIsaScope scope(isa);
    std::string const name = CUDA::cpuIsaName(CUDA::cpuIsa());
    std::shared_ptr<SharedImage> first;
    EXPECT_LE(weightsWrittenBy([&] { first = scene.beamform(beamformer, scene.data); }), bound) << name;
    ASSERT_TRUE(first) << name;
    // The table stays for the next frames, on this thread and any other.
    std::shared_ptr<SharedImage> again;
    std::shared_ptr<SharedImage> elsewhere;
    EXPECT_EQ(weightsWrittenBy([&] { again = scene.beamform(beamformer, scene.data); }), 0u) << name;
    EXPECT_EQ(weightsWrittenBy([&] {
                std::thread([&] { elsewhere = scene.beamform(beamformer, scene.data); }).join();
              }),
              0u)
        << name;
    ASSERT_TRUE(again && elsewhere) << name;
    EXPECT_TRUE(sameImages(*first, *again) && sameImages(*first, *elsewhere)) << name;
  }
}

TEST(BeamformingCpuWindowTableConcurrency, ThreadsStartingOnAnEmptyTableAtOnceGiveOneImage) {
  if (CUDA::hasDevice()) GTEST_SKIP() << "the beamformer runs on the device";
  // An element count that no other test beamforms, so that its tables start
  // empty. Pixels beyond both ends of the array and near it open apertures
  // cut at the first and the last element, of every size, which read all
  // layouts of the weights.
  constexpr int kOwnElements = 83;
  constexpr int kThreads = 8;
  PlaneWaveScene const scene(kOwnElements, {-0.2, 0.1}, 500, steps(-14.0, 0.45, 63), steps(0.5, 0.6, 40));
  Beamforming const beamformer(scene.acquisition);
  ASSERT_TRUE(beamformer.isValid());
  for (CUDA::CpuIsa isa : cpuInstances()) {
    CUDA::CpuIsaScope scope(isa);
    std::string const name = CUDA::cpuIsaName(CUDA::cpuIsa());
    std::vector<std::shared_ptr<SharedImage>> images(kThreads);
    std::atomic<int> waiting{kThreads};
    std::size_t const written = weightsWrittenBy([&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          // All start together.
          waiting.fetch_sub(1);
          while (waiting.load() > 0) std::this_thread::yield();
          images[static_cast<std::size_t>(t)] = scene.beamform(beamformer, scene.data);
        });
      for (std::thread& thread : threads) thread.join();
    });
    EXPECT_GT(written, 0u) << "the table was filled before, in " << name;
    auto const afterwards = scene.beamform(beamformer, scene.data);
    ASSERT_TRUE(afterwards) << name;
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_TRUE(images[static_cast<std::size_t>(t)]) << "thread " << t << " in " << name;
      EXPECT_TRUE(sameImages(*images[static_cast<std::size_t>(t)], *afterwards)) << "thread " << t << " in " << name;
    }
  }
}

}  // namespace
}  // namespace Valdoran::US::GPU
