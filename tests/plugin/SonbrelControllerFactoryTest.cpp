#include "plugin/SonbrelControllerFactory.h"

#include "acquisition/ChannelDataHelpers.h"
#include "beamforming/BeamformingAlgorithm.h"
#include "beamforming/ChannelDataRemappingAlgorithm.h"
#include "beamforming/ScanConversionUltrafastImaging.h"
#include "beamforming/StreamScanConversionAlgorithm.h"
#include "host/gui/DefaultAlgorithmController.h"
#include "host/stream/StreamAlgorithmExecutor.h"
#include "processing/ChannelDataFilterAlgorithm.h"
#include "processing/EnvelopeDetectionAlgorithm.h"
#include "processing/IqDemodulationAlgorithm.h"
#include "processing/LogCompressionAlgorithm.h"
#include "streams/SimulatedChannelDataStream.h"
#include "streams/SingleImageStreamAlgorithmExecutor.h"
#include "tests/gpu/ChannelMappingScene.h"
#include "tests/support/QtApplication.h"
#include "widgets/SimulatedChannelDataStreamController.h"
#include "widgets/SingleImageStreamAlgorithmExecutorController.h"

#include <gtest/gtest.h>

#include <memory>

namespace Valdoran::US {
namespace {

namespace Scene = ::Valdoran::US::Test;

class SonbrelControllerFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Valdoran::Test::qtApplication();
    set.setModality(ChannelDataModality);
    set.add(Scene::codedFrame<float>(8, 4, 2, ChannelDataLayout()));
    set.elementwiseComponents().components(0).add(
        std::make_unique<FrameAcquisition>(Scene::mappedAcquisition(2, 0, 7, Scene::moduloChannels(8))));
  }

  std::unique_ptr<AlgorithmController> controllerFor(Algorithm* algorithm) const {
    return std::unique_ptr<AlgorithmController>(factory.create(algorithm));
  }

  SonbrelControllerFactory factory;
  SharedImageSet set;
};

TEST_F(SonbrelControllerFactoryTest, ImageAlgorithmsGetTheDefaultControllerConfiguredOnChange) {
  BeamformingAlgorithm beamforming(&set);
  ChannelDataRemappingAlgorithm remapping(&set);
  ChannelDataFilterAlgorithm filter(&set);
  IqDemodulationAlgorithm demodulation(&set);
  EnvelopeDetectionAlgorithm envelope(&set);
  LogCompressionAlgorithm compression(&set);
  for (Algorithm* algorithm : std::initializer_list<Algorithm*>{&beamforming, &remapping, &filter, &envelope,
                                                                &compression, &demodulation}) {
    auto controller = controllerFor(algorithm);
    auto* defaultController = dynamic_cast<DefaultAlgorithmController*>(controller.get());
    ASSERT_TRUE(defaultController);
    EXPECT_EQ(defaultController->algorithm(), algorithm);
    EXPECT_EQ(defaultController->titleLabel(), nullptr) << "the title is empty";
    EXPECT_TRUE(defaultController->configureOnChanged());
  }
}

TEST_F(SonbrelControllerFactoryTest, TheStreamExecutorGetsItsOwnPanel) {
  ImageStream stream(ImageStream::KindVolume);
  SingleImageStreamAlgorithmExecutor executor(stream, nullptr);
  auto controller = controllerFor(&executor);
  auto* panel = dynamic_cast<SingleImageStreamAlgorithmExecutorController*>(controller.get());
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->algorithm(), &executor);
}

TEST_F(SonbrelControllerFactoryTest, TheSimulatedStreamsAlgorithmGetsItsOwnPanel) {
  // The panel is made before the algorithm has made its stream.
  SimulatedChannelDataStreamController::IoAlgorithm simulation;
  auto controller = controllerFor(&simulation);
  auto* panel = dynamic_cast<SimulatedChannelDataStreamController*>(controller.get());
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->algorithm(), &simulation);
  EXPECT_FALSE(panel->isEnabled());
}

TEST_F(SonbrelControllerFactoryTest, OtherAlgorithmsGetNone) {
  EXPECT_EQ(factory.name(), "Sonbrel");
  EXPECT_EQ(factory.create(nullptr), nullptr);
  StreamScanConversionAlgorithm streamScanConversion;
  EXPECT_EQ(controllerFor(&streamScanConversion), nullptr);
  ScanConversionUltrafastImaging scanConversion(nullptr);
  EXPECT_EQ(controllerFor(&scanConversion), nullptr);

  // Not even an executor that runs one of the plugin's image algorithms.
  ImageStream stream(ImageStream::KindVolume);
  Algorithm* made = nullptr;
  ASSERT_TRUE(ChannelDataRemappingAlgorithm::createCompatible({&stream}, &made));
  std::unique_ptr<Algorithm> executor(made);
  ASSERT_TRUE(dynamic_cast<StreamAlgorithmExecutor*>(made));
  EXPECT_EQ(controllerFor(made), nullptr);
}

}  // namespace
}  // namespace Valdoran::US
