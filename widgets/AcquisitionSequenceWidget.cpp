/*
 * Keeps two states: the held sequence, announced on Apply, and a pending record rebuilt from all
 * editors on every edit. Edits from the transducer editor, a frame editor or the add and remove
 * buttons rebuild the pending record and enable Apply and Reset. Apply configures a fresh sequence
 * from that record and replaces the held one only if it has frames. The list entries, the stacked
 * pages and m_frameAcquisitionWidgets stay parallel by index. Control handlers run their work
 * through runLogged, so exceptions are logged rather than thrown into Qt.
 */
#include "AcquisitionSequenceWidget.h"

#include "TransducerWidget.h"
#include "ui_AcquisitionSequenceWidget.h"

#include "acquisition/AcquisitionLimits.h"

#include "host/core/Log.h"
#include "host/gui/QtHelpers.h"

#include <utility>

namespace Valdoran::US {
namespace {

char const* const Category = "AcquisitionSequenceWidget";
// The message of a failed rebuild of the pending sequence has no category.
char const* const RebuildCategory = "";
// Shared by the add handler and the edit handler, both of which rebuild the pending record.
char const* const RebuildError = "Error incorporating updated FrameAcquisition: ";

/// Runs `work` where nothing may escape (a Qt signal handler): whatever it
/// throws is logged at error level as `prefix` and the reason. Returns
/// whether it completed.
template <typename Work>
bool runLogged(char const* category, char const* prefix, Work&& work) {
  // Returns false on any exception, so callers can skip follow-up steps such as marking changes.
  try {
    work();
    return true;
  } catch (std::exception const& e) {
    VALDORAN_LOG(Log::Error, category, prefix << e.what());
  } catch (...) {
    VALDORAN_LOG(Log::Error, category, prefix << "unknown exception");
  }
  return false;
}

}  // namespace

AcquisitionSequenceWidget::AcquisitionSequenceWidget(QWidget* parent, bool transducerEditable)
    : QWidget(parent),
      m_form(std::make_unique<Ui_AcquisitionSequenceWidget>()),
      m_receiveSamplingFrequencyOptions(FrameAcquisitionWidget::ReceiveSamplingFrequencyUnrestricted{}) {
  // The transducer editor exists before setupUi, but initGUI can place it only after setupUi has
  // built verticalLayout_5.
  m_transducerWidget = new TransducerWidget(this);
  m_form->setupUi(this);
  m_transducerWidget->setEnabled(transducerEditable);
  initGUI();
  // Added after initGUI, so the placeholder pages are already gone and this editor becomes page 0
  // with entry "Frame Acquisition 1".
  addFrameAcquisitionWidget(new FrameAcquisitionWidget(this));
  setDefaultParameters();
}

AcquisitionSequenceWidget::~AcquisitionSequenceWidget() = default;

void AcquisitionSequenceWidget::setAcquisitionSequence(AcquisitionSequence const& sequence) {
  // The copy checks the sequence: a refused one throws here, leaving the
  // held sequence and the editors as they are. (Assigning would check only
  // after taking the refused lists over.)
  AcquisitionSequence checked(sequence);
  m_sequence = std::move(checked);
  // The pending record matches the held sequence, so an Apply straight after would give the same
  // sequence back.
  Properties record;
  m_sequence.configuration(&record);
  m_pendingRecord = std::move(record);

  clearFrameAcquisitionWidgets();
  for (FrameAcquisition const& frame : m_sequence.frameAcquisitions()) {
    auto* editor = new FrameAcquisitionWidget(this);
    editor->setFrameAcquisition(frame);
    addFrameAcquisitionWidget(editor);
  }
  m_transducerWidget->setTransducer(m_sequence.transducer());
  // Pending and held now agree, so Apply and Reset are disabled.
  m_userMadeChanges = false;
  updateGUI();
}

void AcquisitionSequenceWidget::setTransducer(Transducer const& transducer, bool applyImmediately) {
  m_transducerWidget->setTransducer(transducer);
  // Rebuilding the pending record also pushes the new transducer into every frame editor, and on
  // success sets the changed flag that applyConfigurationChanges requires.
  frameAcquisitionChanged();
  if (applyImmediately) {
    applyConfigurationChanges();
  } else {
    setUserMadeChanges();
  }
}

void AcquisitionSequenceWidget::setReceiveSamplingFrequencyOptions(ReceiveSamplingFrequencyOptions const& options) {
  m_receiveSamplingFrequencyOptions = options;
  for (FrameAcquisitionWidget* editor : m_frameAcquisitionWidgets) editor->setReceiveSamplingFrequencyOptions(options);
  updateGUI();
}

void AcquisitionSequenceWidget::initGUI() {
  // The form's placeholder pages go: the stack holds exactly the frame editors.
  QStackedWidget* stack = m_form->frameAcquisitionsStackedWidget;
  // Removing page 0 until none remain empties the stack whatever the form placed there.
  while (stack->count() > 0) {
    QWidget* page = stack->widget(0);
    stack->removeWidget(page);
    delete page;
  }

  m_form->verticalLayout_5->addWidget(m_transducerWidget);
  connect(m_transducerWidget, &TransducerWidget::transducerChanged, this, [this] { frameAcquisitionChanged(); });
  QtHelpers::makeExpandable(m_form->transducerGroupBox);

  connect(m_form->applyButton, &QPushButton::clicked, this, [this] { applyConfigurationChanges(); });
  connect(m_form->resetButton, &QPushButton::clicked, this, [this] { resetConfigurationChanges(); });
  connect(m_form->addFrameAcquisitionButton, &QPushButton::clicked, this, [this] { addNewFrameAcquisition(); });
  connect(m_form->removeFrameAcquisitionButton, &QPushButton::clicked, this, [this] {
    removeFrameAcquisitionWidget(m_form->frameAcquisitionsListWidget->currentRow());
    frameAcquisitionChanged();
  });
  connect(m_form->frameAcquisitionsListWidget, &QListWidget::currentRowChanged, this, [this](int row) {
    QStackedWidget* pages = m_form->frameAcquisitionsStackedWidget;
    // Clearing the list reports row -1, and a new entry's row can precede its page; both are
    // ignored.
    if (row >= 0 && row < pages->count()) pages->setCurrentIndex(row);
  });
}

void AcquisitionSequenceWidget::updateGUI() {
  m_form->applyButton->setEnabled(m_userMadeChanges);
  m_form->resetButton->setEnabled(m_userMadeChanges);
  // At least one editor always remains, because removal is offered only when there are two or
  // more.
  m_form->removeFrameAcquisitionButton->setEnabled(m_frameAcquisitionWidgets.size() >= 2);
  // A sequence holds a bounded number of frame acquisitions.
  m_form->addFrameAcquisitionButton->setEnabled(static_cast<int>(m_frameAcquisitionWidgets.size()) <
                                                AcquisitionLimits::MaximumFrameAcquisitions);
}

void AcquisitionSequenceWidget::addFrameAcquisitionWidget(FrameAcquisitionWidget* editor) {
  m_frameAcquisitionWidgets.push_back(editor);
  connect(editor, &FrameAcquisitionWidget::frameAcquisitionChanged, this, [this] { frameAcquisitionChanged(); });

  QListWidget* list = m_form->frameAcquisitionsListWidget;
  // Numbered by the new count: the third editor added is labelled "Frame Acquisition 3".
  list->addItem(QStringLiteral("Frame Acquisition %1").arg(static_cast<int>(m_frameAcquisitionWidgets.size())));
  // Selecting the row here fires the row handler while the stack is still one page short, so it
  // skips, and the stack index is set explicitly below.
  list->setCurrentRow(list->count() - 1);

  QStackedWidget* stack = m_form->frameAcquisitionsStackedWidget;
  stack->addWidget(editor);
  stack->setCurrentIndex(stack->count() - 1);

  editor->setReceiveSamplingFrequencyOptions(m_receiveSamplingFrequencyOptions);
}

void AcquisitionSequenceWidget::addNewFrameAcquisition() {
  bool const added = runLogged(RebuildCategory, RebuildError, [this] {
    // Held by unique_ptr until setTransducer succeeds, so a throw deletes the editor instead of
    // leaving it half-added.
    auto editor = std::make_unique<FrameAcquisitionWidget>(this);
    editor->setTransducer(m_transducerWidget->transducer());
    addFrameAcquisitionWidget(editor.release());
  });
  if (added) frameAcquisitionChanged();
}

void AcquisitionSequenceWidget::removeFrameAcquisitionWidget(int index) {
  // Out-of-range indices, such as -1 when no row is selected, are ignored.
  if (index < 0 || index >= static_cast<int>(m_frameAcquisitionWidgets.size())) return;
  FrameAcquisitionWidget* editor = m_frameAcquisitionWidgets[static_cast<std::size_t>(index)];
  m_form->frameAcquisitionsStackedWidget->removeWidget(editor);
  m_frameAcquisitionWidgets.erase(m_frameAcquisitionWidgets.begin() + index);
  // Entries are numbered by position: the last number is the one that goes.
  QListWidget* list = m_form->frameAcquisitionsListWidget;
  // Removing the second of three editors leaves entries "1" and "2", which again match the two
  // remaining editors by position.
  delete list->takeItem(list->count() - 1);
  // Disconnected and detached first, so the editor awaiting deleteLater can no longer trigger a
  // rebuild or be counted as a child.
  disconnect(editor, nullptr, this, nullptr);
  editor->setParent(nullptr);
  editor->deleteLater();
  // Only the flag is set; the remove button's handler rebuilds the pending record afterwards.
  setUserMadeChanges();
}

void AcquisitionSequenceWidget::clearFrameAcquisitionWidgets() {
  m_form->frameAcquisitionsListWidget->clear();
  for (FrameAcquisitionWidget* editor : m_frameAcquisitionWidgets) {
    m_form->frameAcquisitionsStackedWidget->removeWidget(editor);
    disconnect(editor, nullptr, this, nullptr);
    editor->setParent(nullptr);
    editor->deleteLater();
  }
  m_frameAcquisitionWidgets.clear();
}

Properties AcquisitionSequenceWidget::sequenceRecordFromEditors() {
  Transducer const transducer = m_transducerWidget->transducer();
  std::vector<FrameAcquisition> frames;
  frames.reserve(m_frameAcquisitionWidgets.size());
  // The transducer is written into every editor before its frame is read, so all frames share one
  // transducer.
  for (FrameAcquisitionWidget* editor : m_frameAcquisitionWidgets) {
    editor->setTransducer(transducer);
    frames.push_back(editor->frameAcquisition());
  }
  AcquisitionSequence const sequence(std::move(frames));
  Properties record;
  sequence.configuration(&record);
  return record;
}

void AcquisitionSequenceWidget::frameAcquisitionChanged() {
  runLogged(RebuildCategory, RebuildError, [this] {
    // If the rebuild throws, both the pending record and the changed flag keep their previous
    // values.
    m_pendingRecord = sequenceRecordFromEditors();
    setUserMadeChanges();
  });
}

void AcquisitionSequenceWidget::setUserMadeChanges() {
  m_userMadeChanges = true;
  updateGUI();
}

void AcquisitionSequenceWidget::applyConfigurationChanges() {
  // The flag is cleared only by a successful apply, so a refused record leaves Apply and Reset
  // enabled.
  if (m_userMadeChanges && createAndSignalAcquisitionSequence()) m_userMadeChanges = false;
  updateGUI();
}

bool AcquisitionSequenceWidget::createAndSignalAcquisitionSequence() {
  // Read aside: a record that gives no consistent sequence keeps the held one
  // (an empty sequence is nothing a listener could use).
  AcquisitionSequence applied;
  if (!runLogged(Category, "Error applying AcquisitionSequence: ", [&] { applied.configure(&m_pendingRecord); }))
    return false;
  // configure may succeed yet yield no frames; that is refused like an exception.
  if (applied.numFrameAcquisitions() == 0) {
    VALDORAN_LOG(Log::Error, Category,
                 "Error applying AcquisitionSequence: the edited frames do not form a consistent sequence");
    return false;
  }
  m_sequence = std::move(applied);
  emit acquisitionSequenceChanged(m_sequence);
  return true;
}

void AcquisitionSequenceWidget::resetConfigurationChanges() {
  runLogged(Category, "Error resetting AcquisitionSequence: ", [this] {
    if (m_sequence.numFrameAcquisitions() > 0) {
      // setAcquisitionSequence copies its argument before assigning, so passing the held sequence
      // itself is fine.
      setAcquisitionSequence(m_sequence);
      return;
    }
    // Nothing was ever applied (the defaults themselves failed): start over
    // from the defaults instead of handing on an empty sequence.
    clearFrameAcquisitionWidgets();
    addFrameAcquisitionWidget(new FrameAcquisitionWidget(this));
    setDefaultParameters();
  });
}

void AcquisitionSequenceWidget::setDefaultParameters() {
  m_pendingRecord = sequenceRecordFromEditors();
  updateGUI();
  // The flag is cleared whether or not the apply succeeded; after a failure the held sequence
  // stays empty, which sends Reset down its defaults branch.
  createAndSignalAcquisitionSequence();
  m_userMadeChanges = false;
}

}  // namespace Valdoran::US
