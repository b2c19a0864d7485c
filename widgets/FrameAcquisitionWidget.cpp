/*
 * Edits the parameters from which a frame acquisition is generated and regenerates that
 * acquisition on every accepted edit. Two tables, doubleFields and countFields, bind each control
 * to a record key and the unit it shows. initGUI wires each control to write its key and then call
 * createAndSignalFrameAcquisition, and updateGUI writes the record back into all controls. The
 * record m_parameters is shared by every path: setTransducer, setFrameAcquisition,
 * setReceiveSamplingFrequencyOptions and setDefaultParameters each replace or adjust it.
 * Regeneration of m_frameAcquisition happens only once the record holds a "transducer" block.
 */
#include "FrameAcquisitionWidget.h"

#include "ui_FrameAcquisitionWidget.h"

#include "host/core/Log.h"
#include "host/gui/QtHelpers.h"

#include <QSignalBlocker>

#include <cmath>
#include <vector>

namespace Valdoran::US {
namespace {

/// The unit a control shows a record value in.
enum class ShownUnit {
  // No conversion: toShown and toStored both fall out of the switch and return the value
  // unchanged.
  AsStored,
  Megahertz,        ///< stored in hertz
  MetresPerSecond,  ///< stored in millimetres per second
  Degrees,          ///< stored in radians
};

// Converts a record value into the control's unit, for example a pulseFrequency of 2e6 Hz shows as
// 2 MHz, a speedOfSound of 1.54e6 mm/s as 1540 m/s, and a planeAngleRange of π/6 as 30 degrees.
double toShown(ShownUnit unit, double stored) {
  switch (unit) {
    case ShownUnit::Megahertz: return stored / 1e6;
    case ShownUnit::MetresPerSecond: return stored / 1000.0;
    case ShownUnit::Degrees: return stored * 180.0 / M_PI;
    case ShownUnit::AsStored: break;
  }
  return stored;
}

// Inverse of toShown, applied to an edited value before it is written to the record, for example
// 2.5 typed into the frequency control is stored as 2.5e6 Hz.
double toStored(ShownUnit unit, double shown) {
  switch (unit) {
    case ShownUnit::Megahertz: return shown * 1e6;
    case ShownUnit::MetresPerSecond: return shown * 1000.0;
    case ShownUnit::Degrees: return shown * M_PI / 180.0;
    case ShownUnit::AsStored: break;
  }
  return shown;
}

// One row binding a floating-point control to its record key and the unit it shows.
struct DoubleField {
  QDoubleSpinBox* editor;
  char const* key;
  ShownUnit unit;
  bool positiveOnly;  ///< values of 0 or less are not taken
};

/// Counts: only values above 0 are taken.
struct CountField {
  QSpinBox* editor;
  // Record key written by the control; the same key may appear in more than one row.
  char const* key;
};

// Built anew on every call from the form's pointers; initGUI and updateGUI both walk it, so a row
// added here is both written on edit and refreshed from the record.
std::vector<DoubleField> doubleFields(Ui_FrameAcquisitionWidget const& f) {
  return {
      {f.endDepthDoubleSpinBox, "endDepth", ShownUnit::AsStored, true},
      {f.pulseFrequencyDoubleSpinBox, "pulseFrequency", ShownUnit::Megahertz, true},
      {f.pulseLengthDoubleSpinBox, "pulseLength", ShownUnit::AsStored, true},
      {f.speedOfSoundDoubleSpinBox, "speedOfSound", ShownUnit::MetresPerSecond, true},
      {f.receiveSamplingFrequencyDoubleSpinBox, "receiveSamplingFrequency", ShownUnit::Megahertz, true},
      {f.focalDepthDoubleSpinBox, "focalDepth", ShownUnit::AsStored, true},
      {f.steeringAngleDoubleSpinBox, "steeringAngle", ShownUnit::Degrees, false},
      {f.planeAngleRangeDoubleSpinBox, "planeAngleRange", ShownUnit::Degrees, false},
      {f.virtualSourceDistanceDoubleSpinBox, "virtualSourceDistance", ShownUnit::AsStored, false},
      {f.steeringAngleRangeDoubleSpinBox, "steeringAngleRange", ShownUnit::Degrees, false},
  };
}

// The plane-wave and the diverging-wave page each have their own controls
// for the two shared keys "numberApertures" and "numberEventsPerAperture".
std::vector<CountField> countFields(Ui_FrameAcquisitionWidget const& f) {
  // updateGUI fills both controls of a shared key from the one record value, so whichever page is
  // switched to shows the last count edited on either page.
  return {
      {f.transmitApertureSpinBox, "maxTransmitAperture"},
      {f.receiveApertureSpinBox, "maxReceiveAperture"},
      {f.numberBeamsSpinBox, "numberFocusedBeamsTotal"},
      {f.numberPlaneAperturesSpinBox, "numberApertures"},
      {f.numberPlanesSpinBox, "numberEventsPerAperture"},
      {f.numberDivergingAperturesSpinBox, "numberApertures"},
      {f.numberDivergingSpinBox, "numberEventsPerAperture"},
  };
}

// Merges the lambdas into one callable with an overload for each variant alternative, for
// std::visit below.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
// Deduction guide so that Overloaded{...} takes its bases from the lambdas without naming their
// types.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

char const* const SamplingFrequencyKey = "receiveSamplingFrequency";
// Upper bound of the control when the choice is free; the record itself keeps hertz.
double const MaximumSamplingFrequencyMHz = 99.99;

}  // namespace

// Order matters: setupUi creates the controls that initGUI connects, and setDefaultParameters then
// fills the record, shows it and announces once.
FrameAcquisitionWidget::FrameAcquisitionWidget(QWidget* parent)
    : QWidget(parent), m_form(std::make_unique<Ui_FrameAcquisitionWidget>()) {
  m_form->setupUi(this);
  initGUI();
  setDefaultParameters();
}

FrameAcquisitionWidget::~FrameAcquisitionWidget() = default;

void FrameAcquisitionWidget::setTransducer(Transducer const& transducer) {
  // Built aside and taken over together, so that a failure changes nothing.
  Properties record = m_parameters;
  // Reuses an existing transducer block or adds one; the presence of this block is what later lets
  // createAndSignalFrameAcquisition regenerate.
  Properties* block = record.subProperties("transducer");
  if (!block) block = record.addSubProperties("transducer");
  transducer.configuration(block);
  FrameAcquisition rebuilt = m_frameAcquisition;
  rebuilt.configure(&record);
  // Reached only when configure returned, so the record and the acquisition are committed
  // together.
  m_parameters = std::move(record);
  m_frameAcquisition = rebuilt;
}

void FrameAcquisitionWidget::setFrameAcquisition(FrameAcquisition const& acquisition) {
  Properties record = m_parameters;
  acquisition.configuration(&record);
  // Regions, geometry and metadata describe the acquisition as given. They
  // stay with the held acquisition but leave the record: read back after a
  // parameter edit they would overwrite what was regenerated for the new
  // parameters (a frame of the old depth around the new events).
  for (char const* block : {"beamformingRois", "frameGeometry", "metadata"}) record.removeSubProperties(block);
  // Held exactly as given, without configure, and no signal is emitted; updateGUI only refreshes
  // the controls.
  m_frameAcquisition = acquisition;
  m_parameters = std::move(record);
  updateGUI();
}

void FrameAcquisitionWidget::setReceiveSamplingFrequencyOptions(ReceiveSamplingFrequencyOptions const& options) {
  QDoubleSpinBox* editor = m_form->receiveSamplingFrequencyDoubleSpinBox;
  QLabel* label = m_form->receiveSamplingFrequencyLabel;
  // Narrows the range, sets whether the control accepts input, and makes control and label visible
  // again, since the monostate branch hides them.
  auto show = [&](bool enabled, double lowestMHz, double highestMHz) {
    {
      // A narrower range clamps the shown value, which must not count as an edit.
      QSignalBlocker const blocker(editor);
      editor->setRange(lowestMHz, highestMHz);
    }
    editor->setEnabled(enabled);
    editor->setVisible(true);
    label->setVisible(true);
  };
  std::visit(Overloaded{
                 [&](std::monostate) {
                   editor->setEnabled(false);
                   editor->setVisible(false);
                   label->setVisible(false);
                   // With no choice offered the record's frequency becomes 0.
                   m_parameters.setParam(SamplingFrequencyKey, 0.0);
                 },
                 [&](ReceiveSamplingFrequencyUnrestricted) { show(true, 0.0, MaximumSamplingFrequencyMHz); },
                 [&](ReceiveSamplingFrequencyRange const& range) {
                   // Clamped in hertz: a record value of 1e7 with a range of [2e7, 4e7] becomes
                   // 2e7 and shows as 20 MHz; a missing key reads as 0 and so becomes the lowest
                   // value.
                   double frequency = m_parameters.paramOr(SamplingFrequencyKey, 0.0);
                   if (frequency < range.lowest) frequency = range.lowest;
                   else if (frequency > range.highest) frequency = range.highest;
                   m_parameters.setParam(SamplingFrequencyKey, frequency);
                   // Equal ends leave a single value, so the control is shown but disabled; the
                   // hertz bounds are divided by 1e6 for the megahertz control.
                   show(range.lowest != range.highest, range.lowest / 1e6, range.highest / 1e6);
                 },
             },
             options);
  updateGUI();
}

void FrameAcquisitionWidget::initGUI() {
  // Only a button becoming checked switches; its toggled(false) when losing the check is ignored,
  // so each change of scan type runs once.
  connect(m_form->focusedButton, &QAbstractButton::toggled, this, [this](bool checked) {
    if (checked) switchFocused();
  });
  connect(m_form->planeWaveButton, &QAbstractButton::toggled, this, [this](bool checked) {
    if (checked) switchPlaneWave();
  });
  connect(m_form->divergingWaveButton, &QAbstractButton::toggled, this, [this](bool checked) {
    if (checked) switchDivergingWave();
  });
  for (DoubleField const& field : doubleFields(*m_form)) {
    // The row is captured by value because the table returned by doubleFields is a temporary that
    // ends with the loop.
    connect(field.editor, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this, field](double shown) {
      // Written as a negated comparison so NaN is also refused; the control keeps showing the
      // refused value.
      if (field.positiveOnly && !(shown > 0.0)) return;
      // Converted back before storing, for example 1540 shown becomes 1.54e6 mm/s in the record.
      m_parameters.setParam(field.key, toStored(field.unit, shown));
      createAndSignalFrameAcquisition();
    });
  }
  for (CountField const& field : countFields(*m_form)) {
    connect(field.editor, qOverload<int>(&QSpinBox::valueChanged), this, [this, field](int count) {
      // Counts of 0 or less are not written and trigger no regeneration.
      if (count <= 0) return;
      m_parameters.setParam(field.key, count);
      createAndSignalFrameAcquisition();
    });
  }
}

void FrameAcquisitionWidget::updateGUI() {
  for (DoubleField const& field : doubleFields(*m_form))
    QtHelpers::setSilent(field.editor, toShown(field.unit, m_parameters.paramOr(field.key, 0.0)));
  for (CountField const& field : countFields(*m_form))
    QtHelpers::setSilent(field.editor, m_parameters.paramOr(field.key, 0));

  QAbstractButton* const buttons[] = {m_form->focusedButton, m_form->planeWaveButton, m_form->divergingWaveButton};
  // eventType indexes both the stacked pages and the buttons: 0 focused, 1 plane wave, 2 diverging
  // wave, matching switchScanType; any other value leaves page and buttons as they are.
  int const eventType = m_parameters.paramOr("eventType", 0);
  if (eventType >= 0 && eventType <= 2) {
    m_form->specificParametersStackedWidget->setCurrentIndex(eventType);
    QtHelpers::setSilent(buttons[eventType], true);
  }
}

// Values are in record units, so 1.54e6 mm/s shows as 1540 m/s, 1e7 Hz as 10 MHz and π/6 as 30
// degrees. The whole record is replaced, which drops any transducer block; only the constructor
// calls this.
void FrameAcquisitionWidget::setDefaultParameters() {
  Properties defaults;
  defaults.setParam("eventType", 0);
  defaults.setParam("endDepth", 20.0);
  defaults.setParam("pulseFrequency", 2e6);
  defaults.setParam("pulseLength", 2.0);
  defaults.setParam("speedOfSound", 1.54e6);
  defaults.setParam("maxTransmitAperture", 64);
  defaults.setParam("maxReceiveAperture", 64);
  defaults.setParam("receiveSamplingFrequency", 1e7);
  defaults.setParam("focalDepth", 40.0);
  defaults.setParam("steeringAngle", 0.0);
  defaults.setParam("numberFocusedBeamsTotal", 16);
  defaults.setParam("planeAngleRange", M_PI / 6);
  defaults.setParam("virtualSourceDistance", 10.0);
  defaults.setParam("steeringAngleRange", M_PI / 6);
  defaults.setParam("numberApertures", 4);
  defaults.setParam("numberEventsPerAperture", 16);
  m_parameters = std::move(defaults);
  updateGUI();
  // No transducer exists yet at this point, so no regeneration runs and the default-constructed
  // acquisition is what gets announced.
  createAndSignalFrameAcquisition();
}

void FrameAcquisitionWidget::createAndSignalFrameAcquisition() {
  // Without a transducer there is nothing to generate from: the acquisition
  // stays as it is instead of logging the model's refusal on every edit.
  if (m_parameters.subProperties("transducer")) {
    // Runs inside the controls' signal handlers: nothing may escape to Qt.
    try {
      FrameAcquisition rebuilt = m_frameAcquisition;
      // configure reads the whole record including its transducer block; the copy is committed
      // only after it returns.
      rebuilt.configure(&m_parameters);
      m_frameAcquisition = rebuilt;
    } catch (std::exception const& e) {
      VALDORAN_LOG(Log::Error, "FrameAcquisitionWidget", "Error updating FrameAcquisition: " << e.what());
      // Returning skips the emit, so a failed regeneration is not announced.
      return;
    }
  }
  // Also reached without a transducer, announcing the held acquisition unchanged.
  emit frameAcquisitionChanged(m_frameAcquisition);
}

void FrameAcquisitionWidget::switchFocused() { switchScanType(0); }
void FrameAcquisitionWidget::switchPlaneWave() { switchScanType(1); }
void FrameAcquisitionWidget::switchDivergingWave() { switchScanType(2); }

void FrameAcquisitionWidget::switchScanType(int eventType) {
  m_parameters.setParam("eventType", eventType);
  // Shows the page of the new scan type and checks its button before regenerating.
  updateGUI();
  createAndSignalFrameAcquisition();
}

}  // namespace Valdoran::US
