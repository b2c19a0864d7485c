#pragma once

#include "host/algorithm/AlgorithmController.h"

#include <string>

class QLabel;
class QPushButton;

namespace Valdoran {

class PropertiesWidget;

/// The host's controller for algorithms without one of their own: a title
/// (when not empty), the algorithm's parameters in a property editor and a
/// "Compute" button.
///
/// Edited values reach the algorithm when it is computed through the button
/// (`compute`), or at once on every edit when configure-on-change is on.
class DefaultAlgorithmController : public AlgorithmController {
 public:
  /// `hideComputeButton`: no "Compute" button (the host runs the algorithm
  /// itself); `hideParameters`: no property editor. Both flags are this
  /// host's choice of what the two switches mean.
  DefaultAlgorithmController(Algorithm* algorithm, std::string const& title, bool hideComputeButton,
                             bool hideParameters, QWidget* parent = nullptr);
  ~DefaultAlgorithmController() override;

  /// When on, each edit configures the algorithm at once. Off after construction.
  void setConfigureOnChanged(bool on) { m_configureOnChanged = on; }
  bool configureOnChanged() const { return m_configureOnChanged; }

  /// Shows the algorithm's current parameter values.
  void updateParameters();
  /// Configures the algorithm with the values shown.
  void applyParameters();
  /// Applies the values shown and computes the algorithm.
  void compute();

  /// The title label, or null for an empty title.
  QLabel* titleLabel() const { return m_title; }
  /// The property editor, or null when parameters are hidden.
  PropertiesWidget* propertiesWidget() const { return m_properties; }
  /// The "Compute" button, or null when it is hidden.
  QPushButton* computeButton() const { return m_computeButton; }

 private:
  void onEdited();

  QLabel* m_title = nullptr;
  PropertiesWidget* m_properties = nullptr;
  QPushButton* m_computeButton = nullptr;
  bool m_configureOnChanged = false;
};

}  // namespace Valdoran
