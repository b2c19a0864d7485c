/*
 * Edits a transducer through a properties record that both the controls and the held transducer
 * follow. Each control handler writes one key into the record, then createAndSignalTransducer
 * checks the record and, only if it passes, rebuilds the held transducer from it and emits
 * transducerChanged. updateGUI goes the other way and writes the record into the controls through
 * QtHelpers::setSilent, so showing values does not run the handlers again. The held transducer is
 * the last build that succeeded; the record may run ahead of it.
 */
#include "TransducerWidget.h"

#include "ui_TransducerWidget.h"

#include "host/core/Log.h"
#include "host/gui/QtHelpers.h"

#include <optional>
#include <string>

namespace Valdoran::US {

TransducerWidget::TransducerWidget(QWidget* parent) : QWidget(parent), m_form(std::make_unique<Ui_TransducerWidget>()) {
  m_form->setupUi(this);
  initGUI();
  setDefaultParameters();
}

TransducerWidget::~TransducerWidget() = default;

void TransducerWidget::setTransducer(Transducer const& transducer) {
  // The record is filled from the transducer itself, so the record and the held transducer agree
  // before the controls are redrawn.
  transducer.configuration(&m_parameters);
  m_transducer = transducer;
  updateGUI();
}

void TransducerWidget::initGUI() {
  // Only the checked side of a toggle acts: checking one radio button unchecks the other, and that
  // second toggle must not switch the type back.
  connect(m_form->linearButton, &QAbstractButton::toggled, this, [this](bool checked) {
    if (checked) switchLinear();
  });
  connect(m_form->convexButton, &QAbstractButton::toggled, this, [this](bool checked) {
    if (checked) switchConvex();
  });
  connect(m_form->pitchDoubleSpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double value) {
    m_parameters.setParam("pitch", value);
    createAndSignalTransducer();
  });
  connect(m_form->numberElementsSpinBox, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) {
    m_parameters.setParam("numberElements", value);
    createAndSignalTransducer();
  });
  connect(m_form->radiusDoubleSpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double value) {
    m_parameters.setParam("radiusCurvature", value);
    createAndSignalTransducer();
  });
}

void TransducerWidget::updateGUI() {
  double pitch = 0.0;
  if (m_parameters.param("pitch", pitch)) QtHelpers::setSilent(m_form->pitchDoubleSpinBox, pitch);
  int numElements = 0;
  if (m_parameters.param("numberElements", numElements)) QtHelpers::setSilent(m_form->numberElementsSpinBox, numElements);
  double radius = 0.0;
  if (m_parameters.param("radiusCurvature", radius)) QtHelpers::setSilent(m_form->radiusDoubleSpinBox, radius);

  // A missing or unknown type leaves the buttons and the radius control's enabled state as they
  // were.
  std::string const type = m_parameters.paramOr<std::string>("type", "");
  if (type == "linear") {
    QtHelpers::setSilent(m_form->linearButton, true);
    m_form->radiusDoubleSpinBox->setEnabled(false);
  } else if (type == "convex") {
    QtHelpers::setSilent(m_form->convexButton, true);
    m_form->radiusDoubleSpinBox->setEnabled(true);
  }
}

// The whole record is replaced, so no key set earlier survives. Its announcement runs inside the
// constructor, where no receiver is connected yet.
void TransducerWidget::setDefaultParameters() {
  Properties defaults;
  defaults.setParam("type", std::string("linear"));
  defaults.setParam("pitch", 0.15);
  defaults.setParam("numberElements", 64);
  defaults.setParam("radiusCurvature", 50.0);
  m_parameters = std::move(defaults);
  updateGUI();
  createAndSignalTransducer();
}

bool TransducerWidget::isUsable() const {
  int numElements = 0;
  double pitch = 0.0;
  // A record missing either key is never usable.
  if (!m_parameters.param("numberElements", numElements) || !m_parameters.param("pitch", pitch)) return false;
  if (numElements < 2) return false;
  // A convex array of no radius has no element positions (the arc angle
  // between elements is pitch / radius): never hand one on. Nor one that
  // reading its stored form would refuse.
  std::optional<double> radius;
  if (m_parameters.paramOr<std::string>("type", "") == "convex") {
    double value = 0.0;
    if (!m_parameters.param("radiusCurvature", value)) return false;
    radius = value;
  }
  // For a linear array the radius stays empty, so only count and pitch are checked. For example,
  // convex with pitch 0.15 and radius 50 gives 0.003 rad between elements.
  return !Transducer::problem(numElements, pitch, radius);
}

void TransducerWidget::createAndSignalTransducer() {
  if (!isUsable()) return;
  // Runs inside the controls' signal handlers: nothing may escape to Qt.
  try {
    // Configuring a copy means a throw leaves the held transducer untouched.
    Transducer rebuilt = m_transducer;
    rebuilt.configure(&m_parameters);
    m_transducer = rebuilt;
  } catch (std::exception const& e) {
    VALDORAN_LOG(Log::Error, "TransducerWidget", "Error updating Transducer: " << e.what());
    return;
  }
  emit transducerChanged(m_transducer);
}

void TransducerWidget::switchLinear() {
  m_parameters.setParam("type", std::string("linear"));
  updateGUI();
  createAndSignalTransducer();
}

void TransducerWidget::switchConvex() {
  m_parameters.setParam("type", std::string("convex"));
  updateGUI();
  createAndSignalTransducer();
}

}  // namespace Valdoran::US
