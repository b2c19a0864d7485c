/*
 * Checks the Qt panel that drives a SingleImageStreamAlgorithmExecutor: its form, the two-way
 * binding of the executor's parameters, and the hand-over from the algorithm chooser to the
 * created algorithm's own panel. Each test gets a fresh executor on a test image stream and a
 * ControllerDisplay. makePanel builds the panel, adds it to the display, optionally calls init,
 * and finds its child widgets by object name. A frame emitted on the stream makes the executor
 * create the named algorithm on its worker, and the panel hears of it only through its event loop,
 * so tests call QCoreApplication::processEvents before checking the chooser. A registry filled
 * once per process supplies the stream test algorithms, the plugin's factories and
 * TestPanelFactory.
 */
#include "widgets/SingleImageStreamAlgorithmExecutorController.h"

#include "WidgetTestSupport.h"

#include "tests/beamforming/BeamformingTestSupport.h"
#include "tests/host/stream/StreamTestSupport.h"

#include "host/algorithm/AlgorithmControllerFactory.h"
#include "host/core/Log.h"
#include "host/gui/ControllerDisplay.h"
#include "host/gui/DefaultAlgorithmController.h"
#include "host/gui/DefaultControllerDecorator.h"
#include "plugin/SonbrelAlgorithmFactory.h"
#include "plugin/SonbrelControllerFactory.h"
#include "streams/SingleImageStreamAlgorithmExecutor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <stdexcept>
#include <thread>

namespace Valdoran::US {
namespace {

using Valdoran::Test::childNamed;
using Valdoran::Test::expectSpinBox;
using Valdoran::Test::ExpectedSpinBox;
using Valdoran::Testing::eventually;
using Valdoran::Testing::frameSet;
namespace StreamTesting = ::Valdoran::Testing;
namespace Scene = ::Valdoran::US::Testing;

/// Panels for the stream tests' algorithms, made by name: "Test Scaling"
/// gets the host's default panel, "Test Refusing" a factory that fails,
/// anything else none. Records the thread of every request.
class TestPanelFactory : public AlgorithmControllerFactory {
 public:
  TestPanelFactory() : AlgorithmControllerFactory("StreamTestPanels") {}

  // A null algorithm and any name other than the two handled get no panel. Only names starting
  // with "Test " are recorded, so requests for the plugin's algorithms leave the thread count
  // alone.
  AlgorithmController* create(Algorithm* algorithm) const override {
    if (!algorithm) return nullptr;
    std::string const& name = algorithm->factoryInfo().name;
    // rfind from position 0 matches only at the start, so this is a prefix test.
    if (name.rfind("Test ", 0) == 0) threads().push_back(std::this_thread::get_id());
    // Recorded before throwing, so a refused request still shows up in threads().
    if (name == "Test Refusing") throw std::runtime_error("no panel fits");
    if (name == "Test Scaling") return new DefaultAlgorithmController(algorithm, "", false, false);
    return nullptr;
  }

  // One list shared by every factory instance and every test; SetUp clears it so counts start at
  // zero.
  static std::vector<std::thread::id>& threads() {
    static std::vector<std::thread::id> seen;
    return seen;
  }
};

void registerOnce() {
  // The registry is process-wide, so the static's initialiser runs the registration exactly once
  // even though every test calls this.
  static bool const registered = [] {
    StreamTesting::registerTestAlgorithms();
    auto& registry = FactoryRegistry::get();
    registry.registerAlgorithmFactory(std::make_unique<SonbrelAlgorithmFactory>());
    registry.registerAlgorithmControllerFactory(std::make_unique<SonbrelControllerFactory>());
    registry.registerAlgorithmControllerFactory(std::make_unique<TestPanelFactory>());
    return true;
  }();
  (void)registered;
}

class SingleImageStreamAlgorithmExecutorControllerTest : public Valdoran::Test::WidgetTest {
 protected:
  // Registration comes before the executor is built, and both logs are cleared so entries from
  // earlier tests do not count here.
  void SetUp() override {
    WidgetTest::SetUp();
    registerOnce();
    StreamTesting::testAlgorithmLog().clear();
    TestPanelFactory::threads().clear();
    executor = std::make_unique<SingleImageStreamAlgorithmExecutor>(stream, nullptr);
    display = std::make_unique<ControllerDisplay>();
  }

  void TearDown() override {
    // The panel goes first: it holds the executor's pointer and is listed in the display, and
    // resetting it also takes it out of the display (see the dependent-panel test).
    panel.reset();
    display.reset();
    executor.reset();
    WidgetTest::TearDown();
  }

  /// The panel for the executor, shown in the display, initialised.
  void makePanel(bool initialise = true) {
    // Called twice in one test, this builds the new panel before the unique_ptr destroys the old
    // one.
    panel = std::make_unique<SingleImageStreamAlgorithmExecutorController>(executor.get());
    display->addController(panel.get());
    if (initialise) panel->init();
    // The form's children exist from construction, so the lookups work with or without init.
    chooser = childNamed<QComboBox>(*panel, "comboBox_alg");
    chooserLabel = childNamed<QLabel>(*panel, "label_alg");
    start = childNamed<QPushButton>(*panel, "pushButton_start");
    queueSize = childNamed<QSpinBox>(*panel, "spinBox_queueSize");
    imageIndex = childNamed<QSpinBox>(*panel, "spinBox_imageIndex");
    blocking = childNamed<QCheckBox>(*panel, "checkBox_blocking");
    gpu = childNamed<QCheckBox>(*panel, "checkBox_gpu");
    ASSERT_TRUE(chooser && chooserLabel && start && queueSize && imageIndex && blocking && gpu);
  }

  /// Names the algorithm through the panel and has the executor create it
  /// from one frame on its worker.
  void startWith(QString const& name) {
    chooser->setCurrentText(name);
    start->click();
    // The name alone creates nothing; the executor makes the algorithm only when a frame arrives.
    // eventually polls for that, and waitUntilCompleted lets the frame finish so later checks see
    // an idle worker.
    stream.emitFrame(frameSet(1));
    ASSERT_TRUE(eventually([&] { return executor->algorithm() != nullptr; }));
    executor->waitUntilCompleted();
  }

  // True only while all three chooser widgets are visible; they are hidden once an algorithm's
  // panel takes over.
  bool choosing() const { return !chooser->isHidden() && !chooserLabel->isHidden() && !start->isHidden(); }

  // Declared before the executor, so it is destroyed after it; the executor is built on this
  // stream.
  StreamTesting::TestImageStream stream;
  std::unique_ptr<SingleImageStreamAlgorithmExecutor> executor;
  std::unique_ptr<ControllerDisplay> display;
  std::unique_ptr<SingleImageStreamAlgorithmExecutorController> panel;
  QComboBox* chooser = nullptr;
  QLabel* chooserLabel = nullptr;
  QPushButton* start = nullptr;
  QSpinBox* queueSize = nullptr;
  QSpinBox* imageIndex = nullptr;
  QCheckBox* blocking = nullptr;
  QCheckBox* gpu = nullptr;
};

// Tests whose executor works on other threads (its worker, or a thread that
// sets parameters); the ThreadSanitizer run checks them.
using SingleImageStreamAlgorithmExecutorControllerConcurrency = SingleImageStreamAlgorithmExecutorControllerTest;

// makePanel(false) shows the form as designed, before any connection or executor lookup.
TEST_F(SingleImageStreamAlgorithmExecutorControllerTest, FormHoldsTheControlsWithTheirNamesTextsAndAFreshExecutorsValues) {
  makePanel(false);
  EXPECT_EQ(panel->objectName(), "SingleImageStreamAlgorithmExecutorController");
  EXPECT_EQ(panel->windowTitle(), "Form");
  // Not added to a display, so it keeps the form's design size.
  SingleImageStreamAlgorithmExecutorController alone(executor.get());
  EXPECT_EQ(alone.size(), QSize(307, 155)) << "as long as no display lays it out";
  for (auto [name, text] : {std::pair{"label_alg", "Algorithm:"}, {"label_imageIndex", "Image Index"},
                            {"label_queueSize", "Queue size:"}}) {
    auto* label = childNamed<QLabel>(*panel, name);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), text);
  }
  EXPECT_EQ(blocking->text(), "Blocking");
  EXPECT_EQ(gpu->text(), "GPU");
  EXPECT_EQ(start->text(), "Start");
  for (ExpectedSpinBox const& expected : {ExpectedSpinBox{"spinBox_imageIndex", 0, 99, 1, 0, "", 0},
                                  ExpectedSpinBox{"spinBox_queueSize", 1, 99, 1, 0, "", 5}})
    expectSpinBox(*panel, expected);
  EXPECT_FALSE(blocking->isChecked());
  EXPECT_FALSE(gpu->isChecked());

  EXPECT_TRUE(chooser->isEditable());
  // Ten names in this order, with the first one preselected.
  QStringList const names{"Basic Processing",         "Image Resampling",    "Operations Sequence", "Common Filters",
                          "Morphological Operations", "Filter Channel Data", "IQ Demodulation",     "Beamforming",
                          "Envelope Detection",       "Remap Channel Data"};
  ASSERT_EQ(chooser->count(), names.size());
  for (int i = 0; i < names.size(); ++i) EXPECT_EQ(chooser->itemText(i), names[i]);
  EXPECT_EQ(chooser->currentText(), "Basic Processing");
}

// A name missing from the list is appended as the eleventh item, index 10. The match is
// case-sensitive: "Beamforming" is found, "beamforming" is appended. Each pass builds a new panel,
// so the list starts again from ten items.
TEST_F(SingleImageStreamAlgorithmExecutorControllerTest, TheExecutorsAlgorithmNameIsShownAndAppendedWhenUnknownToTheChooser) {
  struct Case {
    char const* name;
    int count;
  };
  for (Case const& c : {Case{"Log Compression", 11}, Case{"Beamforming", 10}, Case{"beamforming", 11}}) {
    SCOPED_TRACE(c.name);
    executor->setStreamAlgorithmName(c.name);
    makePanel(false);
    EXPECT_EQ(chooser->count(), c.count);
    EXPECT_EQ(chooser->currentText(), c.name);
    if (c.count == 11) {
      EXPECT_EQ(chooser->itemText(10), c.name);
    }
  }
}

// After init each box change writes the executor's parameter once. Here setValue(8) and stepUp
// give two signals and end at 9.
TEST_F(SingleImageStreamAlgorithmExecutorControllerTest, ControlsWriteTheExecutorsParametersOncePerChangeAfterInit) {
  makePanel(false);
  queueSize->setValue(7);
  EXPECT_EQ(executor->queueSize.value(), 5) << "not connected before init";

  panel->init();
  int queueSignals = 0;
  executor->queueSize.signalValueChanged.connect([&](int) { ++queueSignals; });
  queueSize->setValue(8);
  queueSize->stepUp();
  imageIndex->setValue(3);
  blocking->click();
  gpu->click();
  EXPECT_EQ(executor->queueSize.value(), 9);
  EXPECT_EQ(queueSignals, 2);
  EXPECT_EQ(executor->imageIndex.value(), 3);
  EXPECT_TRUE(executor->forceBlocking.value());
  EXPECT_TRUE(executor->processOnGpu.value());
  gpu->click();
  EXPECT_FALSE(executor->processOnGpu.value());
}

TEST_F(SingleImageStreamAlgorithmExecutorControllerConcurrency, FollowsParameterChangesMadeElsewhereOnItsOwnThread) {
  makePanel();
  // Set on the GUI thread, the new value reaches the box at once; the box's maximum of 99 clamps
  // it.
  executor->queueSize = 120;
  EXPECT_EQ(queueSize->value(), 99) << "shown clamped at once on the GUI thread";
  imageIndex->setValue(2);
  EXPECT_EQ(executor->queueSize.value(), 120) << "not written back until the box itself changes";

  // Set from another thread, the changes are queued to the panel and apply only when events are
  // processed.
  std::thread([&] {
    executor->imageIndex = 4;
    executor->forceBlocking = true;
  }).join();
  EXPECT_EQ(imageIndex->value(), 2) << "a change on another thread reaches the panel only through its event loop";
  EXPECT_FALSE(blocking->isChecked());
  QCoreApplication::processEvents();
  EXPECT_EQ(imageIndex->value(), 4);
  EXPECT_TRUE(blocking->isChecked());
  EXPECT_EQ(executor->imageIndex.value(), 4) << "showing a value writes nothing back";
}

// Without a frame nothing is created, so the chooser stays and there is no dependent panel.
TEST_F(SingleImageStreamAlgorithmExecutorControllerTest, StartNamesTheAlgorithmAndLeavesThePanelAsItIs) {
  makePanel();
  chooser->setCurrentText("Test Scaling");  // typed into the editable box
  start->click();
  EXPECT_EQ(executor->streamAlgorithmName(), "Test Scaling");
  EXPECT_EQ(panel->stream(), executor->stream()) << "the controller base is initialised";
  EXPECT_TRUE(choosing());
  EXPECT_EQ(panel->dependentController(), nullptr);
}

// The algorithm is created on the worker, but its panel is made on the GUI thread, once the panel
// processes the announcement. It becomes the display's second controller, framed with the title
// "Stream: " plus the name and not collapsible. Destroying the panel destroys it too.
TEST_F(SingleImageStreamAlgorithmExecutorControllerConcurrency, TheCreatedAlgorithmsPanelReplacesTheChooserOnTheGuiThreadOnly) {
  makePanel();
  startWith("Test Scaling");
  {
    // The worker writes this log, so it is read under its mutex.
    std::lock_guard<std::mutex> lock(StreamTesting::testAlgorithmLog().mutex);
    ASSERT_EQ(StreamTesting::testAlgorithmLog().threads.size(), 1u);
    EXPECT_NE(StreamTesting::testAlgorithmLog().threads[0], std::this_thread::get_id()) << "created on the worker";
  }
  EXPECT_TRUE(choosing()) << "the worker's announcement waits for the panel's event loop";
  EXPECT_EQ(panel->dependentController(), nullptr);

  QCoreApplication::processEvents();
  EXPECT_FALSE(choosing());
  EXPECT_TRUE(chooserLabel->isHidden() && chooser->isHidden() && start->isHidden());
  auto* dependent = dynamic_cast<DefaultAlgorithmController*>(panel->dependentController());
  ASSERT_TRUE(dependent);
  EXPECT_EQ(dependent->algorithm(), executor->algorithm());
  ASSERT_EQ(TestPanelFactory::threads().size(), 1u);
  EXPECT_EQ(TestPanelFactory::threads()[0], std::this_thread::get_id()) << "made on the GUI thread";
  ASSERT_EQ(display->controllers().size(), 2u);
  EXPECT_EQ(display->controllers()[1], dependent);
  auto* frame = dynamic_cast<DefaultControllerDecorator*>(dependent->getDecorator());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->title(), "Stream: Test Scaling");
  EXPECT_FALSE(frame->isCollapsible());

  // The panel goes with its dependent one.
  QPointer<AlgorithmController> const watched(dependent);
  panel.reset();
  EXPECT_TRUE(watched.isNull());
  EXPECT_TRUE(display->controllers().empty());
}

// The plugin's beamforming algorithm needs channel data, so the frame comes from the beamforming
// test scene rather than frameSet. Its panel comes from the plugin's controller factory and is
// framed like the test algorithm's.
TEST_F(SingleImageStreamAlgorithmExecutorControllerConcurrency, BeamformingGetsThePluginsPanelTitledAfterIt) {
  makePanel();
  chooser->setCurrentText("Beamforming");
  start->click();
  EXPECT_EQ(executor->streamAlgorithmName(), "Beamforming");
  EXPECT_TRUE(choosing());
  Log::Capture log(Log::Error);  // whatever the frame's processing says
  stream.emitFrame(Scene::channelDataSet(Scene::focusedAcquisition(8), 1));
  ASSERT_TRUE(eventually([&] { return executor->algorithm() != nullptr; }));
  executor->waitUntilCompleted();
  QCoreApplication::processEvents();

  EXPECT_FALSE(choosing());
  auto* dependent = dynamic_cast<DefaultAlgorithmController*>(panel->dependentController());
  ASSERT_TRUE(dependent);
  EXPECT_EQ(dependent->algorithm()->factoryInfo().id, "Sonbrel.Beamforming");
  auto* frame = dynamic_cast<DefaultControllerDecorator*>(dependent->getDecorator());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->title(), "Stream: Beamforming");
}

// Even though the algorithm exists, init shows its panel at once only after the executor's output
// has been taken.
TEST_F(SingleImageStreamAlgorithmExecutorControllerConcurrency, InitShowsTheAlgorithmsPanelAtOnceOnlyWhenTheOutputWasTaken) {
  executor->setStreamAlgorithmName("Test Scaling");
  stream.emitFrame(frameSet(1));
  ASSERT_TRUE(eventually([&] { return executor->algorithm() != nullptr; }));
  executor->waitUntilCompleted();

  makePanel();
  EXPECT_TRUE(choosing()) << "the output is still the executor's";
  EXPECT_EQ(panel->dependentController(), nullptr);

  // One frame was emitted, so exactly one output item is expected.
  OwningDataList output = executor->takeOutput();
  ASSERT_EQ(output.size(), 1u);
  makePanel();
  EXPECT_FALSE(choosing());
  ASSERT_TRUE(panel->dependentController());
  EXPECT_EQ(panel->dependentController()->algorithm(), executor->algorithm());
  panel.reset();
  executor.reset();  // before the output stream it fed
}

// The unknown name fails on the worker, where only the log shows it. The chooser stays, and a
// second start with a known name succeeds.
TEST_F(SingleImageStreamAlgorithmExecutorControllerConcurrency, ANameTheExecutorCannotCreateLeavesTheChooserForAnotherTry) {
  makePanel();
  Log::Capture log(Log::Error);
  chooser->setCurrentText("No Such Algorithm");
  start->click();
  stream.emitFrame(frameSet(1));
  ASSERT_TRUE(eventually([&] { return log.contains(Log::Error, "Could not factory-create algorithm No Such Algorithm"); }));
  executor->waitUntilCompleted();
  QCoreApplication::processEvents();
  EXPECT_TRUE(choosing());

  startWith("Test Scaling");
  QCoreApplication::processEvents();
  EXPECT_FALSE(choosing());
  EXPECT_TRUE(panel->dependentController());
}

// TestPanelFactory returns null for "Test Throwing". The chooser is still hidden, and the display
// holds only the executor's panel.
TEST_F(SingleImageStreamAlgorithmExecutorControllerConcurrency, NoPanelForTheAlgorithmLeavesTheChooserHidden) {
  makePanel();
  Log::Capture log(Log::Warning);  // its frame ends the worker
  startWith("Test Throwing");      // no factory has a panel for it
  QCoreApplication::processEvents();
  EXPECT_FALSE(choosing());
  EXPECT_EQ(panel->dependentController(), nullptr);
  EXPECT_EQ(display->controllers().size(), 1u);
}

// No exception leaves a Qt slot: a failure is logged and the panel shows
// what the executor holds.
TEST_F(SingleImageStreamAlgorithmExecutorControllerConcurrency, AFailingPanelFactoryIsLoggedAndShowsNoPanel) {
  // TestPanelFactory throws for "Test Refusing". The panel logs the message under its own name and
  // leaves the chooser hidden with no dependent panel.
  makePanel();
  Log::Capture log(Log::Error);
  startWith("Test Refusing");
  QCoreApplication::processEvents();
  EXPECT_TRUE(log.contains(Log::Error, "no panel fits", "SingleImageStreamAlgorithmExecutorController"));
  EXPECT_FALSE(choosing());
  EXPECT_EQ(panel->dependentController(), nullptr);
  EXPECT_EQ(display->controllers().size(), 1u);
}

// The listener throws only for 3. The panel logs the error and sets the box back to the executor's
// value, and the next change still writes through.
TEST_F(SingleImageStreamAlgorithmExecutorControllerTest, AFailingParameterListenerIsLoggedAndThePanelShowsTheExecutorsValue) {
  makePanel();
  executor->imageIndex.signalValueChanged.connect([](int index) {
    if (index == 3) throw std::runtime_error("index refused downstream");
  });
  Log::Capture log(Log::Error);
  imageIndex->setValue(3);
  EXPECT_TRUE(log.contains(Log::Error, "index refused downstream", "SingleImageStreamAlgorithmExecutorController"));
  EXPECT_EQ(imageIndex->value(), executor->imageIndex.value());
  imageIndex->setValue(1);
  EXPECT_EQ(executor->imageIndex.value(), 1) << "the panel keeps working";
}

}  // namespace
}  // namespace Valdoran::US
