/*
 * Exercises the editor for a whole acquisition sequence: its frame list, its stack of frame
 * editors, its transducer editor and its Apply and Reset buttons. A fixture builds the editor,
 * records every acquisitionSequenceChanged emission, and looks up its child controls by object
 * name. Each test drives those controls and checks two things: the sequence the editor holds stays
 * at the applied one until Apply succeeds, and a signal goes out only when a sequence is
 * committed. Log captures check the error messages written when a frame edit or an apply fails.
 */
#include "widgets/AcquisitionSequenceWidget.h"

#include "WidgetTestSupport.h"

#include "widgets/FrameAcquisitionWidget.h"

#include "acquisition/AcquisitionLimits.h"
#include "widgets/TransducerWidget.h"

#include "host/core/Log.h"

#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Valdoran::US {
namespace {

using Valdoran::Test::childNamed;
using Valdoran::Test::defaultParameters;
using Valdoran::Test::linear64;
using Valdoran::Test::Emissions;

// The frame the editor creates for a new entry: the default parameters on the given transducer.
// The later tests compare emitted frames against it to show that a frame was regenerated rather
// than edited.
FrameAcquisition defaultFrame(Transducer const& transducer = linear64()) {
  return FrameAcquisition(transducer, defaultParameters());
}

/// True when exactly this message was logged at this level in this category.
bool logged(Log::Capture const& log, int level, std::string const& category, std::string const& message) {
  // Messages are matched whole and exactly. A message that merely contains the expected text does
  // not count.
  auto const entries = log.entries();
  return std::any_of(entries.begin(), entries.end(), [&](Log::Entry const& e) {
    return e.level == level && e.category == category && e.message == message;
  });
}

class AcquisitionSequenceWidgetTest : public Valdoran::Test::WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    make(true);
  }

  // Also used mid-test to swap in an editor with a fixed transducer. Resetting the unique_ptr
  // deletes the previous editor. Clearing the emissions keeps counts from that editor out of the
  // checks on the new one.
  void make(bool transducerEditable) {
    editor = std::make_unique<AcquisitionSequenceWidget>(nullptr, transducerEditable);
    emitted = {};
    QObject::connect(editor.get(), &AcquisitionSequenceWidget::acquisitionSequenceChanged,
                     [this](AcquisitionSequence const& s) { emitted(s); });
    // Every control is found by object name, so renaming a child in the widget breaks these
    // lookups before any test logic runs.
    list = childNamed<QListWidget>(*editor, "frameAcquisitionsListWidget");
    pages = childNamed<QStackedWidget>(*editor, "frameAcquisitionsStackedWidget");
    add = childNamed<QPushButton>(*editor, "addFrameAcquisitionButton");
    remove = childNamed<QPushButton>(*editor, "removeFrameAcquisitionButton");
    apply = childNamed<QPushButton>(*editor, "applyButton");
    reset = childNamed<QPushButton>(*editor, "resetButton");
    transducer = childNamed<TransducerWidget>(*editor, "TransducerWidget");
    ASSERT_TRUE(list && pages && add && remove && apply && reset && transducer);
  }

  /// The frame editors in list order.
  std::vector<FrameAcquisitionWidget*> frames() const {
    std::vector<FrameAcquisitionWidget*> result;
    // qobject_cast yields null for a page that is not a frame editor, so a null entry here means
    // the stack holds something else.
    for (int i = 0; i < pages->count(); ++i) result.push_back(qobject_cast<FrameAcquisitionWidget*>(pages->widget(i)));
    return result;
  }

  QStringList entries() const {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
  }

  // Nothing pending means both Apply and Reset are disabled. The two buttons are checked together
  // throughout.
  bool clean() const { return !apply->isEnabled() && !reset->isEnabled(); }

  template <typename W>
  static W* control(QWidget* parent, char const* name) {
    return childNamed<W>(*parent, name);
  }

  std::unique_ptr<AcquisitionSequenceWidget> editor;
  Emissions<AcquisitionSequence> emitted;
  QListWidget* list = nullptr;
  QStackedWidget* pages = nullptr;
  QPushButton* add = nullptr;
  QPushButton* remove = nullptr;
  QPushButton* apply = nullptr;
  QPushButton* reset = nullptr;
  TransducerWidget* transducer = nullptr;
};

TEST_F(AcquisitionSequenceWidgetTest, FormHoldsTheFramesTheTransducerAndTheButtons) {
  EXPECT_EQ(editor->objectName(), "AcquisitionSequenceWidget");
  auto* framesBox = childNamed<QGroupBox>(*editor, "frameAcquisitionsGroupBox");
  auto* transducerBox = childNamed<QGroupBox>(*editor, "transducerGroupBox");
  ASSERT_TRUE(framesBox && transducerBox);
  EXPECT_EQ(framesBox->title(), "Frames");
  EXPECT_EQ(framesBox->sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);
  EXPECT_EQ(transducerBox->title(), "Transducer");
  EXPECT_TRUE(transducerBox->isAncestorOf(transducer));
  EXPECT_TRUE(transducerBox->isCheckable()) << "the transducer can be folded away";
  EXPECT_EQ(list->maximumHeight(), 72);
  EXPECT_EQ(add->text(), "+");
  EXPECT_EQ(remove->text(), "-");
  EXPECT_EQ(apply->text(), "Apply");
  EXPECT_EQ(reset->text(), "Reset");
  EXPECT_TRUE(childNamed<QWidget>(*editor, "widget_applyReset")->isAncestorOf(apply));

  // frames()[0] being non-null confirms that the single page is a frame editor and not some other
  // widget.
  ASSERT_EQ(pages->count(), 1) << "the stack holds exactly the frame editors";
  EXPECT_TRUE(frames()[0]);
  EXPECT_EQ(entries(), QStringList{"Frame Acquisition 1"});
}

TEST_F(AcquisitionSequenceWidgetTest, StartsWithOneDefaultFrameAppliedAndNothingPending) {
  ASSERT_EQ(editor->acquisitionSequence().numFrameAcquisitions(), 1);
  EXPECT_EQ(editor->acquisitionSequence().frameAcquisitions()[0], defaultFrame());
  // The default parameters give 16 pulse-echo events per frame. The sequence's count is the sum
  // over its frames, so two default frames give 32.
  EXPECT_EQ(editor->acquisitionSequence().numEvents(), 16);
  EXPECT_EQ(transducer->transducer(), linear64());
  EXPECT_TRUE(clean());
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_TRUE(add->isEnabled());
}

TEST_F(AcquisitionSequenceWidgetTest, PlusAddsADefaultFrameThatApplyCommits) {
  add->click();
  EXPECT_EQ(entries(), (QStringList{"Frame Acquisition 1", "Frame Acquisition 2"}));
  EXPECT_EQ(list->currentRow(), 1);
  ASSERT_EQ(frames().size(), 2u);
  EXPECT_EQ(pages->currentWidget(), frames()[1]);
  EXPECT_EQ(frames()[1]->frameAcquisition(), defaultFrame());
  EXPECT_TRUE(remove->isEnabled());
  EXPECT_TRUE(apply->isEnabled());
  EXPECT_TRUE(reset->isEnabled());
  // The new frame exists only in the editors. The held sequence and the emission count stay
  // unchanged until Apply.
  EXPECT_EQ(editor->acquisitionSequence().numFrameAcquisitions(), 1) << "pending until applied";
  EXPECT_EQ(emitted.count(), 0u);

  apply->click();
  ASSERT_EQ(emitted.count(), 1u);
  EXPECT_EQ(emitted.last().numFrameAcquisitions(), 2);
  EXPECT_EQ(emitted.last().numEvents(), 32);
  EXPECT_EQ(editor->acquisitionSequence(), emitted.last());
  EXPECT_TRUE(clean());

  // A second Apply with nothing pending must not emit again.
  apply->click();
  EXPECT_EQ(emitted.count(), 1u) << "nothing pending, nothing applied";
}

TEST_F(AcquisitionSequenceWidgetTest, PlusStopsAtTheLargestSequenceThatCanBeStoredAndReadBack) {
  int const maximum = AcquisitionLimits::MaximumFrameAcquisitions;
  while (add->isEnabled() && list->count() < maximum + 1) add->click();
  EXPECT_EQ(list->count(), maximum);
  EXPECT_FALSE(add->isEnabled());

  apply->click();
  ASSERT_EQ(emitted.count(), 1u);
  // Round trip through Properties: the largest sequence the editor allows must also configure a
  // fresh AcquisitionSequence with the same number of frames.
  Properties stored;
  emitted.last().configuration(&stored);
  AcquisitionSequence read;
  read.configure(&stored);
  EXPECT_EQ(read.numFrameAcquisitions(), maximum) << "what the editor applies reads back";

  list->setCurrentRow(0);
  remove->click();
  EXPECT_TRUE(add->isEnabled());
}

TEST_F(AcquisitionSequenceWidgetTest, MinusRemovesTheSelectedFrameAndTheLastNumber) {
  add->click();
  add->click();
  // Eight beams instead of the default's sixteen make this frame recognisable later: its event
  // count becomes 8.
  control<QSpinBox>(frames()[1], "numberBeamsSpinBox")->setValue(8);
  FrameAcquisitionWidget* second = frames()[1];
  FrameAcquisitionWidget* third = frames()[2];

  list->setCurrentRow(0);
  EXPECT_EQ(pages->currentIndex(), 0);
  // Removing the first row keeps the second and third editor objects. Labels are positional, so
  // "Frame Acquisition 3" disappears, not "1".
  remove->click();
  EXPECT_EQ(entries(), (QStringList{"Frame Acquisition 1", "Frame Acquisition 2"}));
  EXPECT_EQ(frames(), (std::vector<FrameAcquisitionWidget*>{second, third}));

  apply->click();
  ASSERT_EQ(emitted.count(), 1u);
  ASSERT_EQ(emitted.last().numFrameAcquisitions(), 2);
  EXPECT_EQ(emitted.last().frameAcquisitions()[0].events().size(), 8u);
  EXPECT_EQ(emitted.last().frameAcquisitions()[1], defaultFrame());

  list->setCurrentRow(1);
  remove->click();
  EXPECT_EQ(entries(), QStringList{"Frame Acquisition 1"});
  // At least one frame always remains, so Minus disables once only one is left.
  EXPECT_FALSE(remove->isEnabled()) << "the last frame stays";
}

TEST_F(AcquisitionSequenceWidgetTest, ATransducerEditRegeneratesEveryFrame) {
  add->click();
  apply->click();
  // A transducer edit alone marks the sequence pending and emits nothing.
  control<QDoubleSpinBox>(transducer, "pitchDoubleSpinBox")->setValue(0.2);
  EXPECT_TRUE(apply->isEnabled());
  EXPECT_EQ(emitted.count(), 1u);

  apply->click();
  ASSERT_EQ(emitted.count(), 2u);
  Transducer const edited = Transducer::createLinear(64, 0.2);
  // Applying rebuilds every frame from the default parameters on the edited transducer: a linear
  // array of 64 elements at pitch 0.2.
  for (FrameAcquisition const& frame : emitted.last().frameAcquisitions()) EXPECT_EQ(frame, defaultFrame(edited));
}

TEST_F(AcquisitionSequenceWidgetTest, ResetRebuildsTheEditorsFromTheAppliedSequence) {
  AcquisitionSequence const applied = editor->acquisitionSequence();
  add->click();
  add->click();
  control<QDoubleSpinBox>(frames()[0], "endDepthDoubleSpinBox")->setValue(35.0);
  control<QDoubleSpinBox>(transducer, "pitchDoubleSpinBox")->setValue(0.2);

  // Reset discards both the two added frames and the transducer edit. It emits nothing, since the
  // applied sequence does not change.
  reset->click();
  EXPECT_EQ(emitted.count(), 0u);
  EXPECT_EQ(editor->acquisitionSequence(), applied);
  EXPECT_EQ(entries(), QStringList{"Frame Acquisition 1"});
  EXPECT_EQ(list->currentRow(), 0) << "the last frame is selected";
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames()[0]->frameAcquisition(), defaultFrame());
  // 20.0 is the default frame's end depth. The 35.0 typed before Reset is gone.
  EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(frames()[0], "endDepthDoubleSpinBox")->value(), 20.0);
  EXPECT_EQ(transducer->transducer(), linear64());
  EXPECT_TRUE(clean());
  EXPECT_FALSE(remove->isEnabled());
}

TEST_F(AcquisitionSequenceWidgetTest, SetTransducerAppliesAtOnceOrLeavesItPending) {
  Transducer const convex = Transducer::createConvex(96, 0.3, 45.0);
  // With true the transducer is applied at once and announced. With false (below) it waits in the
  // editors like any user edit until Apply.
  editor->setTransducer(convex, true);
  ASSERT_EQ(emitted.count(), 1u);
  EXPECT_EQ(emitted.last().frameAcquisitions()[0], defaultFrame(convex));
  EXPECT_EQ(transducer->transducer(), convex);
  EXPECT_TRUE(clean());

  editor->setTransducer(linear64(), false);
  EXPECT_EQ(emitted.count(), 1u);
  EXPECT_EQ(editor->acquisitionSequence().transducer(), convex);
  EXPECT_TRUE(apply->isEnabled());
  apply->click();
  ASSERT_EQ(emitted.count(), 2u);
  EXPECT_EQ(emitted.last().transducer(), linear64());
}

TEST_F(AcquisitionSequenceWidgetTest, AFixedTransducerIsShownAndStillSetFromOutside) {
  make(false);
  // The transducer editor is disabled for the user, yet setTransducer still replaces and applies
  // the transducer.
  EXPECT_FALSE(transducer->isEnabled());
  Transducer const given = Transducer::createLinear(128, 0.3);
  editor->setTransducer(given, true);
  ASSERT_EQ(emitted.count(), 1u);
  EXPECT_EQ(emitted.last().transducer(), given);
  EXPECT_EQ(transducer->transducer(), given);
}

TEST_F(AcquisitionSequenceWidgetTest, SetAcquisitionSequenceShowsEveryFrameWithoutAnnouncing) {
  Transducer const convex = Transducer::createConvex(96, 0.3, 45.0);
  FrameParameters plane = defaultParameters();
  plane.eventType = 1;
  AcquisitionSequence const given({defaultFrame(convex), FrameAcquisition(convex, plane)});
  add->click();
  add->click();

  // Replacing the sequence from outside drops the two pending added frames, rebuilds one editor
  // per given frame, and leaves nothing pending. The setter does not emit.
  editor->setAcquisitionSequence(given);
  EXPECT_EQ(emitted.count(), 0u);
  EXPECT_EQ(editor->acquisitionSequence(), given);
  EXPECT_EQ(entries(), (QStringList{"Frame Acquisition 1", "Frame Acquisition 2"}));
  ASSERT_EQ(frames().size(), 2u);
  EXPECT_EQ(frames()[0]->frameAcquisition(), given.frameAcquisitions()[0]);
  EXPECT_EQ(frames()[1]->frameAcquisition(), given.frameAcquisitions()[1]);
  EXPECT_TRUE(control<QPushButton>(frames()[1], "planeWaveButton")->isChecked());
  EXPECT_EQ(transducer->transducer(), convex);
  EXPECT_TRUE(clean());
  EXPECT_TRUE(remove->isEnabled());
}

TEST_F(AcquisitionSequenceWidgetTest, ARefusedSequenceChangesNothing) {
  add->click();
  std::vector<FrameAcquisitionWidget*> const before = frames();
  AcquisitionSequence const applied = editor->acquisitionSequence();

  // An empty sequence is refused with invalid_argument before anything changes: the held sequence,
  // the editor objects and the pending state all stay as they were.
  EXPECT_THROW(editor->setAcquisitionSequence(AcquisitionSequence()), std::invalid_argument);
  EXPECT_EQ(editor->acquisitionSequence(), applied) << "the refused sequence is not taken over";
  EXPECT_EQ(frames(), before);
  EXPECT_TRUE(apply->isEnabled()) << "pending edits are still pending";

  // The pending added frame survived the refused call, and Reset still drops it.
  reset->click();
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_TRUE(clean());
}

TEST_F(AcquisitionSequenceWidgetTest, AFrameThatCannotFollowTheTransducerIsLoggedAndNothingChanges) {
  add->click();
  control<QPushButton>(frames()[1], "planeWaveButton")->click();
  apply->click();
  ASSERT_EQ(emitted.count(), 1u);
  AcquisitionSequence const applied = editor->acquisitionSequence();

  // Plane waves from 64-element apertures do not fit on 32 elements: that
  // frame keeps its old transducer, so the frames no longer agree.
  Log::Capture log;
  // Cutting the transducer to 32 elements cannot be carried into the plane-wave frame. The error
  // is logged with an empty category, and the pending sequence stays the applied one, so Apply and
  // Reset stay disabled.
  control<QSpinBox>(transducer, "numberElementsSpinBox")->setValue(32);
  EXPECT_TRUE(logged(log, Log::Error, "",
                     "Error incorporating updated FrameAcquisition: AcquisitionSequence: All FrameAcquisitions must "
                     "use the same Transducer."));
  EXPECT_TRUE(clean()) << "the pending sequence stays the applied one";
  EXPECT_EQ(editor->acquisitionSequence(), applied);

  // Smaller apertures let the frame follow, and the sequence can be applied.
  control<QSpinBox>(frames()[1], "transmitApertureSpinBox")->setValue(32);
  // Once both apertures fit the 32 elements, the frame follows the transducer and the edit becomes
  // pending.
  control<QSpinBox>(frames()[1], "receiveApertureSpinBox")->setValue(32);
  EXPECT_TRUE(apply->isEnabled());
  apply->click();
  ASSERT_EQ(emitted.count(), 2u);
  for (FrameAcquisition const& frame : emitted.last().frameAcquisitions())
    EXPECT_EQ(frame.transducer(), Transducer::createLinear(32, 0.15));
}

TEST_F(AcquisitionSequenceWidgetTest, AFailedApplyKeepsTheAppliedSequenceAndResetRestoresIt) {
  // A frame without events is a valid part of a sequence, but its stored form
  // cannot be read back, so applying edits of this sequence fails.
  AcquisitionSequence const given({defaultFrame(), FrameAcquisition(linear64(), std::vector<PulseEchoEvent>{})});
  // The given sequence is accepted as valid here. It is its stored form that cannot be read back,
  // which makes the later Apply fail.
  editor->setAcquisitionSequence(given);
  control<QDoubleSpinBox>(frames()[0], "endDepthDoubleSpinBox")->setValue(30.0);
  ASSERT_TRUE(apply->isEnabled());

  Log::Capture log;
  apply->click();
  EXPECT_TRUE(logged(log, Log::Error, "AcquisitionSequenceWidget",
                     "Error applying AcquisitionSequence: the edited frames do not form a consistent sequence"));
  // A failed Apply emits nothing and keeps the previously applied sequence. Apply and Reset stay
  // enabled, so the user can still discard the edits.
  EXPECT_EQ(emitted.count(), 0u) << "no empty sequence is handed on";
  EXPECT_EQ(editor->acquisitionSequence(), given);
  EXPECT_TRUE(apply->isEnabled() && reset->isEnabled()) << "the edits are still pending";

  // Reset after a failed Apply rebuilds both frames from the held sequence. The edited end depth
  // of 30.0 returns to 20.0.
  EXPECT_NO_THROW(reset->click());
  EXPECT_EQ(editor->acquisitionSequence(), given);
  ASSERT_EQ(frames().size(), 2u);
  EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(frames()[0], "endDepthDoubleSpinBox")->value(), 20.0);
  EXPECT_TRUE(clean());
}

TEST_F(AcquisitionSequenceWidgetTest, SamplingFrequencyOptionsReachEveryFrameEditorAndNewOnes) {
  using Range = FrameAcquisitionWidget::ReceiveSamplingFrequencyRange;
  // With minimum equal to maximum the only choice is fixed, so each frame's control is disabled.
  // 2e7 shows as 20.0, the spin box counting in millions.
  editor->setReceiveSamplingFrequencyOptions(Range{2e7, 2e7});
  auto frequencyOf = [this](FrameAcquisitionWidget* frame) {
    return control<QDoubleSpinBox>(frame, "receiveSamplingFrequencyDoubleSpinBox");
  };
  EXPECT_FALSE(frequencyOf(frames()[0])->isEnabled());
  EXPECT_DOUBLE_EQ(frequencyOf(frames()[0])->value(), 20.0);
  // Setting the options changes what the editors offer, not the sequence, so nothing becomes
  // pending.
  EXPECT_TRUE(clean()) << "options are no edit";

  // A frame added after the options were set gets the same fixed frequency and the same disabled
  // control.
  add->click();
  EXPECT_FALSE(frequencyOf(frames()[1])->isEnabled());
  EXPECT_DOUBLE_EQ(frequencyOf(frames()[1])->value(), 20.0);
}

}  // namespace
}  // namespace Valdoran::US
