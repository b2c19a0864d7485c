/*
 * Runs the SIMUS echo simulation in an embedded Python interpreter, with the on-disk cache in
 * front of it. prepareSimusInterpreter loads the bundled script, imports valdoran, pymust and
 * numpy and executes the script, recording why it failed. simulateSimusEchoes then consults the
 * cache, turns the frame acquisition's events into delay, aperture and start-time images plus
 * scatterer point clouds, and evaluates a simulate(...) call built from the first event and the
 * transducer. The returned echoes are checked against the shape the acquisition needs before they
 * are stored and returned.
 */
#include "SimusEchoSimulation.h"

#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "python/PythonExit.h"
#include "python/PythonInterpreter.h"
#include "python/PythonPlugin.h"

#include "host/algorithm/PointCloud.h"
#include "host/core/Log.h"
#include "host/core/ResourceSystem.h"
#include "host/image/SharedImageSet.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string_view>

namespace Valdoran::US {
namespace {

constexpr char const* kSimusEchoSimulationCategory = "SimulatedChannelDataStream";
constexpr char const* kWrongCount = "Python interpreter did not return the expected number of results";

// Moves the image into a new shared image that becomes the only member of a new set.
template <typename T>
std::unique_ptr<SharedImageSet> setOf(TypedImage<T>&& image) {
  auto set = std::make_unique<SharedImageSet>();
  set->add(std::make_shared<SharedImage>(std::move(image)));
  return set;
}

/// The first image of the evaluation's result when it is one image set of
/// one image; null (after the message) otherwise.
std::shared_ptr<SharedImageSet> acceptedResult(std::vector<std::shared_ptr<Data>> const& result) {
  // A list of other than one entry, a null entry, or a set of other than one image all get the
  // same count message.
  if (result.size() != 1 || !result.front()) {
    VALDORAN_LOG(Log::Error, kSimusEchoSimulationCategory, kWrongCount);
    return nullptr;
  }
  if (result.front()->kind() != Data::ImageSetKind2) {
    VALDORAN_LOG(Log::Error, kSimusEchoSimulationCategory, "Python interpreter did not return the results");
    return nullptr;
  }
  // Data that reports the image-set kind but is not a SharedImageSet gives null without a message.
  auto set = std::dynamic_pointer_cast<SharedImageSet>(result.front());
  if (!set) return nullptr;
  if (set->size() != 1) {
    VALDORAN_LOG(Log::Error, kSimusEchoSimulationCategory, kWrongCount);
    return nullptr;
  }
  return set;
}

/// Keeps why the preparation step `what` ("import pymust", "execute the
/// script") threw `e`: `reason`, or the user's interruption.
void keepFailure(SimusPreparation& p, std::exception const& e, std::string const& what, std::string reason) {
  // An interruption replaces the given reason, so the error names the interrupted step instead of
  // the Python error.
  p.interrupted = isPythonInterruption(e);
  p.error = p.interrupted ? fmt::format("Python interpreter was interrupted (KeyboardInterrupt) trying to {}", what)
                          : std::move(reason);
}

/// The echoes when they fit `shape`; none after the message otherwise.
std::unique_ptr<SharedImage> fittingEchoes(SharedImageSet const& echoes, SimusEchoShape const& shape) {
  // Only image 0 is checked, and a clone of it is returned, leaving the set itself for storing.
  if (auto problem = shape.problem(echoes.get(0)->descriptor())) {
    VALDORAN_LOG(Log::Error, kSimusEchoSimulationCategory, "SIMUS returned " << *problem);
    return nullptr;
  }
  return echoes.get(0)->clone(SharedImage::Default);
}

}  // namespace

SimusPreparation prepareSimusInterpreter() {
  SimusPreparation p;
  // Each failure returns at once with `available` still false, `error` holding the reason.
  auto script = Resource::query("ValdoranSonbrelPlugin", "python/SimusForSimulatedChannelDataStream.py");
  if (!script) {
    p.error = "Could not load the SIMUS python script";
    return p;
  }
  p.script = script->toString();
  p.interpreter = PythonPlugin::runningInterpreter();
  if (!p.interpreter) {
    p.error = "Python Interpreter was not found. Please specify one in the Application Settings.";
    return p;
  }
  // Imported one at a time so the message names the first module that fails; later ones are not
  // tried.
  for (char const* module : {"valdoran", "pymust", "numpy"}) {
    try {
      p.interpreter->execute(std::string("import ") + module);
    } catch (std::exception const& e) {
      keepFailure(p, e, std::string("import ") + module,
                  fmt::format("Python interpreter could not import {}. Make sure that the package is installed for "
                              "the selected interpreter. Python error: {}",
                              module, e.what()));
      return p;
    }
  }
  try {
    // The script runs only after every import succeeded, and `available` becomes true only when it
    // completes.
    p.interpreter->execute(p.script);
    p.available = true;
  } catch (std::exception const& e) {
    keepFailure(p, e, "execute the script", fmt::format("Python interpreter could not execute the script: {}", e.what()));
  }
  return p;
}

// One row per event and one column per transducer element: columns inside the transmit aperture
// hold the delay indexed from apertureFirst, others -1. E.g. 4 elements and an aperture of 1 to 2
// give the row -1, d0, d1, -1. An empty acquisition gives null.
std::unique_ptr<SharedImageSet> createDelaysImage(FrameAcquisition const& fa) {
  auto const& events = fa.events();
  if (events.empty()) return nullptr;
  int const elements = fa.transducer().numElements();
  int const rows = static_cast<int>(events.size());
  TypedImage<double> image(ImageDescriptor(PixelType::Double, Eigen::Vector3i(elements, rows, 1), 1));
  for (int y = 0; y < rows; ++y) {
    auto const& transmit = events[static_cast<std::size_t>(y)].transmit;
    // Throws for an aperture outside the elements, so that no row is
    // written beyond its end.
    auto const delays = transmit.calculateDelays(fa.transducer());
    for (int x = 0; x < elements; ++x) {
      bool const inside = x >= transmit.apertureFirst && x <= transmit.apertureLast;
      image.setValue(x, y, 0, 0, inside ? delays[static_cast<std::size_t>(x - transmit.apertureFirst)] : -1.0);
    }
  }
  return setOf(std::move(image));
}

std::unique_ptr<SharedImageSet> createReceiveApertureIndexImage(FrameAcquisition const& fa) {
  auto const& events = fa.events();
  if (events.empty()) return nullptr;
  int const rows = static_cast<int>(events.size());
  // Two columns per event: the receive aperture's first and last element indices.
  TypedImage<int> image(ImageDescriptor(PixelType::Int, Eigen::Vector3i(2, rows, 1), 1));
  for (int y = 0; y < rows; ++y) {
    auto const& receive = events[static_cast<std::size_t>(y)].receive;
    image.setValue(0, y, 0, 0, receive.apertureFirst);
    image.setValue(1, y, 0, 0, receive.apertureLast);
  }
  return setOf(std::move(image));
}

std::unique_ptr<SharedImageSet> createReceiveStartTimeImage(FrameAcquisition const& fa) {
  auto const& events = fa.events();
  if (events.empty()) return nullptr;
  int const rows = static_cast<int>(events.size());
  // One column holding each event's receive start time, in event order.
  TypedImage<double> image(ImageDescriptor(PixelType::Double, Eigen::Vector3i(1, rows, 1), 1));
  for (int y = 0; y < rows; ++y) image.setValue(0, y, 0, 0, events[static_cast<std::size_t>(y)].receive.startTime);
  return setOf(std::move(image));
}

// The radius is divided by 1000 into `metres`, e.g. 60 becomes "0.060000"; an absent or non-finite
// radius is passed as the Python text np.inf.
std::string simusRadiusArgument(Transducer const& transducer) {
  auto const radius = transducer.radiusCurvature();
  if (!radius) return "np.inf";
  double const metres = *radius / 1000.0;
  if (!std::isfinite(metres)) return "np.inf";
  // fmt, unlike printf's "%f", ignores the numeric locale.
  return fmt::format("{:.6f}", metres);
}

// Only event 0 supplies speed of sound, sampling frequency and pulse parameters; other events'
// values do not enter the call. at(0) throws on an empty acquisition, which simulateSimusEchoes
// excludes first. The names in the call are the keys that simusInputs fills.
std::string simusExpression(FrameAcquisition const& fa) {
  auto const& event = fa.events().at(0);
  auto const& transducer = fa.transducer();
  return fmt::format(
      "simulate(delays_image, receive_aperture_indices, scatterers, scatterer_offsets, {}, {}, {}, {}, {}, {}, {}, "
      "receive_start_times)",
      event.transmit.speedOfSound, event.receive.samplingFrequency, event.transmit.pulseLength,
      event.transmit.pulseFrequency, transducer.numElements(), transducer.pitch(), simusRadiusArgument(transducer));
}

std::unordered_map<std::string, std::shared_ptr<Data>> simusInputs(FrameAcquisition const& fa,
                                                                   PointList const& scattererPositions,
                                                                   PointList const& scattererOffsets) {
  std::shared_ptr<SharedImageSet> delays = createDelaysImage(fa);
  std::shared_ptr<SharedImageSet> apertures = createReceiveApertureIndexImage(fa);
  auto scatterers = std::make_shared<PointCloud>(scattererPositions, 0, 0, "");
  // Every scatterer gets weight 1.0; no weights are set on the offsets cloud.
  scatterers->setWeights(std::vector<double>(scattererPositions.size(), 1.0));
  std::unordered_map<std::string, std::shared_ptr<Data>> inputs;
  inputs["delays_image"] = delays;
  inputs["receive_aperture_indices"] = apertures;
  inputs["scatterers"] = scatterers;
  inputs["scatterer_offsets"] = std::make_shared<PointCloud>(scattererOffsets, 0, 0, "");
  inputs["receive_start_times"] = std::shared_ptr<SharedImageSet>(createReceiveStartTimeImage(fa));
  return inputs;
}

// Accepts echoes whose width is the receive channel count, whose slices are the events, with one
// value per sample of an in-memory pixel type; the message pluralises counts, e.g. "1 event" but
// "3 events".
std::optional<std::string> SimusEchoShape::problem(ImageDescriptor const& echoes) const {
  if (echoes.width() == channels && echoes.slices() == events && echoes.channels() == 1 &&
      Utils::isMemoryPixelType(echoes.pixelType()))
    return std::nullopt;
  auto count = [](int n, char const* what) { return fmt::format("{} {}{}", n, what, n == 1 ? "" : "s"); };
  return fmt::format("echoes of {}, {} and {} per sample of {} where the frame acquisition needs {}, {} and 1 value "
                     "per sample of a type held in memory",
                     count(echoes.width(), "receive channel"), count(echoes.slices(), "event"),
                     count(echoes.channels(), "value"), Utils::pixelTypeName(echoes.pixelType()),
                     count(channels, "receive channel"), count(events, "event"));
}

// Channels come from the first event's inclusive receive aperture, e.g. 0 to 63 gives 64; an
// inverted aperture clamps to 0.
SimusEchoShape simusEchoShape(FrameAcquisition const& fa) {
  auto const& events = fa.events();
  if (events.empty()) return {0, 0};
  auto const& receive = events.front().receive;
  return {std::max(0, receive.apertureLast - receive.apertureFirst + 1), static_cast<int>(events.size())};
}

bool isPythonInterruption(std::exception const& error) {
  // Only a PythonExit whose cause is Interrupt counts; other exits and other exceptions do not.
  auto const* exit = dynamic_cast<PythonExit const*>(&error);
  return exit && exit->cause() == PythonExit::Interrupt;
}

SimusEchoes simulateSimusEchoes(PythonInterpreter& interpreter, FrameAcquisition const& fa,
                                ChannelDataLayout const& layout, PointList const& scattererPositions,
                                PointList const& scattererOffsets, bool useCache) {
  // An empty acquisition returns an empty result without touching the cache or the interpreter.
  if (fa.events().empty()) {
    VALDORAN_LOG(Log::Debug, kSimusEchoSimulationCategory, "FrameAcquisition is empty, skipping simulation of echos");
    return {};
  }
  SimusEchoShape const shape = simusEchoShape(fa);
  if (useCache) {
    // The check makes a cached result whose shape no longer fits a miss, which also deletes it; a
    // hit returns a clone of image 0.
    auto cached = loadSimusResult(fa, layout, scattererPositions, scattererOffsets,
                                  [&](SharedImage const& echoes) { return shape.problem(echoes.descriptor()); });
    if (cached) return {cached->get(0)->clone(SharedImage::Default), SimusOutcome::FromCache};
  } else {
    // Simulating without the cache wipes the whole cache root, every version included.
    cleanupSimulationCache(true);
  }

  try {
    auto inputs = simusInputs(fa, scattererPositions, scattererOffsets);
    auto const expression = simusExpression(fa);
    // A result of the wrong count or shape logs and returns an empty result without caching.
    auto echoes = acceptedResult(interpreter.evaluate(expression, inputs));
    if (!echoes) return {};
    auto image = fittingEchoes(*echoes, shape);
    if (!image) return {};
    // Storing happens only with the cache in use; a failed store still returns the image, marked
    // NotStored.
    bool const stored = useCache && cacheSimusResult(fa, layout, scattererPositions, scattererOffsets, *echoes);
    return {std::move(image), stored ? SimusOutcome::Stored : SimusOutcome::NotStored};
  } catch (std::exception const& e) {
    // An interruption gets its own outcome and a warning; any other exception logs an error and
    // returns the empty result.
    if (isPythonInterruption(e)) {
      VALDORAN_LOG(Log::Warning, kSimusEchoSimulationCategory, "The SIMUS simulation was interrupted (KeyboardInterrupt)");
      return {nullptr, SimusOutcome::Interrupted};
    }
    VALDORAN_LOG(Log::Error, kSimusEchoSimulationCategory, "Python interpreter could not execute the script: " << e.what());
    return {};
  }
}

}  // namespace Valdoran::US
