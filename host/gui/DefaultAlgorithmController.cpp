/*
 * Builds the controller's widgets in one column and moves parameter values between the algorithm
 * and the property editor. updateParameters copies the algorithm's configuration into the editor,
 * applyParameters copies the editor's values back, and compute applies before computing so each
 * run uses the values shown. updateParameters and applyParameters do nothing without an algorithm
 * or without an editor; compute does nothing without an algorithm.
 */
#include "DefaultAlgorithmController.h"

#include "PropertiesWidget.h"

#include "host/algorithm/Algorithm.h"
#include "host/core/Properties.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Valdoran {

DefaultAlgorithmController::DefaultAlgorithmController(Algorithm* algorithm, std::string const& title,
                                                       bool hideComputeButton, bool hideParameters, QWidget* parent)
    : AlgorithmController(algorithm, parent) {
  auto* layout = new QVBoxLayout(this);
  if (!title.empty()) {
    m_title = new QLabel(QString::fromStdString(title), this);
    layout->addWidget(m_title);
  }
  if (!hideParameters) {
    m_properties = new PropertiesWidget(nullptr, this);
    m_properties->signalEdited.connect([this] { onEdited(); });
    layout->addWidget(m_properties);
    // Fills the editor right away, so it shows the algorithm's current values before any edit.
    updateParameters();
  }
  if (!hideComputeButton) {
    m_computeButton = new QPushButton(QStringLiteral("Compute"), this);
    connect(m_computeButton, &QPushButton::clicked, this, [this] { compute(); });
    layout->addWidget(m_computeButton);
  }
  layout->addStretch();
}

DefaultAlgorithmController::~DefaultAlgorithmController() {
  // The editor outlives this part of the object; a late edit (focus lost
  // while it goes) must not reach a controller that is half gone.
  if (m_properties) m_properties->signalEdited.disconnectAll();
}

void DefaultAlgorithmController::updateParameters() {
  if (!m_properties || !algorithm()) return;
  Properties current;
  algorithm()->configuration(&current);
  m_properties->configure(&current);
}

void DefaultAlgorithmController::applyParameters() {
  if (!m_properties || !algorithm()) return;
  Properties edited;
  m_properties->configuration(&edited);
  algorithm()->configure(&edited);
}

void DefaultAlgorithmController::compute() {
  if (!algorithm()) return;
  applyParameters();
  algorithm()->compute();
}

void DefaultAlgorithmController::onEdited() {
  // With configure-on-change off, edits stay in the editor until compute applies them.
  if (m_configureOnChanged) applyParameters();
}

}  // namespace Valdoran
