#pragma once

#include "host/image/PixelType.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Valdoran {
class MemImage;
}

namespace Valdoran::US {

class PulseLocationTable;

/// Adds pulse waveforms into a frame of channel data in memory (channels x
/// samples x events, one channel per pixel): the work of the simulated
/// stream's compute program, done by the CPU itself where OpenGL renders on
/// the CPU anyway (`GL::isSoftwareRenderer`). There the program's
/// invocations run through the rasteriser's shader emulation one (channel,
/// event) column at a time, a pulse sample per loop iteration, and the
/// frame has to be read back from its texture afterwards.
///
/// The samples are the program's: for every event k and channel c of the
/// frame that the pulses cover, and every pulse p in order whose location s
/// is not negative and lies within the frame, waveform samples 0 .. L-1 are
/// added to the column's samples s .. s+L-1, those past the frame's end left
/// out. Sets of pulses are added in the order given, as one dispatch after
/// the other. Each add into an integer frame is rounded half away from
/// zero and limited to the type's range, as the program stores it; float
/// frames simply add; half-float frames hold half values where pulses
/// reach (rounded toward zero when first reached and after every add, as
/// Mesa's software rasteriser stores a 16-bit float image). Frames of
/// 32-bit integers compute in float like the program. Samples that no pulse
/// reaches keep their exact value, as the program never writes them.
///
/// The work is shared out as blocks of 16 channels of one event over the
/// OpenMP default team. The samples of a block's columns that its pulses
/// reach (all, where its tables list as many pulses as it has samples:
/// finding them would cost more) are copied into a scratch (float, or
/// double for 32-bit integers, which it holds exactly), one column after
/// the other (and back when all are added), so that a pulse is added with
/// whole vector operations along its samples (`PulseSamples`; the lanes
/// past its end left as they are); the pulses of the block's channels are
/// interleaved, so that the adds into one column do not wait for each
/// other. The loops are compiled for each instruction set of the kernels'
/// CPU instances, with vectors of 8 floats (4 for the baseline's SSE
/// registers), and picked the same way (`CUDA::cpuIsa`).
class CpuPulseOverlay {
 public:
  /// Pulses of one kind as the compute program takes them: the waveform's
  /// L samples and the location table of P pulses per (event, channel) for
  /// C channels and E events, entry ((k x C) + c) x P + p. Entries beyond
  /// `entries` add nothing.
  struct Pulses {
    float const* waveform = nullptr;
    int length = 0;
    std::int32_t const* locations = nullptr;
    std::size_t entries = 0;
    int pulsesPerChannel = 0;
    int channels = 0;
    int events = 0;
  };

  /// Where the simulated stream adds its pulses into a frame.
  enum class Path { ComputeProgram, Cpu };

  /// The pulses of `table` with the float waveform `waveform`; no pulses
  /// for a waveform that does not hold floats.
  static Pulses pulsesOf(PulseLocationTable const& table, MemImage const& waveform);

  /// True for the pixel types whose frames it adds into: those that the
  /// compute program writes (8-, 16- and 32-bit integers, float and half
  /// float).
  static bool supports(PixelType type);

  /// Adds every set of `pulses` into `frame`, in order. False, with the
  /// frame unchanged, when there are pulses to add but the frame has
  /// another pixel type or more than one channel.
  static bool add(MemImage& frame, std::vector<Pulses> const& pulses);

  /// Where frames get their pulses in this process: on the CPU when there
  /// is no current OpenGL context or its renderer is a software one, else
  /// through the compute program; or the path a `PathScope` holds.
  static Path path();

  /// Holds `path()` at one path while it lives: for tests that build one
  /// scene on both paths. Not for use while frames are built on other
  /// threads.
  class PathScope {
   public:
    explicit PathScope(Path path);
    ~PathScope();
    PathScope(PathScope const&) = delete;
    PathScope& operator=(PathScope const&) = delete;

   private:
    int m_previous;
  };
};

}  // namespace Valdoran::US
