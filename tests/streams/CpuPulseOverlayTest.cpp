#include "streams/CpuPulseOverlay.h"

#include "tests/streams/SimulatedStreamTestSupport.h"

#include "host/cuda/CpuIsa.h"
#include "host/gl/Commands.h"
#include "host/gl/GlSharedImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace Valdoran::US {
namespace {

using Testing::sequenceOf;
using Testing::smallPlaneWaves;

/// One set of pulses of a scene: waveform samples and pulses per (event,
/// channel); the locations come from `locationsOf`.
struct PulseSet {
  int length;
  int pulsesPerChannel;
  float amplitude;
};

/// What a scene's frame holds besides pseudo-random samples: 32-bit
/// integers from 2^23 up (which float holds only in part, and rounds half
/// away from zero only in part: odd ones below 2^24 are ties of the
/// rounding), or, in half-float frames, values that are no halves at the
/// samples that no pulse reaches.
enum class Values { Ordinary, BeyondFloatIntegers, BetweenHalves };

struct Scene {
  char const* name;
  PixelType type;
  int channels;
  int samples;
  int events;
  std::vector<PulseSet> sets;
  Values values = Values::Ordinary;
};

/// A waveform of both signs whose samples end in halves (ties of the
/// integer frames' rounding) and in fractions just off them.
std::vector<float> waveformOf(PulseSet const& set) {
  float const fractions[] = {0.5f, -0.5f, 0.4999f, 0.5001f, 0.37f};
  std::vector<float> waveform(static_cast<std::size_t>(set.length));
  for (int n = 0; n < set.length; ++n)
    waveform[static_cast<std::size_t>(n)] =
        std::round(set.amplitude * std::sin(6.2831853f * static_cast<float>(n) / 4.3f)) + fractions[n % 5];
  return waveform;
}

/// Locations of every (event, channel, pulse): runs of pulses starting two
/// samples apart (each overlapping the next ones), with absent entries (-1),
/// pulses that reach past the frame's end and pulses beyond it.
std::vector<std::int32_t> locationsOf(Scene const& scene, PulseSet const& set, unsigned seed) {
  std::mt19937 random(seed);
  std::size_t const count = static_cast<std::size_t>(scene.events) * static_cast<std::size_t>(scene.channels) *
                            static_cast<std::size_t>(set.pulsesPerChannel);
  std::vector<std::int32_t> locations(count);
  std::uniform_int_distribution<int> start(0, scene.samples - 1);
  int run = start(random);
  for (std::size_t i = 0; i < count; ++i) {
    switch (random() % 8) {
      case 0: locations[i] = -1; break;
      case 1: locations[i] = scene.samples - 3; break;
      case 2: locations[i] = scene.samples + 2; break;
      case 3: run = start(random); [[fallthrough]];
      default: locations[i] = run; run = (run + 2) % scene.samples;
    }
  }
  return locations;
}

/// The tables of a scene, as the stream holds them: in memory and in
/// storage buffers.
struct SceneTables {
  std::vector<std::vector<float>> waveforms;
  std::vector<std::vector<std::int32_t>> locations;

  explicit SceneTables(Scene const& scene) {
    unsigned seed = 11;
    for (PulseSet const& set : scene.sets) {
      waveforms.push_back(waveformOf(set));
      locations.push_back(locationsOf(scene, set, seed++));
    }
  }

  std::vector<CpuPulseOverlay::Pulses> pulses(Scene const& scene) const {
    std::vector<CpuPulseOverlay::Pulses> result;
    for (std::size_t s = 0; s < scene.sets.size(); ++s)
      result.push_back({waveforms[s].data(), scene.sets[s].length, locations[s].data(), locations[s].size(),
                        scene.sets[s].pulsesPerChannel, scene.channels, scene.events});
    return result;
  }
};

/// Which samples of a scene's frame some pulse reaches (index (k x S + y) x
/// C + c): those the compute program writes.
std::vector<bool> reachedSamples(Scene const& scene, SceneTables const& tables) {
  std::size_t const channels = static_cast<std::size_t>(scene.channels);
  std::size_t const samples = static_cast<std::size_t>(scene.samples);
  std::vector<bool> reached(channels * samples * static_cast<std::size_t>(scene.events));
  for (std::size_t s = 0; s < scene.sets.size(); ++s) {
    std::size_t const perChannel = static_cast<std::size_t>(scene.sets[s].pulsesPerChannel);
    for (std::size_t i = 0; i < tables.locations[s].size(); ++i) {
      int const start = tables.locations[s][i];
      std::size_t const column = i / perChannel;
      std::size_t const k = column / channels;
      for (int y = std::max(start, 0); start >= 0 && y < std::min(scene.samples, start + scene.sets[s].length); ++y)
        reached[(k * samples + static_cast<std::size_t>(y)) * channels + column % channels] = true;
    }
  }
  return reached;
}

/// A frame of `scene` holding pseudo-random samples, some at the ends of
/// the range of integer and half-float frames (so that adds saturate) and
/// some of half-float frames below the smallest normal half; half-float
/// frames hold half values, but for the values between halves that a
/// scene may ask for where no pulse reaches.
std::unique_ptr<MemImage> initialFrame(Scene const& scene, SceneTables const& tables) {
  auto frame = MemImage::create(ImageDescriptor(scene.type, {scene.channels, scene.samples, scene.events}, 1));
  std::vector<bool> const reached = reachedSamples(scene, tables);
  std::mt19937 random(7);
  Utils::visitPixelType(
      scene.type,
      [&](auto tag) {
        using T = decltype(tag);
        auto* samples = static_cast<T*>(frame->data());
        std::size_t const count = frame->descriptor().elementCount();
        for (std::size_t i = 0; i < count; ++i) {
          if constexpr (std::is_floating_point_v<T>) {
            float const quarter = static_cast<float>(static_cast<int>(random() % 4000) - 2000) * 0.25f;
            float const extremes[] = {65504.0f, -65504.0f, 65472.0f, 0x1p-20f, -0x1p-22f, 0x1p-14f, 0x1.8p-15f, 0.0f};
            float const betweenHalves[] = {quarter + 0.01f, 65519.0f, -70000.0f, 3e-8f, 0x1.0008p-3f};
            samples[i] = scene.type != PixelType::HalfFloat ? quarter * 0.37f
                         : scene.values == Values::BetweenHalves && !reached[i] ? betweenHalves[i % 5]
                         : i % 3                                               ? quarter
                                                                               : extremes[i % 8];
          } else {
            // Exact in float, as 32-bit frames are near 0.
            double const lowest = std::max<double>(std::numeric_limits<T>::min(), -1e6);
            double const highest = std::min<double>(std::numeric_limits<T>::max(), 1e6);
            std::uniform_real_distribution<double> value(lowest, highest);
            samples[i] = static_cast<T>(i % 5 == 0 ? (i % 2 ? highest : lowest) : std::round(value(random)));
            if constexpr (sizeof(T) == 4) {
              // Ties of the rounding, and values float does not hold, of
              // either sign where the type has one.
              std::int64_t const large[] = {8388609, 8388611, 16777215, 16777217, 33554435, 1000000007, 3000000001};
              std::int64_t const v = large[i % 7] * (std::is_signed_v<T> && i % 2 ? -1 : 1);
              if (scene.values == Values::BeyondFloatIntegers && i % 3 && v >= std::numeric_limits<T>::min() &&
                  v <= std::numeric_limits<T>::max())
                samples[i] = static_cast<T>(v);
            }
          }
        }
      },
      [] {});
  return frame;
}

/// Samples as doubles, for comparing frames of every pixel type.
std::vector<double> samplesOf(MemImage const& frame) {
  ImageDescriptor const d = frame.descriptor();
  std::vector<double> samples;
  for (int z = 0; z < d.slices(); ++z)
    for (int y = 0; y < d.height(); ++y)
      for (int x = 0; x < d.width(); ++x) samples.push_back(frame.valueAsDouble(x, y, z));
  return samples;
}

void expectSameSamples(MemImage const& expected, MemImage const& actual, std::string const& what) {
  ImageDescriptor const d = expected.descriptor();
  ASSERT_EQ(actual.descriptor().width(), d.width()) << what;
  ASSERT_EQ(actual.descriptor().height(), d.height()) << what;
  ASSERT_EQ(actual.descriptor().slices(), d.slices()) << what;
  std::vector<double> const a = samplesOf(expected);
  std::vector<double> const b = samplesOf(actual);
  int mismatches = 0;
  for (std::size_t i = 0; i < a.size() && mismatches < 5; ++i) {
    if (a[i] == b[i]) continue;
    ++mismatches;
    ADD_FAILURE() << what << ": sample " << i % static_cast<std::size_t>(d.width()) << ", "
                  << (i / static_cast<std::size_t>(d.width())) % static_cast<std::size_t>(d.height()) << ", "
                  << i / (static_cast<std::size_t>(d.width()) * static_cast<std::size_t>(d.height())) << ": "
                  << a[i] << " through the compute program, " << b[i] << " on the CPU";
  }
}

class CpuPulseOverlayTest : public Testing::SimulatedStreamTest {
 protected:
  /// The frame after the stream's compute program added every set, one
  /// pass after the other.
  std::unique_ptr<MemImage> throughComputeProgram(Scene const& scene, SceneTables const& tables) {
    auto stream = makeStream(sequenceOf(smallPlaneWaves(8, 1)));
    SimulatedChannelDataStreamInspector inspector(*stream);
    SharedImage frame(std::shared_ptr<MemImage>(initialFrame(scene, tables)));
    for (std::size_t s = 0; s < scene.sets.size(); ++s) {
      TypedImage<float> waveform(ImageDescriptor(PixelType::Float, {scene.sets[s].length, 1, 1}, 1));
      std::copy(tables.waveforms[s].begin(), tables.waveforms[s].end(), waveform.pointer());
      SharedImage pulse(std::move(waveform));
      GL::ShaderStorageBuffer buffer(GL_STATIC_DRAW);
      buffer.bind();
      EXPECT_TRUE(buffer.allocate(tables.locations[s].size() * sizeof(std::int32_t), tables.locations[s].data()));
      buffer.unbind();
      inspector.overlayPulses(frame, *GL::sharedGlImage(pulse), buffer, scene.sets[s].pulsesPerChannel,
                              scene.channels, scene.events);
    }
    GL::memoryBarrier(GL_ALL_BARRIER_BITS);
    std::unique_ptr<MemImage> result = frame.mem()->clone();
    if (scene.type == PixelType::HalfFloat) {
      // The program never writes the samples that no pulse reaches: they keep
      // the memory image's values, also those that its 16-bit float texture
      // cannot hold.
      std::unique_ptr<MemImage> const initial = initialFrame(scene, tables);
      std::vector<bool> const reached = reachedSamples(scene, tables);
      auto* samples = static_cast<float*>(result->data());
      auto const* initialSamples = static_cast<float const*>(initial->data());
      for (std::size_t i = 0; i < reached.size(); ++i)
        if (!reached[i]) samples[i] = initialSamples[i];
    }
    return result;
  }
};

// Every instruction set's instance adds the same samples as the compute
// program on Mesa, exactly: both compute each sum, its rounding and its
// limits in single precision with the same operations in the same order
// (and half floats as Mesa stores them). Samples that no pulse reaches keep
// their values, also where the CPU adds whole vectors past a pulse's end.
TEST_F(CpuPulseOverlayTest, AddsTheSamplesOfTheComputeProgram) {
  std::vector<PulseSet> const transmitAndEchoes{{8, 1, 50.0f}, {8, 40, 10.0f}};
  std::vector<PulseSet> const tiny{{8, 1, 1e-4f}, {8, 40, 3e-6f}};  // sums below the smallest normal half
  std::vector<PulseSet> const uneven{{13, 1, 50.0f}, {11, 40, 10.0f}};  // no whole vectors
  std::vector<Scene> const scenes{
      {"int16 frame", PixelType::Short, 19, 96, 3, transmitAndEchoes},
      {"float frame", PixelType::Float, 19, 96, 3, transmitAndEchoes},
      {"int16 frame of one event", PixelType::Short, 21, 64, 1, transmitAndEchoes},
      {"float frame of one event", PixelType::Float, 21, 64, 1, transmitAndEchoes},
      {"waveform longer than the frame", PixelType::Float, 5, 40, 2, {{57, 3, 20.0f}}},
      {"pulses over several dispatches", PixelType::Short, 3, 64, 2, {{8, 6500, 3.0f}}},
      {"int8 frame", PixelType::Char, 17, 48, 2, transmitAndEchoes},
      {"uint8 frame", PixelType::UChar, 17, 48, 2, transmitAndEchoes},
      {"uint16 frame", PixelType::UShort, 17, 48, 2, transmitAndEchoes},
      {"int32 frame", PixelType::Int, 17, 48, 2, transmitAndEchoes},
      {"uint32 frame", PixelType::UInt, 17, 48, 2, transmitAndEchoes},
      {"half-float frame", PixelType::HalfFloat, 17, 48, 2, transmitAndEchoes},
      {"half-float frame, small pulses", PixelType::HalfFloat, 17, 48, 2, tiny},
      {"int32 frame from 2^23 up", PixelType::Int, 17, 48, 2, uneven, Values::BeyondFloatIntegers},
      {"uint32 frame from 2^23 up", PixelType::UInt, 17, 48, 2, uneven, Values::BeyondFloatIntegers},
      {"half-float frame, values between halves", PixelType::HalfFloat, 17, 48, 2, uneven, Values::BetweenHalves},
      {"int16 frame, pulses of no whole vectors", PixelType::Short, 17, 48, 2, uneven},
      {"float frame, pulses of no whole vectors", PixelType::Float, 17, 48, 2, uneven},
  };
  for (Scene const& scene : scenes) {
    SceneTables const tables(scene);
    std::unique_ptr<MemImage> const expected = throughComputeProgram(scene, tables);
    for (CUDA::CpuIsa isa : {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4}) {
      CUDA::CpuIsaScope scope(isa);
      std::unique_ptr<MemImage> frame = initialFrame(scene, tables);
      ASSERT_TRUE(CpuPulseOverlay::add(*frame, tables.pulses(scene))) << scene.name;
      expectSameSamples(*expected, *frame, std::string(scene.name) + ", " + CUDA::cpuIsaName(CUDA::cpuIsa()));
    }
  }
}

TEST(CpuPulseOverlay, EntriesMissingFromATableAddNothing) {
  Scene const scene{"float frame", PixelType::Float, 18, 50, 2, {{8, 5, 10.0f}}};
  SceneTables tables(scene);
  std::vector<CpuPulseOverlay::Pulses> shortened = tables.pulses(scene);
  shortened[0].entries = tables.locations[0].size() / 2 + 3;
  std::unique_ptr<MemImage> frame = initialFrame(scene, tables);
  ASSERT_TRUE(CpuPulseOverlay::add(*frame, shortened));

  for (std::size_t i = shortened[0].entries; i < tables.locations[0].size(); ++i) tables.locations[0][i] = -1;
  std::unique_ptr<MemImage> expected = initialFrame(scene, tables);
  ASSERT_TRUE(CpuPulseOverlay::add(*expected, tables.pulses(scene)));
  expectSameSamples(*expected, *frame, "a table cut short");
}

TEST(CpuPulseOverlay, FramesItCannotAddIntoAreLeftUnchanged) {
  Scene const scene{"", PixelType::Double, 4, 16, 1, {{8, 2, 10.0f}}};
  SceneTables const tables(scene);
  auto doubles = MemImage::create(ImageDescriptor(PixelType::Double, {4, 16, 1}, 1));
  auto pairs = MemImage::create(ImageDescriptor(PixelType::Float, {4, 16, 1}, 2));
  EXPECT_FALSE(CpuPulseOverlay::add(*doubles, tables.pulses(scene)));
  EXPECT_FALSE(CpuPulseOverlay::add(*pairs, tables.pulses(scene)));
  for (auto const* frame : {doubles.get(), pairs.get()}) {
    std::vector<double> const samples = samplesOf(*frame);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](double v) { return v == 0.0; }));
  }
  // Nothing to add is no failure, whatever the frame.
  EXPECT_TRUE(CpuPulseOverlay::add(*doubles, {}));
}

/// The stream's frames of one scene on each path.
class CpuPulseOverlayStream : public Testing::SimulatedStreamTest {
 protected:
  std::vector<std::unique_ptr<SharedImage>> framesOn(CpuPulseOverlay::Path path, AcquisitionSequence const& sequence,
                                                     PixelType type, double noise = 0.0) {
    CpuPulseOverlay::PathScope scope(path);
    auto stream = makeStream(sequence, noise, type);
    stream->setPhantomType(SimulatedChannelDataStream::PhantomType::Grid5mm);
    std::vector<std::unique_ptr<SharedImage>> frames;
    for (auto& [image, components] : stream->getNextAcquisition()) frames.push_back(std::move(image));
    return frames;
  }
};

TEST_F(CpuPulseOverlayStream, FramesAreTheSameOnBothPaths) {
  // The grid's first row lies at the frame's end depth: its echoes reach
  // past the end or start beyond it. Half of the receiving elements of the
  // focused beams do not transmit (no transmit pulse).
  std::vector<std::pair<char const*, AcquisitionSequence>> const sequences{
      {"plane waves", sequenceOf(smallPlaneWaves(24, 3, 0.2, 10.2))},
      {"one plane wave", sequenceOf(smallPlaneWaves(16, 1, 0.0, 10.2))},
      {"focused beams", sequenceOf(Testing::focusedAcquisition(3, 10.2))},
  };
  for (auto const& [name, sequence] : sequences) {
    // Without noise both paths start from zeros: the pulses make the frames.
    for (PixelType type : {PixelType::Short, PixelType::Float}) {
      auto const program = framesOn(CpuPulseOverlay::Path::ComputeProgram, sequence, type);
      auto const cpu = framesOn(CpuPulseOverlay::Path::Cpu, sequence, type);
      ASSERT_EQ(program.size(), 1u) << name;
      ASSERT_EQ(cpu.size(), 1u) << name;
      std::vector<double> const samples = samplesOf(*cpu[0]->mem());
      EXPECT_GT(std::count_if(samples.begin(), samples.end(), [](double v) { return v != 0.0; }), 100) << name;
      expectSameSamples(*program[0]->mem(), *cpu[0]->mem(), std::string(name) + ", " + Utils::pixelTypeName(type));
    }
  }
}

/// Whether a float is a value of half precision: a finite one of at most
/// 11 significant bits, from 2^-24 on in steps of 2^-24 below 2^-14.
bool isHalf(float v) {
  if (std::isnan(v) || std::isinf(v)) return true;
  float const magnitude = std::fabs(v);
  if (magnitude > 65504.0f) return false;
  float const step = magnitude < 0x1p-14f ? 0x1p-24f : std::ldexp(1.0f, std::ilogb(magnitude) - 10);
  return std::fmod(magnitude, step) == 0.0f;
}

// Noise, pulses and all, every sample of a half-float frame is a half on
// the CPU too; where the compute program's noise (computed with the GPU's
// functions) and the CPU's fall on two sides of a half, the two samples are
// neighbouring halves.
TEST_F(CpuPulseOverlayStream, NoisyHalfFloatFramesHoldHalvesOnBothPaths) {
  AcquisitionSequence const sequence = sequenceOf(smallPlaneWaves(24, 3, 0.2, 10.2));
  for (double amplitude : {0.5, 3.0, 1500.3}) {
    auto const program = framesOn(CpuPulseOverlay::Path::ComputeProgram, sequence, PixelType::HalfFloat, amplitude);
    auto const cpu = framesOn(CpuPulseOverlay::Path::Cpu, sequence, PixelType::HalfFloat, amplitude);
    ASSERT_EQ(program.size(), 1u);
    ASSERT_EQ(cpu.size(), 1u);
    std::vector<double> const expected = samplesOf(*program[0]->mem());
    std::vector<double> const samples = samplesOf(*cpu[0]->mem());
    ASSERT_EQ(samples.size(), expected.size());
    int faults = 0;
    for (std::size_t i = 0; i < samples.size() && faults < 5; ++i) {
      float const sample = static_cast<float>(samples[i]);
      float const reference = static_cast<float>(expected[i]);
      EXPECT_TRUE(isHalf(reference)) << "compute program, sample " << i << ": " << reference;
      float const step = std::fabs(reference) < 0x1p-14f ? 0x1p-24f : std::ldexp(1.0f, std::ilogb(reference) - 10);
      bool const sound = isHalf(sample) && std::fabs(sample - reference) <= step;
      if (!sound) {
        ++faults;
        ADD_FAILURE() << "amplitude " << amplitude << ", sample " << i << ": " << sample << " on the CPU, "
                      << reference << " through the compute program";
      }
    }
  }
}

}  // namespace
}  // namespace Valdoran::US
