/*
 * Checks which controller the plugin's controller factory builds for each algorithm: the default
 * controller for the image algorithms, their own panels for the single-image stream executor and
 * the simulated channel-data algorithm, and none for anything else. The fixture holds one factory
 * and one channel-data set that the image algorithms are built on. controllerFor hands each
 * created controller to a unique_ptr. The last test walks every registration of the algorithm
 * factory, builds each algorithm from its row's input and checks the controller type the row
 * names.
 */
#include "plugin/SonbrelControllerFactory.h"

#include "plugin/SonbrelAlgorithmFactory.h"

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
#include <string>
#include <typeinfo>

namespace Valdoran::US {
namespace {

namespace Scene = ::Valdoran::US::Test;

class SonbrelControllerFactoryTest : public ::testing::Test {
 protected:
  // The Qt application must exist before any controller widget is built, so it comes first. The
  // set then gets the channel-data modality, one coded frame and, in that frame's own component
  // list, a mapped acquisition, so the channel-data algorithms below have a frame and its
  // acquisition to be built on.
  void SetUp() override {
    Valdoran::Test::qtApplication();
    set.setModality(ChannelDataModality);
    set.add(Scene::codedFrame<float>(8, 4, 2, ChannelDataLayout()));
    set.elementwiseComponents().components(0).add(
        std::make_unique<FrameAcquisition>(Scene::mappedAcquisition(2, 0, 7, Scene::moduloChannels(8))));
  }

  // The factory returns a raw pointer. Wrapping it gives the test ownership of the controller, and
  // the wrapper is null when the factory makes none.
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
  // Every one of the six image algorithms must get a DefaultAlgorithmController bound to that same
  // algorithm, with no title label and set to reconfigure on each change.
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
  // The executor is built on a volume stream with a null second argument; the panel must still be
  // made and bound to it.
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
  // With no stream yet made by the simulation, the panel starts disabled.
  EXPECT_FALSE(panel->isEnabled());
}

TEST_F(SonbrelControllerFactoryTest, OtherAlgorithmsGetNone) {
  EXPECT_EQ(factory.name(), "Sonbrel");
  // A null algorithm gives a null controller rather than an error.
  EXPECT_EQ(factory.create(nullptr), nullptr);
  StreamScanConversionAlgorithm streamScanConversion;
  EXPECT_EQ(controllerFor(&streamScanConversion), nullptr);
  ScanConversionUltrafastImaging scanConversion(nullptr);
  EXPECT_EQ(controllerFor(&scanConversion), nullptr);

  // Not even an executor that runs one of the plugin's image algorithms.
  ImageStream stream(ImageStream::KindVolume);
  Algorithm* made = nullptr;
  // Given a stream, createCompatible makes a StreamAlgorithmExecutor rather than the remapping
  // algorithm itself. The factory must not look inside the executor, so no controller is made for
  // it.
  ASSERT_TRUE(ChannelDataRemappingAlgorithm::createCompatible({&stream}, &made));
  std::unique_ptr<Algorithm> executor(made);
  ASSERT_TRUE(dynamic_cast<StreamAlgorithmExecutor*>(made));
  EXPECT_EQ(controllerFor(made), nullptr);
}

// What the host meets: each registered algorithm, made from data it takes
// through its own row, gets the controller its row names.
TEST_F(SonbrelControllerFactoryTest, EveryRegisteredAlgorithmGetsTheControllerOfItsRow) {
  // Names the controller type a row expects; None means the factory must return null.
  enum class Panel { Simulation, Executor, Default, None };
  ImageStream stream(ImageStream::KindVolume);
  struct Row {
    char const* id;
    DataList input;
    Panel panel;
  } const rows[] = {
      {"Sonbrel.CreateStreamIoSimulatedChannelData", {}, Panel::Simulation},
      {"Sonbrel.ChannelDataFilter", {&set}, Panel::Default},
      {"Sonbrel.ChannelDataRemapping", {&set}, Panel::Default},
      {"Sonbrel.EnvelopeDetection", {&set}, Panel::Default},
      {"Sonbrel.LogCompression", {&set}, Panel::Default},
      {"Sonbrel.IqDemodulation", {&set}, Panel::Default},
      {"Sonbrel.Beamforming", {&set}, Panel::Default},
      // For a stream these two are the host's executor, which has no panel here either.
      {"Sonbrel.ScanConversionUltrafastImaging", {&stream}, Panel::None},
      {"Sonbrel.StreamScanConversion", {&stream}, Panel::None},
      {"Sonbrel.SingleImageStreamAlgorithmExecutor", {&stream}, Panel::Executor},
  };
  SonbrelAlgorithmFactory algorithms;
  // The counts must match, and each of the ten distinct ids must be found. Together these leave no
  // registered descriptor without a row, so a new registration fails here until its expectation is
  // added.
  ASSERT_EQ(algorithms.algorithmDescriptors().size(), std::size(rows)) << "a row without its expectation here";
  for (auto const& row : rows) {
    SCOPED_TRACE(row.id);
    auto const* descriptor = algorithms.algorithmDescriptor(row.id, false);
    ASSERT_TRUE(descriptor);
    // The row's input decides what the descriptor makes: with a stream, the two scan conversions
    // come back as the host's executor, which gets no controller.
    std::unique_ptr<Algorithm> algorithm = descriptor->create(row.input);
    ASSERT_TRUE(algorithm) << "the row does not take its input";
    auto controller = controllerFor(algorithm.get());
    switch (row.panel) {
      case Panel::Simulation:
        EXPECT_TRUE(dynamic_cast<SimulatedChannelDataStreamController*>(controller.get()));
        break;
      case Panel::Executor:
        EXPECT_TRUE(dynamic_cast<SingleImageStreamAlgorithmExecutorController*>(controller.get()));
        break;
      case Panel::Default: {
        auto* defaultController = dynamic_cast<DefaultAlgorithmController*>(controller.get());
        // When the type is wrong, the message names the type actually made, or says that none was
        // made.
        ASSERT_TRUE(defaultController) << (controller ? typeid(*controller).name() : "no controller");
        EXPECT_TRUE(defaultController->configureOnChanged());
        break;
      }
      case Panel::None:
        EXPECT_EQ(controller, nullptr);
        break;
    }
    // Any controller made, of whatever type, must point back at the algorithm it was made for.
    if (controller) {
      EXPECT_EQ(controller->algorithm(), algorithm.get());
    }
  }
}

}  // namespace
}  // namespace Valdoran::US
