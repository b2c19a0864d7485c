#include "DemoCommand.h"

#include "DemoChain.h"
#include "DemoPipeline.h"

#include "host/core/AtomicFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <optional>

namespace Valdoran {
namespace {

/// Opens `path` for writing as the image will be written, without changing
/// what is there, and creates a temporary file beside it, as each image is
/// written through one; whatever the check created is removed again.
bool canWrite(std::string const& path, std::ostream& err) {
  struct stat info {};
  bool const existed = lstat(path.c_str(), &info) == 0;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    err << "valdoran demo: cannot write " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  close(fd);
  if (!existed) unlink(path.c_str());
  Filesystem::AtomicFile const probe(path);
  if (!probe.error().empty()) {
    err << "valdoran demo: " << probe.error() << "\n";
    return false;
  }
  return true;
}

}  // namespace

std::string DemoCommand::framePath(int frame) const {
  std::string const suffix = ".png";
  bool const hasSuffix = m_outputPath.size() >= suffix.size() &&
                         m_outputPath.compare(m_outputPath.size() - suffix.size(), suffix.size(), suffix) == 0;
  std::string const stem = hasSuffix ? m_outputPath.substr(0, m_outputPath.size() - suffix.size()) : m_outputPath;
  char number[16];
  std::snprintf(number, sizeof number, "-%03d", frame);
  return stem + number + suffix;
}

bool DemoCommand::canWriteOutput(std::ostream& err) const {
  if (!canWrite(m_outputPath, err)) return false;
  for (int frame = 1; frame <= FrameCount; ++frame)
    if (!canWrite(framePath(frame), err)) return false;
  return true;
}

int DemoCommand::run(std::ostream& out, std::ostream& err) const {
  DemoPipeline pipeline;
  DemoChain chain("valdoran demo", m_simus);
  if (!chain.build(pipeline, out, err)) return chain.interrupted() ? InterruptedExitCode : 1;
  if (!pipeline.start()) {
    err << "valdoran demo: the chain did not start\n";
    return 1;
  }

  std::shared_ptr<SharedImage> last;
  std::chrono::steady_clock::time_point first;
  std::chrono::steady_clock::time_point latest;
  for (int i = 1; i <= FrameCount; ++i) {
    std::optional<DemoPipeline::Frame> const bmode = pipeline.nextFrame(DemoChain::FrameTimeout);
    if (!bmode) {
      err << "valdoran demo: no B-mode frame came through the chain within " << DemoChain::FrameTimeout.count()
          << " s\n";
      return 1;
    }
    if (i == 1) first = bmode->received;
    latest = bmode->received;
    std::string const path = framePath(i);
    if (!writePng(*bmode->image, path, err)) return 1;
    ImageDescriptor const d = bmode->image->descriptor();
    out << "Frame " << i << "/" << FrameCount << ": " << d.width() << " x " << d.height() << " pixels of "
        << d.spacing().x() << " mm, device time " << bmode->deviceTime << " ms, wrote " << path << std::endl;
    last = bmode->image;
  }
  pipeline.stop();

  double const seconds = std::chrono::duration<double>(latest - first).count();
  double const rate = seconds > 0.0 ? (FrameCount - 1) / seconds : 0.0;
  out << std::fixed << std::setprecision(2) << FrameCount << " frames in " << seconds << " s: " << rate
      << " frames per second at the end of the chain (" << std::setprecision(1)
      << 100.0 * rate / DemoChain::TargetFrameRate << " % of the stream's " << std::setprecision(0)
      << DemoChain::TargetFrameRate << ")\n"
      << std::defaultfloat;
  if (!writePng(*last, m_outputPath, err)) return 1;
  out << "Wrote " << m_outputPath << "\n";
  return 0;
}

bool DemoCommand::writePng(SharedImage const& image, std::string const& path, std::ostream& err) const {
  QImage const gray = DemoChain::grayImage(image);
  if (gray.isNull()) {
    err << "valdoran demo: the image for " << path << " cannot be read\n";
    return false;
  }
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !gray.save(&buffer, "PNG")) {
    err << "valdoran demo: the image for " << path << " cannot be encoded as PNG\n";
    return false;
  }
  // Through a temporary file: a write that fails part-way (a full disk, a
  // quota) leaves the file of an earlier run as it was.
  Filesystem::AtomicFile file(path, 0666);
  if (!file.write(png.constData(), static_cast<std::size_t>(png.size())) || !file.commit()) {
    err << "valdoran demo: " << file.error() << "\n";
    return false;
  }
  return true;
}

}  // namespace Valdoran
