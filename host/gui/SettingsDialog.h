#pragma once

#include "host/core/Configurable.h"
#include "host/core/Properties.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>

namespace Valdoran {

/// The host's settings dialog as plugins see it: a registry of custom
/// settings pages. Each page has a schema (the settings' properties, with
/// their labels and attributes) and a generator that creates its widget. The
/// dialog drives a page through `configure` and `configuration`.
class SettingsDialog {
 public:
  /// A page of the dialog: a widget that edits settings given as properties.
  class CustomSettingsWidget : public Configurable, public QWidget {
   public:
    explicit CustomSettingsWidget(QWidget* parent = nullptr) : QWidget(parent) {}
    /// Refreshes the page from outside changes; nothing by default.
    virtual void updateWidget() {}
  };

  using WidgetGenerator = std::function<CustomSettingsWidget*()>;

  /// Adds (or replaces) the schema of one custom settings, by the properties' name.
  static void addCustomSettings(Properties const& settings);

  /// One sub-block per custom settings, named by its settings name.
  static Properties m_customSettingsSchema;
  /// Page generators by settings name.
  static std::map<std::string, WidgetGenerator> m_customSettingsWidgetGenerators;
};

}  // namespace Valdoran
