/*
 * Builds the Python settings page: a properties editor whose "activeEnvironment" parameter is
 * shown through an environment chooser, and a bold label asking for a restart. The page remembers
 * the environment from its first configuration and shows the label whenever the chooser's
 * environment differs from it. Configuration passes through both the editor and the chooser.
 */
#include "PythonSettingsWidget.h"

#include "ActiveEnvironmentControl.h"

#include "host/gui/LabeledParamControl.h"
#include "host/gui/PropertiesWidget.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace Valdoran {
namespace {

class PythonSettingsWidget : public SettingsDialog::CustomSettingsWidget {
 public:
  PythonSettingsWidget()
      : m_propertiesWidget(new PropertiesWidget(nullptr, this)),
        m_environmentControl(new ActiveEnvironmentControl("activeEnvironment")),
        m_restartLabel(new QLabel(QCoreApplication::translate(
                                      "PythonSettingsWidget",
                                      "A restart of the software is required for the changes to take effect."),
                                  this)) {
    m_propertiesWidget->setParamControl(
        "activeEnvironment", std::make_unique<LabeledParamControl>("Python Environment", m_environmentControl, ""));
    m_restartLabel->hide();
    m_restartLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_restartLabel->setStyleSheet("\n\t\t\t\t\tQLabel {\n\t\t\t\t\t\tfont-weight: bold;\n\t\t\t\t\t}\n\t\t\t\t");
    // Compared with the environment recorded at the first configure; until then the recorded value
    // is empty, so any non-empty choice shows the label.
    m_environmentControl->activeEnvironmentChanged.connect(
        [this](std::string const& text) { m_restartLabel->setVisible(text != m_initialEnvironment); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_propertiesWidget);
    layout->addWidget(m_restartLabel);
  }

  void configure(Properties const* properties) override {
    if (!properties) return;
    // Only a still-empty record is filled, so later configures keep the first environment; while
    // the stored environment is empty, each call reads it again.
    if (m_initialEnvironment.empty()) properties->param("activeEnvironment", m_initialEnvironment);
    m_environmentControl->configure(properties);
    m_propertiesWidget->configure(properties);
  }

  void configuration(Properties* properties) const override {
    if (!properties) return;
    m_propertiesWidget->configuration(properties);
    // The chooser writes after the editor, so where both set activeEnvironment the chooser's value
    // is written last.
    m_environmentControl->configuration(properties);
  }

 private:
  PropertiesWidget* m_propertiesWidget;
  ActiveEnvironmentControl* m_environmentControl;
  QLabel* m_restartLabel;
  std::string m_initialEnvironment;
};

}  // namespace

SettingsDialog::CustomSettingsWidget* createPythonSettingsWidget() { return new PythonSettingsWidget(); }

}  // namespace Valdoran
