#pragma once

#include "SimulationCache.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace Valdoran {
class Data;
class ImageDescriptor;
class PythonInterpreter;
class SharedImage;
class SharedImageSet;
}  // namespace Valdoran

namespace Valdoran::US {

class ChannelDataLayout;
class FrameAcquisition;
class Transducer;

/// The pieces of the SIMUS echo simulation of the simulated channel-data
/// stream: preparing the interpreter once, and simulating one frame
/// acquisition through the embedded script's `simulate` function, with the
/// simulation cache. The stream keeps the outcome of the preparation and
/// checks, before each simulation, that it runs on the thread that prepared
/// it and that SIMUS is available. Messages go to the category
/// "SimulatedChannelDataStream".

/// What the preparation found: the interpreter (borrowed from the Python
/// plugin, never freed here), the script, and whether SIMUS can run or why
/// not.
struct SimusPreparation {
  PythonInterpreter* interpreter = nullptr;
  std::string script;
  bool available = false;
  std::string error;
  /// The user interrupted Python (Ctrl-C) during the preparation.
  bool interrupted = false;
};

/// Loads the embedded script, finds the interpreter of the first loaded
/// Python plugin, imports valdoran, pymust and numpy, and runs the script,
/// which defines `simulate`. Logs nothing: the reason is kept in `error`
/// and reported by the simulations that cannot run. An interruption by the
/// user is kept as one, not as a module that cannot be imported.
SimusPreparation prepareSimusInterpreter();

/// The N x E image of transmit delays (s) of every element in every event,
/// -1 outside the event's transmit aperture; null without events. Throws
/// std::out_of_range for an aperture outside the transducer's elements.
std::unique_ptr<SharedImageSet> createDelaysImage(FrameAcquisition const& fa);
/// The 2 x E image of the first and last receive element of every event;
/// null without events.
std::unique_ptr<SharedImageSet> createReceiveApertureIndexImage(FrameAcquisition const& fa);
/// The 1 x E image of the receive start time (s) of every event: SIMUS
/// echoes read from there on, so that their sample n lies at the start time
/// + n / fs as in every record; null without events.
std::unique_ptr<SharedImageSet> createReceiveStartTimeImage(FrameAcquisition const& fa);

/// The last argument of `simulate`: the radius of curvature in metres with
/// six decimals, or "np.inf" for a linear array (or a radius that is not a
/// finite number).
std::string simusRadiusArgument(Transducer const& transducer);
/// The call of `simulate` with the values of the first event of `fa` and its
/// transducer, and the events' receive start times last. Numbers are written
/// the same in every numeric locale.
std::string simusExpression(FrameAcquisition const& fa);
/// The five named inputs of the call.
std::unordered_map<std::string, std::shared_ptr<Data>> simusInputs(FrameAcquisition const& fa,
                                                                   PointList const& scattererPositions,
                                                                   PointList const& scattererOffsets);

/// What the frames of a frame acquisition need of its SIMUS echoes: one
/// image channel, as wide as the frames' receive channels (the first
/// event's receive aperture), one slice per event, and a pixel type held in
/// memory, which the frames are built from. Only the sample count (the
/// height) may differ; the frames crop or pad it. Fresh results and cached
/// ones are held to it alike.
struct SimusEchoShape {
  int channels;
  int events;

  /// Why echoes of `echoes` do not fit; nothing when they do.
  std::optional<std::string> problem(ImageDescriptor const& echoes) const;
};
SimusEchoShape simusEchoShape(FrameAcquisition const& fa);

/// True for the interpreter's report of the user's interruption of Python
/// code (a KeyboardInterrupt); an error whose text only mentions one is not.
bool isPythonInterruption(std::exception const& error);

/// Where the echoes of one simulation came from, or why there are none.
enum class SimusOutcome : int {
  /// Read from the simulation cache.
  FromCache,
  /// Simulated and stored in the cache.
  Stored,
  /// Simulated, not stored: caching is off, or the cache could not be used.
  NotStored,
  /// No echoes; the reason is logged.
  Failed,
  /// No echoes: the user interrupted Python.
  Interrupted,
};

struct SimusEchoes {
  std::unique_ptr<SharedImage> image;
  SimusOutcome outcome = SimusOutcome::Failed;
};

/// The simulated echoes of `fa` (events in execution order): the cached
/// result when `useCache` is set and the cache holds one that fits
/// `simusEchoShape(fa)` (one that does not is deleted), otherwise a new
/// simulation through `interpreter`, stored in the cache when `useCache` is
/// set (without it the whole cache is deleted first). No image after any
/// failure, which is logged; a result that does not fit is a failure too.
/// `layout` only takes part in the cache key.
SimusEchoes simulateSimusEchoes(PythonInterpreter& interpreter, FrameAcquisition const& fa,
                                ChannelDataLayout const& layout, PointList const& scattererPositions,
                                PointList const& scattererOffsets, bool useCache);

}  // namespace Valdoran::US
