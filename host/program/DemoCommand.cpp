/*
 * Runs a one-frame ultrasound imaging chain on synthesised data. The code builds a plane-wave
 * acquisition, simulates radio-frequency channel data of nine point scatterers, and passes the
 * result through four registered algorithms via runAlgorithm: Beamforming, Envelope Detection, Log
 * Compression and Scan-conversion. Each stage's output set is the next stage's input. The
 * envelope's largest magnitude becomes the log-compression reference, so the brightest echo maps
 * to 0 dB. The B-mode image and the scan-converted image are written as PNGs, and any failing
 * stage ends run() with exit code 1.
 */
#include "DemoCommand.h"

#include "acquisition/ChannelDataHelpers.h"
#include "acquisition/FrameAcquisition.h"
#include "acquisition/PointScattererPhantom.h"
#include "host/algorithm/FactoryRegistry.h"
#include "host/core/Properties.h"

#include <QImage>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace Valdoran {
namespace {

/// One plane wave straight down from a linear array of 128 elements at
/// 0.3 mm, 5 MHz pulses, sampled at 20 MHz down to 40 mm.
US::FrameAcquisition planeWaveAcquisition() {
  US::FrameParameters r;
  r.eventType = 1;
  r.endDepth = 40.0;
  r.pulseFrequency = 5e6;
  r.pulseLength = 2.0;
  // Lengths here are in millimetres, so 1540 m/s is given in mm/s; run() later divides this speed
  // by an axial spacing in mm.
  r.speedOfSound = 1.54e6;
  r.maxTransmitAperture = 128;
  r.maxReceiveAperture = 128;
  r.receiveSamplingFrequency = 2e7;
  // A zero angle range with one aperture and one event per aperture gives a single unsteered plane
  // wave.
  r.planeWave.planeAngleRange = 0.0;
  r.planeWave.numberApertures = 1;
  r.planeWave.numberEventsPerAperture = 1;
  return US::FrameAcquisition(US::Transducer::createLinear(128, 0.3), r);
}

/// Point scatterers (mm) spread over the imaged field.
std::vector<Eigen::Vector3d> scatterers() {
  // Lateral positions lie within ±12 and the second coordinate runs from 8 to 36, short of the 40
  // mm endDepth.
  return {{-12.0, 8.0, 0.0}, {0.0, 8.0, 0.0},    {12.0, 8.0, 0.0},  {-6.0, 16.0, 0.0}, {6.0, 16.0, 0.0},
          {0.0, 24.0, 0.0},  {-12.0, 30.0, 0.0}, {12.0, 30.0, 0.0}, {0.0, 36.0, 0.0}};
}

/// A channel-data set of one frame that carries its acquisition.
std::unique_ptr<SharedImageSet> channelDataSet(US::FrameAcquisition const& acquisition) {
  US::PointScattererPhantom const phantom(scatterers());
  auto set = std::make_unique<SharedImageSet>();
  set->setModality(US::ChannelDataModality);
  set->add(phantom.channelData(acquisition, PixelType::Float, US::PointScattererPhantom::Waveform::RadioFrequency));
  // A copy of the acquisition is attached to the components of frame 0, the set's only frame.
  set->elementwiseComponents().components(0).add(std::make_unique<US::FrameAcquisition>(acquisition));
  return set;
}

/// Opens `path` for writing as the image will be written, without changing
/// what is there; a file that the check created is removed again.
bool canWrite(std::string const& path, std::ostream& err) {
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link counts as existing and is never
  // unlinked below.
  bool const existed = lstat(path.c_str(), &info) == 0;
  // Without O_TRUNC an existing file keeps its content; O_NONBLOCK stops a FIFO from blocking the
  // open, and opening a directory for writing fails with EISDIR, so folder paths are reported.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    err << "valdoran demo: cannot write " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  close(fd);
  if (!existed) unlink(path.c_str());
  return true;
}

}  // namespace

bool DemoCommand::canWriteOutput(std::ostream& err) const {
  // Short-circuits: the scan-converted path is tried only when the main path passed, so at most
  // one problem is reported.
  return canWrite(m_outputPath, err) && canWrite(scanConvertedPath(), err);
}

int DemoCommand::run(std::ostream& out, std::ostream& err) const {
  US::FrameAcquisition const acquisition = planeWaveAcquisition();
  if (acquisition.events().empty()) {
    err << "valdoran demo: the plane-wave acquisition could not be generated\n";
    return 1;
  }
  std::unique_ptr<SharedImageSet> channelData = channelDataSet(acquisition);
  ImageDescriptor const frame = channelData->get(0)->descriptor();
  out << "Channel data: " << frame.width() << " channels x " << frame.height() << " samples, one plane wave, "
      << scatterers().size() << " point scatterers\n";

  // 1024 samples over 40 mm sample the 5 MHz echoes at about 20 MHz, above
  // their Nyquist rate; the envelope is then decimated to 512 rows.
  Properties beamforming;
  beamforming.setParam("outputSize", Eigen::Vector2i(384, 1024));
  std::unique_ptr<SharedImageSet> beamformed = runAlgorithm("Beamforming", *channelData, beamforming, err);
  if (!beamformed) return 1;
  ImageDescriptor const rf = beamformed->get(0)->descriptor();
  out << "Beamformed: " << rf.width() << " lines x " << rf.height() << " samples\n";

  // The axial samples of the beamformed image are a sampling in time of the
  // echoes: one sample per round trip over the axial spacing.
  double const speedOfSound = acquisition.events().front().transmit.speedOfSound;  // mm/s
  // For example, 1024 samples over 40 mm give a spacing of 0.0390625 mm, and 1.54e6 / (2 ×
  // 0.0390625) / 1e6 ≈ 19.7 MHz.
  double const samplingFrequency = speedOfSound / (2.0 * rf.spacing().y()) / 1e6;     // MHz
  Properties envelope;
  envelope.setParam("samplingFrequency", samplingFrequency);
  envelope.setParam("demodulationFrequency", acquisition.events().front().transmit.pulseFrequency / 1e6);
  envelope.setParam("decimationFactor", 2);
  // The envelope stays linear so that largestMagnitude measures amplitude; the dB mapping is left
  // to the Log Compression stage.
  envelope.setParam("logCompression", false);
  std::unique_ptr<SharedImageSet> iq = runAlgorithm("Envelope Detection", *beamformed, envelope, err);
  if (!iq) return 1;
  double const peak = largestMagnitude(*iq->get(0));
  ImageDescriptor const e = iq->get(0)->descriptor();
  out << "Envelope: " << e.width() << " lines x " << e.height() << " samples (demodulated at "
      << envelope.paramOr("demodulationFrequency", 0.0) << " MHz of " << samplingFrequency << " MHz)\n";

  // 0 dB at the brightest echo.
  Properties compression;
  compression.setParam("dynamicRange", DynamicRange);
  // With the peak as reference the brightest echo sits at 0 dB, and values down to DynamicRange
  // (40 dB) below it are shown.
  compression.setParam("referenceAmplitude", peak);
  compression.setParam("normalizeEnvelope", true);
  std::unique_ptr<SharedImageSet> bmode = runAlgorithm("Log Compression", *iq, compression, err);
  if (!bmode) return 1;
  std::shared_ptr<SharedImage> image = bmode->get(0);
  ImageDescriptor const result = image->descriptor();
  out << "B-mode: " << result.width() << " x " << result.height() << " pixels, " << DynamicRange
      << " dB below the brightest echo\n";
  // The B-mode image is written before scan conversion, so a write failure skips the second stage
  // entirely.
  if (!writePng(*image, m_outputPath, err)) return 1;
  out << "Wrote " << m_outputPath << "\n";

  std::unique_ptr<SharedImageSet> converted =
      runAlgorithm("Scan-conversion for Ultrafast Imaging", *bmode, Properties(), err);
  if (!converted) return 1;
  std::shared_ptr<SharedImage> metric = converted->get(0);
  ImageDescriptor const m = metric->descriptor();
  out << "Scan-converted: " << m.width() << " x " << m.height() << " pixels of " << m.spacing().x() << " mm\n";
  std::string const path = scanConvertedPath();
  if (!writePng(*metric, path, err)) return 1;
  out << "Wrote " << path << "\n";
  return 0;
}

double DemoCommand::largestMagnitude(SharedImage const& image) {
  MemImage const* memory = image.mem();
  // An unreadable image yields 0, which then becomes the compression reference.
  if (!memory) return 0.0;
  ImageDescriptor const& d = memory->descriptor();
  double largest = 0.0;
  for (int z = 0; z < d.slices(); ++z)
    for (int y = 0; y < d.height(); ++y)
      for (int x = 0; x < d.width(); ++x) {
        double sum = 0.0;
        // The magnitude combines all channels: for example I = 3 and Q = 4 give sqrt(9 + 16) = 5.
        for (int c = 0; c < d.channels(); ++c) sum += std::pow(memory->valueAsDouble(x, y, z, c), 2.0);
        // Pixels whose sum is NaN or infinite are skipped rather than taken as the largest.
        if (std::isfinite(sum)) largest = std::max(largest, std::sqrt(sum));
      }
  return largest;
}

std::string DemoCommand::scanConvertedPath() const {
  std::string const suffix = ".png";
  bool const hasSuffix = m_outputPath.size() >= suffix.size() &&
                         m_outputPath.compare(m_outputPath.size() - suffix.size(), suffix.size(), suffix) == 0;
  std::string const stem = hasSuffix ? m_outputPath.substr(0, m_outputPath.size() - suffix.size()) : m_outputPath;
  return stem + "-scan-converted.png";
}

std::unique_ptr<SharedImageSet> DemoCommand::runAlgorithm(std::string const& name, SharedImageSet& input,
                                                          Properties const& settings, std::ostream& err) const {
  auto const* descriptor = FactoryRegistry::get().algorithmDescriptor(name, true);
  if (!descriptor) {
    err << "valdoran demo: no algorithm \"" << name << "\" is registered (did the ultrasound plugin load?)\n";
    return nullptr;
  }
  // A null result means the descriptor rejected this input list.
  std::unique_ptr<Algorithm> algorithm = descriptor->create(DataList{&input});
  if (!algorithm) {
    err << "valdoran demo: \"" << name << "\" does not accept its input\n";
    return nullptr;
  }
  algorithm->configure(&settings);
  algorithm->compute();
  OwningDataList output = algorithm->takeOutput();
  // Only the first output is kept; the rest of the list is destroyed with `output`.
  std::unique_ptr<Data> data = output.take(0);
  auto* set = dynamic_cast<SharedImageSet*>(data.get());
  // On any failure `data` still owns the output and deletes it on return.
  if (algorithm->status() != Algorithm::Success || !set || set->empty()) {
    err << "valdoran demo: \"" << name << "\" failed (status " << algorithm->status() << ")\n";
    return nullptr;
  }
  // Ownership moves from the Data pointer to the SharedImageSet pointer of the same object, so it
  // is deleted exactly once.
  data.release();
  return std::unique_ptr<SharedImageSet>(set);
}

bool DemoCommand::writePng(SharedImage& image, std::string const& path, std::ostream& err) const {
  MemImage const* memory = image.mem();
  if (!memory) {
    err << "valdoran demo: the image for " << path << " cannot be read\n";
    return false;
  }
  ImageDescriptor const& d = memory->descriptor();
  // Display images are written as they are; others scaled to their largest magnitude.
  double largest = d.pixelType() == PixelType::UChar ? 255.0 : 0.0;
  // Only slice 0 and the default channel are read, both for scaling and for the pixels.
  for (int y = 0; y < d.height(); ++y)
    for (int x = 0; x < d.width(); ++x)
      if (double const v = std::abs(memory->valueAsDouble(x, y, 0)); std::isfinite(v) && d.pixelType() != PixelType::UChar)
        largest = std::max(largest, v);

  QImage png(d.width(), d.height(), QImage::Format_Grayscale8);
  for (int y = 0; y < d.height(); ++y) {
    uchar* row = png.scanLine(y);
    for (int x = 0; x < d.width(); ++x) {
      double const v = std::abs(memory->valueAsDouble(x, y, 0));
      // Invalid samples (outside the imaged region or the frame) are black.
      row[x] = std::isfinite(v) && largest > 0.0 ? static_cast<uchar>(std::lround(255.0 * v / largest)) : 0;
    }
  }
  // QImage::save reports a failed write as false, and this becomes exit code 1 in run().
  if (!png.save(QString::fromStdString(path), "PNG")) {
    err << "valdoran demo: cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace Valdoran
