#include "VirtualDisplay.h"

#include "TestPaths.h"

#include "host/core/Platform.h"

#include <QString>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

namespace Valdoran::Test {

std::string VirtualDisplay::serverPath() {
  std::istringstream path(Platform::getEnvironmentVariable("PATH", "/usr/bin:/bin"));
  for (std::string folder; std::getline(path, folder, ':');) {
    std::string const candidate = (folder.empty() ? "." : folder) + "/Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

VirtualDisplay::VirtualDisplay(int width, int height) {
  std::string const server = serverPath();
  if (server.empty()) {
    m_error = "Xvfb is not installed";
    return;
  }
  // -displayfd: the server takes the first free display and writes its
  // number, once it accepts clients, to our pipe.
  m_server = std::make_unique<RunningProcess>(
      server, std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                       std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                                       "tcp", "-noreset"});
  if (!m_server->started() || !m_server->waitForOutput("\n", std::chrono::seconds(30))) {
    m_error = "Xvfb did not start: " + m_server->errorOutput();
    m_server.reset();
    return;
  }
  std::string const number = m_server->output().substr(0, m_server->output().find('\n'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    m_error = "Xvfb named no display: \"" + m_server->output() + "\"";
    m_server.reset();
    return;
  }
  m_name = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  if (!m_server) return;
  // Asked first, so that it takes its socket and lock file away; killed
  // (with whatever it started) when it does not end in time.
  m_server->signal(SIGTERM);
  m_server->wait(std::chrono::seconds(10));
}

QImage VirtualDisplay::screenshot(std::string const& path) {
  if (!started()) return {};
  std::string const display = "DISPLAY=" + m_name;
  Platform::ProcessResult const result = Platform::runProcess(
      "/usr/bin/env", {display, "QT_QPA_PLATFORM=xcb", screenGrabPath(), path}, {std::chrono::seconds(60), 1 << 16});
  if (result.exitCode != 0) {
    m_error = "the screen could not be taken: " + result.errorOutput;
    return {};
  }
  QImage image(QString::fromStdString(path));
  if (image.isNull()) m_error = "the screenshot " + path + " cannot be read";
  return image;
}

}  // namespace Valdoran::Test
