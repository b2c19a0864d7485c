// The CPU instance of beamforming walks whole rows with tables of apertures
// and window weights; its images are those of the per-voxel body computing
// everything itself, bit for bit, in every instruction set's instance.

#include "BeamformingScene.h"
#include "PointSpread.h"

#include "gpu/BeamformingKernel.cuh"
#include "host/cuda/CpuIsa.h"
#include "host/cuda/Device.h"
#include "host/cuda/DeviceBufferImage.h"
#include "host/cuda/HostLaunch.h"
#include "host/cuda/KernelBlocks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Valdoran::US::GPU {
namespace {

using namespace Testing;

struct Case {
  BeamformerType type;
  bool iq;
  bool coherent;
  PixelType pixelType;
};

class BeamformingCpuTest : public ::testing::TestWithParam<Case> {};

TEST_P(BeamformingCpuTest, RowsGiveThePerVoxelValuesInEveryInstructionSet) {
  if (CUDA::hasDevice()) GTEST_SKIP() << "the beamformer runs on the device";
  Case const c = GetParam();
  Transducer const transducer = Transducer::createLinear(48, 0.3);
  std::vector<PulseEchoEvent> events;
  for (double angle : {-0.1, 0.0, 0.15})
    events.push_back(withTiming(PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, angle, 48, 48)));
  FrameAcquisition const acquisition(transducer, events);
  ChannelDataLayout const layout;
  auto frame = synthesise(acquisition, {{-2.0, 12.0, 0.0}, {1.0, 18.0, 0.0}}, layout, 48, 700, c.iq)
                   .image(c.pixelType, c.iq);
  // Pixels beyond the transducer and above it open empty or clipped apertures.
  auto map = samplingMap(steps(-9.0, 0.31, 59), steps(-1.0, 0.37, 67));
  int const channels = c.iq ? 2 : 1;
  int const slices = c.coherent ? 1 : 3;
  FrameGeometryLinear const geometry = prescanGeometry(c.pixelType, channels, {59, 67, slices});
  Beamforming const beamformer(acquisition);

  // The body alone, on every voxel, without tables.
  HostBeamformingInputs inputs(beamformer.eventRecords(), transducer, *frame->mem(), *map->mem(),
                               *beamformer.elementToChannelMap()->toMem(), geometry.imgDescPrescan());
  BeamformingParameters p = inputs.parameters;
  p.fNumber = 1.2f;
  p.outputValueScaling = 0.5f;
  p.beamformerType = c.type;
  p.workmode = beamformer.workmode(c.coherent);
  ASSERT_EQ(inputs.run([&](uint3 voxel) {
    if (c.pixelType == PixelType::Float && c.iq) beamformVoxel<float2>(voxel, p);
    if (c.pixelType == PixelType::Float && !c.iq) beamformVoxel<float>(voxel, p);
    if (c.pixelType == PixelType::Short && c.iq) beamformVoxel<short2>(voxel, p);
    if (c.pixelType == PixelType::Short && !c.iq) beamformVoxel<short>(voxel, p);
  }),
            cudaSuccess);
  MemImage const* expected = inputs.output.get();

  for (CUDA::CpuIsa isa : {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4}) {
    CUDA::CpuIsaScope scope(isa);
    auto image = beamformer.beamform(*frame, layout, geometry, *map, 1.2, 0.5, c.type, c.coherent);
    ASSERT_TRUE(image);
    auto const actual = image->mem();
    ASSERT_EQ(actual->descriptor().byteSize(), expected->descriptor().byteSize());
    EXPECT_EQ(std::memcmp(actual->data(), expected->data(), expected->descriptor().byteSize()), 0)
        << CUDA::cpuIsaName(CUDA::cpuIsa());
  }
}

INSTANTIATE_TEST_SUITE_P(
    TypesAndSamples, BeamformingCpuTest,
    ::testing::Values(Case{BeamformerType::HammingDas, false, true, PixelType::Float},
                      Case{BeamformerType::TukeyDas, false, false, PixelType::Float},
                      Case{BeamformerType::UnweightedDas, false, true, PixelType::Short},
                      Case{BeamformerType::HammingDas, true, true, PixelType::Float},
                      Case{BeamformerType::TukeyDas, true, false, PixelType::Short},
                      Case{BeamformerType::DebugApertureSize, false, true, PixelType::Float},
                      Case{BeamformerType::DebugApertureStart, false, false, PixelType::Float}));

}  // namespace
}  // namespace Valdoran::US::GPU
