#include "DemoCommand.h"

#include "DemoChain.h"
#include "DemoPipeline.h"

#include "host/core/AtomicFile.h"
#include "host/core/Filesystem.h"
#include "host/core/OpenDirectory.h"
#include "host/core/String.h"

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

/// `text` from outside (a path, a message naming one) as the messages show
/// it: on one line, its control characters escaped.
std::string shown(std::string const& text) { return String::printableLine(text); }

/// Whether the image may be written at `path`, whose entry `name` is in
/// `folder`: nothing is there, or a regular file that can be written. What
/// is there is looked at without following a link and without opening it
/// (opening a device or a FIFO can already act on it), and nothing is
/// created; anything but a regular file is kept and refused, as the write
/// would replace it.
bool mayTakeImage(Filesystem::OpenDirectory const& folder, std::string const& name, std::string const& path,
                  std::ostream& err) {
  struct stat info {};
  if (fstatat(folder.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    err << "valdoran demo: cannot write " << shown(path) << ": " << std::strerror(errno) << "\n";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    err << "valdoran demo: " << shown(path) << " is " << Filesystem::entryKind(info.st_mode)
        << ", not a regular file; it is not replaced\n";
    return false;
  }
  if (faccessat(folder.descriptor(), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    err << "valdoran demo: cannot write " << shown(path) << ": " << std::strerror(errno) << "\n";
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
  // Every output name is in the folder of OUTPUT.
  Filesystem::Path const output(m_outputPath);
  Filesystem::Path const parent = output.parentPath();
  std::optional<Filesystem::OpenDirectory> const folder =
      Filesystem::OpenDirectory::open(parent.empty() ? Filesystem::Path(".") : parent);
  if (!folder) {
    err << "valdoran demo: cannot write " << shown(m_outputPath) << ": " << std::strerror(errno) << "\n";
    return false;
  }
  // "OUTPUT/" names the folder itself.
  std::string const outputName = output.fileName().empty() ? "." : output.fileName();
  if (!mayTakeImage(*folder, outputName, m_outputPath, err)) return false;
  for (int frame = 1; frame <= FrameCount; ++frame) {
    std::string const path = framePath(frame);
    if (!mayTakeImage(*folder, Filesystem::Path(path).fileName(), path, err)) return false;
  }
  // The folder takes new files: each image is written through one.
  Filesystem::AtomicFile const probe(output);
  if (!probe.error().empty()) {
    err << "valdoran demo: " << shown(probe.error()) << "\n";
    return false;
  }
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
        << d.spacing().x() << " mm, device time " << bmode->deviceTime << " ms, wrote " << shown(path) << std::endl;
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
  out << "Wrote " << shown(m_outputPath) << "\n";
  return 0;
}

bool DemoCommand::writePng(SharedImage const& image, std::string const& path, std::ostream& err) const {
  QImage const gray = DemoChain::grayImage(image);
  if (gray.isNull()) {
    err << "valdoran demo: the image for " << shown(path) << " cannot be read\n";
    return false;
  }
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !gray.save(&buffer, "PNG")) {
    err << "valdoran demo: the image for " << shown(path) << " cannot be encoded as PNG\n";
    return false;
  }
  // Through a temporary file: a write that fails part-way (a full disk, a
  // quota) leaves the file of an earlier run as it was. What took the name
  // since the check (a link, a FIFO, a device) is kept too.
  Filesystem::AtomicFile file(path, 0666, Filesystem::AtomicFile::Replace::RegularFileOnly);
  if (!file.write(png.constData(), static_cast<std::size_t>(png.size())) || !file.commit()) {
    err << "valdoran demo: " << shown(file.error()) << "\n";
    return false;
  }
  return true;
}

}  // namespace Valdoran
