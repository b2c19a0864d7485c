#pragma once

#include <QApplication>
#include <QByteArray>

namespace Valdoran::Test {

/// The test program's one Qt application, made on first use, for tests that
/// build widgets (controllers, editors). Without a platform chosen it runs on
/// Qt's offscreen platform, so no display is needed.
inline QApplication& qtApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "valdoran-test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: Qt's offscreen platform drops its screen objects when
  // the application goes, which leak checkers would report at exit.
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

}  // namespace Valdoran::Test
