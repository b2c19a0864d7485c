#pragma once

#include <cmath>

/// Bounds of the acquisition model. Stored forms come from files that anyone
/// can write, and the work of generating a frame (events, apertures, the
/// end-time search over every line and sample) grows with these values: a
/// form beyond them is refused before any of that work starts. Each bound is
/// far beyond any probe or frame in use, so that real acquisitions never meet
/// it. Units are the model's: millimetres, seconds, hertz, millimetres per
/// second, radians.
namespace Valdoran::US::AcquisitionLimits {

/// Transducer elements. Linear and convex arrays have up to a few hundred.
constexpr int MaximumElements = 4096;
/// Pitch, [1 µm, 100 mm]: neighbouring elements a tenth of a millimetre to
/// a few millimetres apart in practice. Below the minimum, elements closer
/// together than the rounding of their distances to a frame point (and scan
/// lines closer than the boundary tolerance of a region) make the end-time
/// search measure every element and test rows one by one.
constexpr double MinimumPitch = 1e-3;
constexpr double MaximumPitch = 100.0;
/// Radius of curvature of a convex array, (0, 1000] mm; probes have 10 to 80 mm.
constexpr double MaximumRadius = 1000.0;
/// Arc of a convex array, (elements - 1) x pitch / radius: at most one turn
/// of its circle (ring arrays come near it, probes span 1 to 2 rad). An arc
/// wound further lays elements and scan lines over each other, as many on
/// one spot as it has turns, which the end-time search must then tell apart
/// one by one.
constexpr double MaximumArc = 2 * M_PI;

/// Events of one generated frame: focused beams, or sub-apertures times
/// events per sub-aperture.
constexpr int MaximumEvents = 4096;

/// Frame acquisitions of one acquisition sequence. Sequences interleave a
/// few imaging modes, each one frame acquisition; reading a stored one costs
/// the generation of every frame (tens of milliseconds each for a plane-wave
/// frame of a 128-element array), so a stored sequence with more is refused
/// before any is read.
constexpr int MaximumFrameAcquisitions = 64;

/// Events times transducer elements generated for one stored acquisition
/// sequence, summed over its frame acquisitions: 2^24, as much as one frame
/// at the bounds (4096 events on 4096 elements), 4 times 64 frames of 256
/// events on 256 elements. Every generated event holds its apertures and
/// element-to-channel mapping, and the end-time search follows 2 x elements
/// - 1 lines per event, so the memory and time of reading grow with this sum
/// (a sequence at the bound is read in a few seconds on 8 cores), while each
/// frame's stored form stays a few lines. Frame acquisitions stored event by
/// event are not counted: reading them grows with the file. A stored
/// sequence beyond it is refused before any frame is read, and none is made
/// that could be stored but not read back.
constexpr long long MaximumSequenceEventElements = 1LL << 24;

/// End depth and focal depth, (0, 1000] mm; virtual-source distance, [0, 1000] mm.
constexpr double MaximumDepth = 1000.0;
/// Pulse frequency, [10 kHz, 1 GHz].
constexpr double MinimumPulseFrequency = 1e4;
constexpr double MaximumPulseFrequency = 1e9;
/// Pulse length, (0, 100] cycles.
constexpr double MaximumPulseLength = 100.0;
/// Speed of sound, [100 m/s, 10 km/s] in mm/s: from below air to above steel.
constexpr double MinimumSpeedOfSound = 1e5;
constexpr double MaximumSpeedOfSound = 1e7;
/// Receive sampling frequency, [10 kHz, 10 GHz]; 0 stands for "none chosen"
/// (an editor that offers no choice leaves it to whoever receives).
constexpr double MinimumSamplingFrequency = 1e4;
constexpr double MaximumSamplingFrequency = 1e10;
/// Steering angles and angle ranges stay below a right angle either side
/// (|angle| < pi / 2, |range| < pi): beyond it no wave enters the medium and
/// the frame geometry degenerates.
constexpr double MaximumSteeringAngle = M_PI / 2;
constexpr double MaximumAngleRange = M_PI;

/// Samples per scan line of the generated metadata (3 x end depth /
/// wavelength): 2 at least, for a depth step, and at most 65536.
constexpr int MinimumSamplesPerLine = 2;
constexpr int MaximumSamplesPerLine = 65536;
/// Frame positions the ultrafast end-time search may test: events x scan
/// lines x samples per line, 2^28. Large real frames (256 elements, 100
/// events, 150 mm at 10 MHz) need half of it.
constexpr double MaximumEndTimeSearch = 268435456.0;

}  // namespace Valdoran::US::AcquisitionLimits
