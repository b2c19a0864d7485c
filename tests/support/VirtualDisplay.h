#pragma once

#include "RunningProcess.h"

#include <QImage>

#include <memory>
#include <string>

namespace Valdoran::Test {

/// An X server of a test's own (Xvfb) on a display number the server picks
/// as free, with one screen of 24-bit colour; stopped with the object.
class VirtualDisplay {
 public:
  /// The Xvfb program on the PATH; empty when it is not installed.
  static std::string serverPath();

  VirtualDisplay(int width, int height);
  ~VirtualDisplay();
  VirtualDisplay(VirtualDisplay const&) = delete;
  VirtualDisplay& operator=(VirtualDisplay const&) = delete;

  /// Whether the server runs; otherwise `error` says why.
  bool started() const { return !m_name.empty(); }
  std::string const& error() const { return m_error; }
  /// The value of DISPLAY for its clients, e.g. ":3".
  std::string const& name() const { return m_name; }

  /// What the screen shows, taken by valdoran_screen_grab as an X client
  /// and kept at `path`; a null image (and `error`) when it fails.
  QImage screenshot(std::string const& path);

 private:
  std::unique_ptr<RunningProcess> m_server;
  std::string m_name;
  std::string m_error;
};

}  // namespace Valdoran::Test
