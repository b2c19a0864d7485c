/*
 * Tests the panel that controls a simulated channel data stream. The fixture configures an IO
 * algorithm so that it makes a stream that is opened but not started, builds the panel for that
 * algorithm, and binds the panel with init. The tests check four things. Init shows the stream's
 * values without writing them back. Each control writes to the stream at once, and the layout
 * boxes swap their quantities. The embedded sequence editor and the stream exchange sequences in
 * both directions. The start/stop text follows state changes that the stream reports from its own
 * thread and that reach the panel only through the Qt event loop.
 */
#include "widgets/SimulatedChannelDataStreamController.h"

#include "WidgetTestSupport.h"

#include "tests/host/stream/StreamTestSupport.h"
#include "tests/streams/SimulatedStreamTestSupport.h"

#include "acquisition/ChannelDataLayout.h"
#include "host/core/Properties.h"
#include "widgets/AcquisitionSequenceWidget.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLayout>
#include <QLabel>
#include <QPushButton>

#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace Valdoran::US {
namespace {

using Valdoran::Test::childNamed;
using Valdoran::Test::expectSpinBox;
using Valdoran::Test::ExpectedSpinBox;
using Valdoran::Testing::eventually;
using Axis = ChannelDataLayout::Axis;
using PhantomType = SimulatedChannelDataStream::PhantomType;
using IoAlgorithm = SimulatedChannelDataStreamController::IoAlgorithm;

/// An OpenGL context on the test's (GUI) thread, the Qt application, and a
/// simulated stream made by its IO algorithm (opened, not started, simple
/// echoes) with a panel for that algorithm.
class SimulatedChannelDataStreamControllerTest : public Testing::SimulatedStreamTest {
 protected:
  void SetUp() override {
    Testing::SimulatedStreamTest::SetUp();
    // The Qt application must exist before any panel widget is built.
    Valdoran::Test::qtApplication();
  }

  // The panel goes first, so no state report reaches it while the stream stops. The stop is
  // awaited, and DeferredDelete events are then flushed so that objects scheduled with deleteLater
  // are gone before the next test.
  void TearDown() override {
    panel.reset();
    if (SimulatedChannelDataStream* s = algorithm.stream()) (void)s->stopAsync().get();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  /// Creates the stream with `settings` (plus "start" false and simple
  /// echoes), builds the panel and, with `initialise`, binds it.
  void makePanel(Properties settings = Properties(), bool initialise = true) {
    // The stream is never started by configuration, and it uses the simple simulator unless a test
    // asks for SIMUS.
    settings.setParam("start", false);
    if (!settings.hasParam("useSIMUS")) settings.setParam("useSIMUS", false);
    algorithm.configure(&settings);
    // compute is what makes the stream, so stream() is valid only after this assertion holds.
    algorithm.compute();
    ASSERT_TRUE(algorithm.stream());
    panel = std::make_unique<SimulatedChannelDataStreamController>(&algorithm);
    // Without init the panel stays unbound and disabled. Tests pass false to inspect the form, or
    // to prepare the stream before binding.
    if (initialise) panel->init();
  }

  SimulatedChannelDataStream& stream() { return *algorithm.stream(); }

  template <typename W>
  W* control(char const* name) {
    return childNamed<W>(*panel, name);
  }
  QDoubleSpinBox* spin(char const* name) { return control<QDoubleSpinBox>(name); }
  QComboBox* combo(char const* name) { return control<QComboBox>(name); }
  QPushButton* startStop() { return control<QPushButton>("startStopPushButton"); }
  QComboBox* layoutBox(int axis) {
    char const* names[] = {"dataLayoutXComboBox", "dataLayoutYComboBox", "dataLayoutZComboBox"};
    // The axis index must be 0, 1 or 2, for the X, Y and Z boxes.
    return combo(names[axis]);
  }

  /// Lets posted updates reach the panel until `condition` holds.
  bool eventuallyShown(std::function<bool()> const& condition) {
    return eventually([&] {
      // Processing events on each poll is what delivers updates the stream posted from its control
      // thread. Plain eventually would never see them.
      QCoreApplication::processEvents();
      return condition();
    });
  }

  IoAlgorithm algorithm;
  std::unique_ptr<SimulatedChannelDataStreamController> panel;
};

// Tests in which the stream changes state on its own control thread; the
// ThreadSanitizer run checks them.
using SimulatedChannelDataStreamControllerConcurrency = SimulatedChannelDataStreamControllerTest;

TEST_F(SimulatedChannelDataStreamControllerTest, FormHoldsTheControlsWithTheirNamesTextsAndRanges) {
  // Not binding the panel leaves every control at the value the form gives it.
  makePanel(Properties(), false);
  EXPECT_EQ(panel->objectName(), "SimulatedChannelDataStreamController");
  EXPECT_EQ(panel->windowTitle(), "Demo Algorithm");
  EXPECT_EQ(panel->size(), QSize(182, 470));
  // The panel is enabled only once init has bound a stream.
  EXPECT_FALSE(panel->isEnabled()) << "no stream is bound before init";
  EXPECT_EQ(panel->layout()->objectName(), "mainLayout");

  for (auto [name, text] :
       {std::pair{"targetFrameRateLabel", "Frame rate"}, {"echoAmplitudeLabel", "Echo amplitude"},
        {"transmitAmplitudeLabel", "Transmit amplitude"}, {"noiseAmplitudeLabel", "Noise amplitude"},
        {"simulatorLabel", "Simulator"}, {"phantomOriginLabel", "Phantom origin (x, y, z) [mm]"},
        {"phantomTypeLabel", "Phantom"}, {"interEventPhantomMotionLabel", "Inter event motion (x, y, z) [mm/s]"},
        {"dataTypeLabel", "Data type"}, {"dataLayoutXLabel", "Image x-Axis"}, {"dataLayoutYLabel", "Image y-Axis"},
        {"dataLayoutZLabel", "Image z-Axis"}}) {
    auto* label = control<QLabel>(name);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), text);
  }
  EXPECT_EQ(startStop()->text(), "Start");

  // Values as the form sets them: the panel has not refreshed from a stream.
  for (ExpectedSpinBox const& expected : {ExpectedSpinBox{"targetFrameRateDoubleSpinBox", 0.01, 50, 1, 2, "Hz", 30},
                                  ExpectedSpinBox{"echoAmplitudeDoubleSpinBox", 0, 99.99, 1, 2, "", 0},
                                  ExpectedSpinBox{"transmitAmplitudeDoubleSpinBox", 0, 99.99, 1, 2, "", 0},
                                  ExpectedSpinBox{"noiseAmplitudeDoubleSpinBox", 0, 99.99, 1, 2, "", 0},
                                  ExpectedSpinBox{"phantomOriginXDoubleSpinBox", -50, 50, 0.25, 2, "", 0},
                                  ExpectedSpinBox{"phantomOriginYDoubleSpinBox", 0, 100, 0.25, 2, "", 0},
                                  ExpectedSpinBox{"phantomOriginZDoubleSpinBox", -50, 50, 0.25, 2, "", 0},
                                  ExpectedSpinBox{"interEventPhantomMotionXDoubleSpinBox", -100, 100, 1, 2, "", 0},
                                  ExpectedSpinBox{"interEventPhantomMotionYDoubleSpinBox", -100, 100, 1, 2, "", 0},
                                  ExpectedSpinBox{"interEventPhantomMotionZDoubleSpinBox", -100, 100, 1, 2, "", 0}})
    expectSpinBox(*panel, expected);

  struct ExpectedComboBox {
    char const* name;
    QStringList items;
    int index;
  };
  QStringList const axes{"Channels", "Fast-Time", "Slow-Time"};
  for (ExpectedComboBox const& expected : {ExpectedComboBox{"simulatorComboBox", {"SIMUS", "Simple"}, 0},
                                ExpectedComboBox{"phantomTypeCompoBox", {"Point", "5mm Grid"}, 0},
                                ExpectedComboBox{"dataTypeComboBox", {"int16", "float"}, 0},
                                ExpectedComboBox{"dataLayoutXComboBox", axes, 0}, ExpectedComboBox{"dataLayoutYComboBox", axes, 1},
                                ExpectedComboBox{"dataLayoutZComboBox", axes, 2}}) {
    SCOPED_TRACE(expected.name);
    QComboBox* box = combo(expected.name);
    ASSERT_TRUE(box);
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    EXPECT_EQ(items, expected.items);
    EXPECT_EQ(box->currentIndex(), expected.index);
  }

  auto* advanced = control<QGroupBox>("advancedParametersGroupBox");
  auto* layoutGroup = control<QGroupBox>("channelDataLayoutGroupBox");
  auto* sequenceContainer = control<QWidget>("pulseEchoSequenceWidget");
  ASSERT_TRUE(advanced && layoutGroup && sequenceContainer);
  EXPECT_EQ(advanced->title(), "Advanced");
  EXPECT_EQ(layoutGroup->title(), "Channel Data Layout");
  EXPECT_TRUE(advanced->isCheckable());
  // The Advanced group starts unchecked, and it holds both the layout group and the data type box.
  EXPECT_FALSE(advanced->isChecked()) << "starts folded away";
  EXPECT_TRUE(advanced->isAncestorOf(layoutGroup));
  EXPECT_TRUE(advanced->isAncestorOf(combo("dataTypeComboBox")));
  ASSERT_TRUE(panel->sequenceEditor());
  // Inside the sequence container, the Advanced group comes first at index 0 and the sequence
  // editor second.
  EXPECT_EQ(sequenceContainer->layout()->indexOf(advanced), 0);
  EXPECT_EQ(sequenceContainer->layout()->indexOf(panel->sequenceEditor()), 1) << "below the Advanced group";
}

TEST_F(SimulatedChannelDataStreamControllerTest, InitWithoutASimulatedStreamThrowsAndLeavesThePanelDisabled) {
  // makePanel has not run, so the algorithm has no stream to bind.
  SimulatedChannelDataStreamController unbound(&algorithm);  // the algorithm has made no stream
  try {
    unbound.init();
    FAIL() << "init accepted an algorithm without stream";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "SimulatedChannelDataStreamController::init was provided with incorrect stream type");
  }
  // A failed init leaves no stream bound and the panel disabled.
  EXPECT_EQ(unbound.simulatedStream(), nullptr);
  EXPECT_FALSE(unbound.isEnabled());
  // Controls edited while unbound reach nothing and throw nothing.
  childNamed<QDoubleSpinBox>(unbound, "echoAmplitudeDoubleSpinBox")->setValue(3);
  childNamed<QComboBox>(unbound, "dataLayoutXComboBox")->setCurrentIndex(1);
  childNamed<QPushButton>(unbound, "startStopPushButton")->click();
}

TEST_F(SimulatedChannelDataStreamControllerTest, InitShowsTheStreamsValuesAndLeavesTheLayoutBoxesAsTheFormSetsThem) {
  Properties settings;
  settings.setParam("targetFrameRate", 12.5);
  settings.setParam("echoAmplitude", 150.0);
  settings.setParam("phantomType", 1);
  settings.setParam("pixelType", 5126);
  settings.setParam("phantomOrigin", Eigen::Vector3d(-3.0, 20.0, 4.5));
  makePanel(settings);
  // These are set on the stream after init, and updateGUI then refreshes the panel from it.
  stream().setChannelDataLayout(ChannelDataLayout(Axis::SlowTime, Axis::Channels, Axis::FastTime));
  stream().setInterEventPhantomMotion(Eigen::Vector3d(1.0, -250.0, 2.0));
  panel->updateGUI();

  EXPECT_TRUE(panel->isEnabled());
  EXPECT_EQ(panel->simulatedStream(), &stream());
  EXPECT_DOUBLE_EQ(spin("targetFrameRateDoubleSpinBox")->value(), 12.5);
  // 150 is above the box maximum of 99.99. The Y motion of -250 is likewise shown at the box
  // minimum of -100.
  EXPECT_DOUBLE_EQ(spin("echoAmplitudeDoubleSpinBox")->value(), 99.99) << "shown clamped";
  EXPECT_DOUBLE_EQ(spin("transmitAmplitudeDoubleSpinBox")->value(), 50);
  EXPECT_DOUBLE_EQ(spin("noiseAmplitudeDoubleSpinBox")->value(), 0.5);
  EXPECT_EQ(combo("simulatorComboBox")->currentText(), "Simple");
  EXPECT_DOUBLE_EQ(spin("phantomOriginXDoubleSpinBox")->value(), -3);
  EXPECT_DOUBLE_EQ(spin("phantomOriginYDoubleSpinBox")->value(), 20);
  EXPECT_DOUBLE_EQ(spin("phantomOriginZDoubleSpinBox")->value(), 4.5);
  EXPECT_EQ(combo("phantomTypeCompoBox")->currentText(), "5mm Grid");
  EXPECT_DOUBLE_EQ(spin("interEventPhantomMotionYDoubleSpinBox")->value(), -100);
  EXPECT_EQ(combo("dataTypeComboBox")->currentText(), "float");
  // The layout boxes stay at 0, 1 and 2 although the stream holds a different layout, because
  // refreshing does not read the layout back.
  for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(layoutBox(axis)->currentIndex(), axis);

  // Showing is not writing: the stream keeps what the boxes cannot show.
  EXPECT_DOUBLE_EQ(stream().echoAmplitude(), 150.0);
  EXPECT_DOUBLE_EQ(stream().interEventPhantomMotion().y(), -250.0);
  // The inspector reads the layout that the stream's public interface does not expose.
  SimulatedChannelDataStreamInspector inspector(stream());
  EXPECT_EQ(inspector.channelDataLayout(), ChannelDataLayout(Axis::SlowTime, Axis::Channels, Axis::FastTime));
}

TEST_F(SimulatedChannelDataStreamControllerTest, ADefaultStreamShowsItsDefaults) {
  makePanel();
  EXPECT_DOUBLE_EQ(spin("targetFrameRateDoubleSpinBox")->value(), 30);
  EXPECT_DOUBLE_EQ(spin("echoAmplitudeDoubleSpinBox")->value(), 10);
  EXPECT_DOUBLE_EQ(spin("transmitAmplitudeDoubleSpinBox")->value(), 50);
  EXPECT_DOUBLE_EQ(spin("noiseAmplitudeDoubleSpinBox")->value(), 0.5);
  EXPECT_EQ(combo("phantomTypeCompoBox")->currentText(), "Point");
  EXPECT_EQ(combo("dataTypeComboBox")->currentText(), "int16");
  // The default phantom origin is (0, 10, 0). The next test's origin cases rely on this.
  EXPECT_DOUBLE_EQ(spin("phantomOriginYDoubleSpinBox")->value(), 10);
}

TEST_F(SimulatedChannelDataStreamControllerTest, EveryControlWritesStraightToTheStream) {
  makePanel();
  struct Case {
    char const* what;
    std::function<void()> edit;
    std::function<bool()> reached;
  };
  // The cases run in order on one stream, so later checks depend on earlier edits. The origin z
  // case expects x still at -2.5 from the case before it.
  std::vector<Case> const cases{
      {"frame rate", [&] { spin("targetFrameRateDoubleSpinBox")->setValue(7.25); },
       [&] { return stream().targetFrameRate() == 7.25; }},
      {"echo amplitude", [&] { spin("echoAmplitudeDoubleSpinBox")->setValue(4); },
       [&] { return stream().echoAmplitude() == 4; }},
      {"transmit amplitude", [&] { spin("transmitAmplitudeDoubleSpinBox")->setValue(20); },
       [&] { return stream().transmitAmplitude() == 20; }},
      {"noise amplitude", [&] { spin("noiseAmplitudeDoubleSpinBox")->setValue(0); },
       [&] { return stream().noiseAmplitude() == 0; }},
      {"phantom origin x", [&] { spin("phantomOriginXDoubleSpinBox")->setValue(-2.5); },
       [&] { return stream().phantomOrigin() == Eigen::Vector3d(-2.5, 10, 0); }},
      {"phantom origin z", [&] { spin("phantomOriginZDoubleSpinBox")->setValue(1.25); },
       [&] { return stream().phantomOrigin() == Eigen::Vector3d(-2.5, 10, 1.25); }},
      {"phantom type", [&] { combo("phantomTypeCompoBox")->setCurrentIndex(1); },
       [&] { return stream().phantomType() == PhantomType::Grid5mm; }},
      {"motion y", [&] { spin("interEventPhantomMotionYDoubleSpinBox")->setValue(-40); },
       [&] { return stream().interEventPhantomMotion() == Eigen::Vector3d(0, -40, 0); }},
      {"data type float", [&] { combo("dataTypeComboBox")->setCurrentIndex(1); },
       [&] { return stream().pixelType() == PixelType::Float; }},
      {"data type int16", [&] { combo("dataTypeComboBox")->setCurrentIndex(0); },
       [&] { return stream().pixelType() == PixelType::Short; }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit();
    // The check runs straight after the edit with no event processing, so each write must be
    // synchronous.
    EXPECT_TRUE(c.reached());
  }
}

TEST_F(SimulatedChannelDataStreamControllerTest, OneEditWritesWhatTheSiblingBoxesShow) {
  makePanel();
  stream().setEchoAmplitude(150.0);
  stream().setPhantomOrigin(Eigen::Vector3d(1.0, -5.0, 2.0));
  // After this refresh the boxes show echo amplitude clamped to 99.99 and origin y clamped to its
  // minimum of 0.
  panel->updateGUI();

  spin("noiseAmplitudeDoubleSpinBox")->setValue(1.5);
  // Editing noise also writes the echo amplitude box's clamped value, so the stream loses its 150.
  EXPECT_DOUBLE_EQ(stream().echoAmplitude(), 99.99) << "written back as the box shows it";
  EXPECT_DOUBLE_EQ(stream().noiseAmplitude(), 1.5);
  spin("phantomOriginXDoubleSpinBox")->setValue(3.0);
  // The origin is written from all three boxes, so y becomes the shown 0 rather than the stream's
  // -5.
  EXPECT_EQ(stream().phantomOrigin(), Eigen::Vector3d(3.0, 0.0, 2.0));
}

TEST_F(SimulatedChannelDataStreamControllerTest, ChoosingAQuantityAnotherLayoutBoxShowsSwapsTheTwo) {
  struct Case {
    int axis;
    int value;
    std::array<int, 3> boxes;
    ChannelDataLayout layout;
  };
  // Each case picks a quantity shown by another box. In the first, X picks Fast-Time (1), which Y
  // showed, so Y takes X's old Channels: the boxes become 1, 0, 2 and the layout becomes FastTime,
  // Channels, SlowTime.
  for (Case const& c : {Case{0, 1, {1, 0, 2}, ChannelDataLayout(Axis::FastTime, Axis::Channels, Axis::SlowTime)},
                        Case{1, 2, {0, 2, 1}, ChannelDataLayout(Axis::Channels, Axis::SlowTime, Axis::FastTime)},
                        Case{2, 0, {2, 1, 0}, ChannelDataLayout(Axis::SlowTime, Axis::FastTime, Axis::Channels)}}) {
    SCOPED_TRACE(c.axis);
    // Each case needs a fresh stream, so the layout starts from the default.
    algorithm.resetStream();
    makePanel();
    SimulatedChannelDataStreamInspector inspector(stream());
    EXPECT_EQ(inspector.channelDataLayout(), ChannelDataLayout()) << "untouched until a box changes";
    layoutBox(c.axis)->setCurrentIndex(c.value);
    for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(layoutBox(axis)->currentIndex(), c.boxes[axis]);
    EXPECT_EQ(inspector.channelDataLayout(), c.layout);
  }
}

TEST_F(SimulatedChannelDataStreamControllerTest, SimulatorChoiceFallsBackToSimpleWhenSimusCannotRun) {
  makePanel();
  // Index 0 is SIMUS in the simulator box's item list.
  combo("simulatorComboBox")->setCurrentIndex(0);
  // No Python plugin is loaded here: the stream turns SIMUS off again, and
  // the panel shows what the stream then holds.
  EXPECT_FALSE(stream().useSIMUS());
  EXPECT_EQ(combo("simulatorComboBox")->currentText(), "Simple");
}

TEST_F(SimulatedChannelDataStreamControllerTest, TheSequenceIsGivenToAStreamWithoutOneAndShownFromAStreamWithOne) {
  makePanel();
  ASSERT_TRUE(panel->sequenceEditor());
  // After init the stream's sequence is exactly the editor's default.
  EXPECT_EQ(stream().acquisitionSequence(), panel->sequenceEditor()->acquisitionSequence())
      << "a stream without frames takes the editor's default sequence";

  // The panel is destroyed before the stream is discarded, so it never outlives the stream it is
  // bound to.
  panel.reset();
  algorithm.resetStream();
  Properties settings;
  AcquisitionSequence const usable = Testing::sequenceOf(Testing::smallPlaneWaves(8, 3));
  // The sequence is stored under the "sequence" sub-properties, from which the stream is
  // configured with it.
  usable.configuration(settings.addSubProperties("sequence"));
  // The panel is built without init, so the dirty flag can be cleared before binding.
  makePanel(settings, false);
  // The stream is not running: nothing but a setter marks it for a rebuild.
  SimulatedChannelDataStreamInspector inspector(stream());
  inspector.setDirty(false);
  panel->init();
  EXPECT_EQ(panel->sequenceEditor()->acquisitionSequence(), usable);
  EXPECT_EQ(stream().acquisitionSequence(), usable);
  // The flag staying false shows init read the stream's sequence into the editor without setting
  // it on the stream.
  EXPECT_FALSE(inspector.dirty()) << "the stream's own sequence is not set again";
}

TEST_F(SimulatedChannelDataStreamControllerTest, ApplyInTheSequenceEditorReachesTheStream) {
  makePanel();
  AcquisitionSequenceWidget* editor = panel->sequenceEditor();
  childNamed<QPushButton>(*editor, "addFrameAcquisitionButton")->click();
  // Adding a frame changes only the editor. The stream keeps its single frame until Apply.
  EXPECT_EQ(stream().acquisitionSequence().numFrameAcquisitions(), 1) << "pending edits stay in the editor";
  childNamed<QPushButton>(*editor, "applyButton")->click();
  EXPECT_EQ(stream().acquisitionSequence().numFrameAcquisitions(), 2);
  EXPECT_EQ(stream().acquisitionSequence(), editor->acquisitionSequence());
  // After Apply the stream's size follows the applied sequence: two frames, size 2.
  EXPECT_EQ(stream().size(), 2);
}

TEST_F(SimulatedChannelDataStreamControllerConcurrency, StartStopFollowsTheStateTheStreamReports) {
  makePanel();
  ASSERT_NE(stream().currentState(), Stream::Running);
  EXPECT_EQ(startStop()->text(), "Start");

  // The click only asks the stream to start. The button text changes only when the stream's report
  // is processed on this thread.
  startStop()->click();
  EXPECT_EQ(startStop()->text(), "Start") << "the text waits for the stream's report";
  // The stream's state is polled directly, then the button text is polled with event processing so
  // the queued report can arrive.
  ASSERT_TRUE(eventually([&] { return stream().currentState() == Stream::Running; }));
  EXPECT_TRUE(eventuallyShown([&] { return startStop()->text() == "Stop"; }));

  startStop()->click();
  ASSERT_TRUE(eventually([&] { return stream().currentState() != Stream::Running; }));
  EXPECT_TRUE(eventuallyShown([&] { return startStop()->text() == "Start"; }));

  // A change made elsewhere shows as well, on the panel's own thread.
  std::thread other([&] { (void)stream().startAsync().get(); });
  other.join();
  EXPECT_TRUE(eventuallyShown([&] { return startStop()->text() == "Stop"; }));
}

TEST_F(SimulatedChannelDataStreamControllerConcurrency, APanelDestroyedWhileTheStreamChangesStateIsLeftAlone) {
  makePanel();
  for (int i = 0; i < 5; ++i) {
    // The toggler does not wait on its futures, so the panel is destroyed while state changes may
    // still be in flight. Each round then binds a new panel to the same stream.
    std::thread toggler([&] {
      (void)stream().startAsync();
      (void)stream().stopAsync();
    });
    panel.reset();
    toggler.join();
    panel = std::make_unique<SimulatedChannelDataStreamController>(&algorithm);
    panel->init();
  }
  // Flushes any reports queued for destroyed panels. The final awaited stop must then show Start
  // on the last panel.
  QCoreApplication::processEvents();
  (void)stream().stopAsync().get();
  QCoreApplication::processEvents();
  EXPECT_EQ(startStop()->text(), "Start");
}

}  // namespace
}  // namespace Valdoran::US
