/*
 * Checks that the beamforming kernel on a CUDA device gives the same IQ image as the per-voxel
 * kernel body run on the host over host copies of the same inputs. Three plane-wave events on a
 * 64-element linear array image two scatterers from synthesised IQ echoes. The device image and
 * the host run, both with the same f-number, scaling and weighting, are compared pixel by pixel in
 * both channels.
 */
#include "BeamformingScene.h"
#include "PointSpread.h"

#include "gpu/BeamformingKernel.cuh"
#include "host/cuda/Device.h"
#include "host/cuda/DeviceBufferImage.h"
#include "host/cuda/KernelBlocks.h"
#include "host/cuda/HostLaunch.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Valdoran::US::GPU {
namespace {

using namespace Testing;

TEST(BeamformingOnADevice, GivesTheImagesOfTheCpu) {
  if (!CUDA::hasDevice()) GTEST_SKIP() << "no CUDA device: the kernel runs on the CPU in every other test";

  Transducer const transducer = Transducer::createLinear(64, 0.3);
  std::vector<PulseEchoEvent> events;
  for (double angle : {-0.1, 0.0, 0.1})
    events.push_back(withTiming(PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, angle, 64, 64)));
  FrameAcquisition const acquisition(transducer, events);
  ChannelDataLayout const layout;
  // 64 channels and 800 samples per event, with IQ components in a two-channel float image.
  auto frame = synthesise(acquisition, {{-2.0, 15.0, 0.0}, {1.0, 20.0, 0.0}}, layout, 64, 800, true)
                   .image(PixelType::Float, true);
  // A 41 by 61 grid from -5 to 5 mm laterally and 10 to 25 mm deep in 0.25 mm steps; both
  // scatterers fall on grid points, e.g. (-2, 15) at pixel (12, 20).
  auto map = samplingMap(steps(-5.0, 0.25, 41), steps(10.0, 0.25, 61));
  // Two channels carry the IQ output, and the size must match the 41 by 61 map.
  FrameGeometryLinear const geometry = prescanGeometry(PixelType::Float, 2, {41, 61, 1});

  Beamforming const beamformer(acquisition);
  auto gpu = beamformer.beamform(*frame, layout, geometry, *map, 1.5, 1.0, BeamformerType::HammingDas, true);
  ASSERT_TRUE(gpu);
  MemImage const& gpuImage = *gpu->mem();

  // The same per-thread work on the CPU over host copies of every input.
  HostBeamformingInputs inputs(beamformer.eventRecords(), transducer, *frame->mem(), *map->mem(),
                               *beamformer.elementToChannelMap()->toMem(), geometry.imgDescPrescan());
  // These values repeat those passed to beamform above; if they differ, the two images cannot be
  // compared.
  BeamformingParameters p = inputs.parameters;
  p.fNumber = 1.5f;
  p.outputValueScaling = 1.0f;
  p.beamformerType = BeamformerType::HammingDas;
  p.workmode = Workmode::CoherentSum;
  // The kernel body with float2 samples for the IQ input, applied by run to every voxel of the
  // host output.
  ASSERT_EQ(inputs.run([&](uint3 voxel) { beamformVoxel<float2>(voxel, p); }), cudaSuccess);
  MemImage const* cpuImage = inputs.output.get();

  for (int y = 0; y < 61; ++y)
    for (int x = 0; x < 41; ++x)
      for (int c = 0; c < 2; ++c) {
        // With this tolerance, for example, an expected value of 100 allows a difference of
        // 0.0101.
        double const expected = cpuImage->valueAsDouble(x, y, 0, c);
        double const actual = gpuImage.valueAsDouble(x, y, 0, c);
        // Device and host differ only in the last bits of cosine and sine.
        ASSERT_NEAR(actual, expected, 1e-4 * (1.0 + std::abs(expected))) << x << "," << y << "," << c;
      }
}

}  // namespace
}  // namespace Valdoran::US::GPU
