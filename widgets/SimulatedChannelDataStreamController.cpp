/*
 * Drives a simulated channel-data stream from a panel that keeps no copy of its values: each
 * control's signal is routed through guarded into one stream setter, and updateGUI reads the
 * stream's getters back into the controls. The constructor builds the form, embeds the
 * acquisition-sequence editor and wires every signal, but the panel stays disabled until init
 * finds the stream. init then subscribes to the stream's state changes, posting each to the
 * panel's thread, and synchronises the acquisition sequence between stream and editor. m_stream is
 * the state every handler depends on; guarded does nothing while it is null.
 */
#include "SimulatedChannelDataStreamController.h"

#include "ui_SimulatedChannelDataStreamController.h"

#include "AcquisitionSequenceWidget.h"

#include "acquisition/AcquisitionSequence.h"
#include "acquisition/ChannelDataLayout.h"
#include "streams/SimulatedChannelDataStream.h"

#include "host/core/Log.h"
#include "host/core/Signal.h"
#include "host/gui/QtHelpers.h"

#include <QCoreApplication>

#include <array>
#include <exception>
#include <stdexcept>

namespace Valdoran::US {
namespace {

// Used both as the log category and as the translation context.
constexpr char const* kSimulatedChannelDataStreamControllerCategory = "SimulatedChannelDataStreamController";

// Translates text under the category's context, giving the Start and Stop labels.
QString translated(char const* text) { return QCoreApplication::translate(kSimulatedChannelDataStreamControllerCategory, text); }

}  // namespace

// The sequence editor is created with this panel as parent before setupUi and is placed into the
// form by setupGUI.
SimulatedChannelDataStreamController::SimulatedChannelDataStreamController(IoAlgorithm* algorithm)
    : StreamControllerBase(algorithm, false),
      m_algorithm(algorithm),
      m_form(std::make_unique<Ui_SimulatedChannelDataStreamController>()),
      m_sequenceEditor(new AcquisitionSequenceWidget(this, true)) {
  m_form->setupUi(this);
  setupGUI();
}

SimulatedChannelDataStreamController::~SimulatedChannelDataStreamController() {
  // First, so that no state change posts to a panel that is going.
  if (m_stateConnection) m_stateConnection->disconnect();
  m_stateConnection.reset();
}

void SimulatedChannelDataStreamController::setupGUI() {
  // The editor goes into the placeholder's layout, which the form must provide.
  m_form->pulseEchoSequenceWidget->layout()->addWidget(m_sequenceEditor);

  using Self = SimulatedChannelDataStreamController;
  // qOverload selects the valueChanged(double) and currentIndexChanged(int) signal overloads,
  // which are overloaded in Qt.
  auto const doubleChanged = qOverload<double>(&QDoubleSpinBox::valueChanged);
  auto const indexChanged = qOverload<int>(&QComboBox::currentIndexChanged);
  connect(m_sequenceEditor, &AcquisitionSequenceWidget::acquisitionSequenceChanged, this,
          &Self::onAcquisitionSequenceChanged);
  connect(m_form->startStopPushButton, &QPushButton::clicked, this, &Self::onStartStopClicked);
  connect(m_form->targetFrameRateDoubleSpinBox, doubleChanged, this, &Self::onTargetFrameRateChanged);
  // All three amplitude boxes share one handler, which sends all three values on each edit.
  for (QDoubleSpinBox* box : {m_form->echoAmplitudeDoubleSpinBox, m_form->transmitAmplitudeDoubleSpinBox,
                              m_form->noiseAmplitudeDoubleSpinBox})
    connect(box, doubleChanged, this, &Self::onAmplitudeChanged);
  connect(m_form->simulatorComboBox, indexChanged, this, &Self::onSimulatorMethodChanged);
  // The three origin boxes share one handler that rebuilds the whole vector from all of them.
  for (QDoubleSpinBox* box : {m_form->phantomOriginXDoubleSpinBox, m_form->phantomOriginYDoubleSpinBox,
                              m_form->phantomOriginZDoubleSpinBox})
    connect(box, doubleChanged, this, &Self::onPhantomOriginChanged);
  // Performs the same work as onPhantomTypeChanged: the combo index is cast straight to the
  // phantom-type enum.
  connect(m_form->phantomTypeCompoBox, indexChanged, this, [this](int index) {
    guarded("Setting the phantom type",
            [&] { m_stream->setPhantomType(static_cast<SimulatedChannelDataStream::PhantomType>(index)); });
  });
  for (QDoubleSpinBox* box : {m_form->interEventPhantomMotionXDoubleSpinBox,
                              m_form->interEventPhantomMotionYDoubleSpinBox,
                              m_form->interEventPhantomMotionZDoubleSpinBox})
    connect(box, doubleChanged, this, &Self::onInterEventPhantomMotionChanged);
  connect(m_form->dataTypeComboBox, indexChanged, this, &Self::onDataTypeChanged);
  std::array<QComboBox*, 3> const layoutBoxes{m_form->dataLayoutXComboBox, m_form->dataLayoutYComboBox,
                                              m_form->dataLayoutZComboBox};
  // Each box's lambda carries its axis, 0 for X, 1 for Y, 2 for Z, into the shared layout handler.
  for (int axis = 0; axis < 3; ++axis)
    connect(layoutBoxes[axis], indexChanged, this, [this, axis](int value) { onDataLayoutChanged(axis, value); });

  QtHelpers::makeExpandable(m_form->advancedParametersGroupBox);
  // The advanced group starts unchecked.
  m_form->advancedParametersGroupBox->setChecked(false);
  // No stream is bound yet, so this disables the whole panel.
  updateGUI();
}

template <typename F>
void SimulatedChannelDataStreamController::guarded(char const* handler, F&& work) {
  // Before `init` bound a stream the panel is disabled; programmatic edits
  // then reach nothing.
  if (!m_stream) return;
  QtHelpers::guardSlot(kSimulatedChannelDataStreamControllerCategory, handler, std::forward<F>(work), [this] { updateGUI(); });
}

void SimulatedChannelDataStreamController::init() {
  // stream() is read only after the base init has run.
  StreamControllerBase::init();
  // Drops any earlier subscription so a repeated init leaves one callback, not two.
  if (m_stateConnection) m_stateConnection->disconnect();
  m_stateConnection.reset();
  // Null for any other stream type; the panel is then disabled before the throw.
  m_stream = dynamic_cast<SimulatedChannelDataStream*>(stream());
  if (!m_stream) {
    updateGUI();
    throw std::runtime_error("SimulatedChannelDataStreamController::init was provided with incorrect stream type");
  }

  // The stream changes state on its own control thread; the panel follows on
  // its (GUI) thread, directly when the change happens there.
  m_stateConnection = m_stream->signalStateChanged.connect(
      [this](Stream::StateChange) { QMetaObject::invokeMethod(this, "updateGUI", Qt::AutoConnection); });

  // A stream that already holds frame acquisitions and events wins and is shown in the editor;
  // otherwise the editor's sequence is given to the stream.
  AcquisitionSequence const& held = m_stream->acquisitionSequence();
  try {
    if (held.numFrameAcquisitions() > 0 && held.numEvents() > 0)
      m_sequenceEditor->setAcquisitionSequence(held);
    else
      m_stream->setAcquisitionSequence(m_sequenceEditor->acquisitionSequence());
  } catch (std::exception const& e) {
    // The editor refuses a sequence it cannot show; both keep what they hold.
    VALDORAN_LOG(Log::Error, kSimulatedChannelDataStreamControllerCategory, "Synchronising the acquisition sequence failed: " << e.what());
  }
  updateGUI();
}

void SimulatedChannelDataStreamController::updateGUI() {
  // Without a bound stream the whole panel is disabled and nothing is read.
  if (!m_stream) {
    setEnabled(false);
    return;
  }
  setEnabled(true);
  // The button reads Stop only while Running and Start in every other state.
  bool const running = m_stream->currentState() == Stream::Running;
  m_form->startStopPushButton->setText(running ? translated("Stop") : translated("Start"));

  QtHelpers::setSilent(m_form->targetFrameRateDoubleSpinBox, m_stream->targetFrameRate());
  QtHelpers::setSilent(m_form->echoAmplitudeDoubleSpinBox, m_stream->echoAmplitude());
  QtHelpers::setSilent(m_form->transmitAmplitudeDoubleSpinBox, m_stream->transmitAmplitude());
  QtHelpers::setSilent(m_form->noiseAmplitudeDoubleSpinBox, m_stream->noiseAmplitude());
  // Index 0 stands for SIMUS and 1 for the other simulator, the same mapping
  // onSimulatorMethodChanged uses.
  QtHelpers::setSilent(m_form->simulatorComboBox, m_stream->useSIMUS() ? 0 : 1);
  Eigen::Vector3d const origin = m_stream->phantomOrigin();
  QtHelpers::setSilent(m_form->phantomOriginXDoubleSpinBox, origin.x());
  QtHelpers::setSilent(m_form->phantomOriginYDoubleSpinBox, origin.y());
  QtHelpers::setSilent(m_form->phantomOriginZDoubleSpinBox, origin.z());
  // The combo index equals the phantom-type enum value in both directions.
  QtHelpers::setSilent(m_form->phantomTypeCompoBox, static_cast<int>(m_stream->phantomType()));
  Eigen::Vector3d const motion = m_stream->interEventPhantomMotion();
  QtHelpers::setSilent(m_form->interEventPhantomMotionXDoubleSpinBox, motion.x());
  QtHelpers::setSilent(m_form->interEventPhantomMotionYDoubleSpinBox, motion.y());
  QtHelpers::setSilent(m_form->interEventPhantomMotionZDoubleSpinBox, motion.z());
  // Index 0 is Short; every other pixel type shows as 1, which onDataTypeChanged sends as Float.
  QtHelpers::setSilent(m_form->dataTypeComboBox, m_stream->pixelType() == PixelType::Short ? 0 : 1);
}

void SimulatedChannelDataStreamController::onStartStopClicked() {
  guarded("Starting or stopping the stream", [&] {
    // The futures never block when dropped; the button follows the state
    // the stream then reports.
    if (m_stream->currentState() == Stream::Running)
      (void)m_stream->stopAsync();
    else
      (void)m_stream->startAsync();
  });
}

void SimulatedChannelDataStreamController::onAcquisitionSequenceChanged(AcquisitionSequence const& sequence) {
  guarded("Setting the acquisition sequence", [&] { m_stream->setAcquisitionSequence(sequence); });
}

void SimulatedChannelDataStreamController::onTargetFrameRateChanged(double rate) {
  guarded("Setting the frame rate", [&] { m_stream->setTargetFrameRate(rate); });
}

// The argument is ignored; each box's current value is read, so one edit resends all three
// amplitudes.
void SimulatedChannelDataStreamController::onAmplitudeChanged(double) {
  guarded("Setting the amplitudes", [&] {
    m_stream->setEchoAmplitude(m_form->echoAmplitudeDoubleSpinBox->value());
    m_stream->setTransmitAmplitude(m_form->transmitAmplitudeDoubleSpinBox->value());
    m_stream->setNoiseAmplitude(m_form->noiseAmplitudeDoubleSpinBox->value());
  });
}

void SimulatedChannelDataStreamController::onSimulatorMethodChanged(int index) {
  guarded("Choosing the simulator", [&] {
    // Index 0 turns SIMUS on; any other index turns it off.
    m_stream->setUseSIMUS(index == 0);
    // The stream turns SIMUS off again when it cannot simulate.
    updateGUI();
  });
}

void SimulatedChannelDataStreamController::onPhantomOriginChanged(double) {
  guarded("Setting the phantom origin", [&] {
    m_stream->setPhantomOrigin(Eigen::Vector3d(m_form->phantomOriginXDoubleSpinBox->value(),
                                               m_form->phantomOriginYDoubleSpinBox->value(),
                                               m_form->phantomOriginZDoubleSpinBox->value()));
  });
}

void SimulatedChannelDataStreamController::onInterEventPhantomMotionChanged(double) {
  guarded("Setting the inter-event motion", [&] {
    m_stream->setInterEventPhantomMotion(Eigen::Vector3d(m_form->interEventPhantomMotionXDoubleSpinBox->value(),
                                                         m_form->interEventPhantomMotionYDoubleSpinBox->value(),
                                                         m_form->interEventPhantomMotionZDoubleSpinBox->value()));
  });
}

void SimulatedChannelDataStreamController::onPhantomTypeChanged(int index) {
  guarded("Setting the phantom type",
          [&] { m_stream->setPhantomType(static_cast<SimulatedChannelDataStream::PhantomType>(index)); });
}

// Index 0 is Short and any other index Float.
void SimulatedChannelDataStreamController::onDataTypeChanged(int index) {
  guarded("Setting the data type",
          [&] { m_stream->setPixelType(index == 0 ? PixelType::Short : PixelType::Float); });
}

// Keeps the three boxes a permutation: if the new value equals one of the other boxes, that box
// takes the quantity no box shows. For example, with X=0, Y=1, Z=2 and X set to 1: p=1 (Y), q=2
// (Z), the used quantities are 1 and 2, the missing one is 0, Y becomes 0 and the layout sent is
// (1, 0, 2).
void SimulatedChannelDataStreamController::onDataLayoutChanged(int axis, int value) {
  guarded("Setting the channel-data layout", [&] {
    std::array<QComboBox*, 3> const boxes{m_form->dataLayoutXComboBox, m_form->dataLayoutYComboBox,
                                          m_form->dataLayoutZComboBox};
    // The two other boxes, in axis order.
    QComboBox* const first = boxes[axis == 0 ? 1 : 0];
    QComboBox* const second = boxes[axis == 2 ? 1 : 2];
    int p = first->currentIndex();
    int q = second->currentIndex();

    std::array<bool, 3> used{};
    for (int shown : {value, p, q})
      if (shown >= 0 && shown < 3) used[static_cast<std::size_t>(shown)] = true;
    int missing = 0;
    while (missing < 3 && used[static_cast<std::size_t>(missing)]) ++missing;
    // All three are used only when value, p and q differ, and then neither branch below runs, so 0
    // is never applied.
    if (missing == 3) missing = 0;

    // Not silently: the other box's own handler applies its layout first.
    if (value == p) {
      first->setCurrentIndex(missing);
      p = missing;
    } else if (value == q) {
      second->setCurrentIndex(missing);
      q = missing;
    }

    // Reassembled in axis order, so the example above gives (1, 0, 2).
    std::array<int, 3> axes{};
    axes[static_cast<std::size_t>(axis)] = value;
    axes[static_cast<std::size_t>(axis == 0 ? 1 : 0)] = p;
    axes[static_cast<std::size_t>(axis == 2 ? 1 : 2)] = q;
    using Axis = ChannelDataLayout::Axis;
    // The indices are cast straight to Axis, so the combo items must be listed in the enum's
    // order.
    m_stream->setChannelDataLayout(
        ChannelDataLayout(static_cast<Axis>(axes[0]), static_cast<Axis>(axes[1]), static_cast<Axis>(axes[2])));
  });
}

}  // namespace Valdoran::US
