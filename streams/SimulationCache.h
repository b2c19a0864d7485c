#pragma once

#include "host/core/Directory.h"
#include "host/core/Properties.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Valdoran {
class SharedImage;
class SharedImageSet;
}  // namespace Valdoran

namespace Valdoran::US {

class ChannelDataLayout;
class FrameAcquisition;

/// The on-disk cache of SIMUS simulations: one result per parametrization
/// (the frame acquisition as simulated, the channel-data layout and the
/// phantom's scatterer positions and per-event offsets), so that simulating
/// the same scene again, in this run or a later one, reads a file instead.
///
/// Layout below the system's temporary directory:
///   Valdoran/Sonbrel/SimulatedChannnelDataStream_cache/   the cache root
///     <version of the ultrasound plugin>/                 the versioned folder
///       <key>_simus.vdn             the result (native image file)
///       <key>_parametrization.xml   the parametrization it was simulated for,
///                                   and the result file's checksum
/// The key is the decimal MurmurHash64A (seed 0xc70f6907) of the
/// parametrization's XML text. Storing a result prunes the cache first:
/// folders in the root whose own name is not this version go, and files of
/// the versioned folder 14 days after they were written. Lookups do not
/// prune, so that they cost the same however full the folder is.
///
/// The checksum is the decimal MurmurHash64A of the whole result file,
/// kept as the parameter "simusChecksum" of the parametrization file; the
/// key is still the hash of the parametrization alone. Keeping it there
/// leaves the pair of files, their names and the folders as they always
/// were, a layout that other versions of the plugin and other processes
/// sharing the folder rely on. A result whose bytes do not match it (or a
/// pair without one) is a miss, and the pair is removed.
///
/// The temporary directory is shared with other users, so the cache never
/// trusts what it finds there: every level of the path must be a directory
/// of the calling user and never a link (levels are created owner-only);
/// when one is not, the cache is not used at all (every lookup misses,
/// nothing is stored or deleted) and a warning says why. Once checked, the
/// folders are held open and every read, write, rename and removal works
/// relative to them, never through their paths again: a folder swapped for
/// a link afterwards cannot lead the cache elsewhere. Deleting never follows
/// links. Files are written under a temporary name and renamed into place,
/// so a reader never sees half a file, and a truncated or crafted file is a
/// miss. Nothing here throws: the simulations run inside Qt slots, and a
/// cache that cannot be used only costs a simulation. All messages go to
/// the category "SimulatedChannelDataStream".
///
/// Only the thread that simulates uses the cache; processes sharing it are
/// not coordinated beyond the atomic renames.

using PointList = std::vector<Eigen::Vector3d>;

/// MurmurHash64A (the 64-bit MurmurHash2) of `bytes`, blocks read
/// little-endian.
std::uint64_t murmurHash64A(std::string_view bytes, std::uint64_t seed);

/// The version of the loaded ultrasound plugin: the version text of the
/// first initialised `ValdoranSonbrelPlugin` of the plugin manager, "0.0.0"
/// when there is none or its version is empty.
std::string thisVersion();

/// The cache root (not created).
Filesystem::Directory streamCacheDirectory();
/// The versioned folder, created with its missing parents (each owner-only);
/// nothing, after a warning, when a level of the path is not a private
/// directory of the calling user.
std::optional<Filesystem::Directory> streamCacheDirectoryThisVersion();

/// The parametrization: sub-blocks "sequence" (the frame acquisition) and
/// "layout", parameters "scattererPositions" and "scattererOffsets".
Properties parametrization(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                           PointList const& scattererPositions, PointList const& scattererOffsets);
/// Its text, which the key hashes; written without regard to the numeric
/// locale, so that the key is the same in every locale.
std::optional<std::string> serializeParametrization(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                                                    PointList const& scattererPositions,
                                                    PointList const& scattererOffsets);
/// The cache key: 1 to 20 decimal digits.
std::optional<std::string> cacheFilenameBase(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                                             PointList const& scattererPositions, PointList const& scattererOffsets);

/// Stores `imageSet` as the result of the parametrization (after pruning),
/// replacing a stored one of the same key. False, after a warning, when it
/// could not be stored.
bool cacheSimusResult(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                      PointList const& scattererPositions, PointList const& scattererOffsets,
                      SharedImageSet const& imageSet);

/// Why a stored result cannot serve its parametrization; nothing when it can.
using SimusResultCheck = std::function<std::optional<std::string>(SharedImage const&)>;

/// The stored result of the parametrization, or null. A stored pair whose
/// parametrization differs, whose result does not match its checksum or
/// cannot be read, or whose result `check` refuses, is deleted.
std::unique_ptr<SharedImageSet> loadSimusResult(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                                                PointList const& scattererPositions,
                                                PointList const& scattererOffsets,
                                                SimusResultCheck const& check = {});

/// With `all`, deletes the cache root with every version in it. Otherwise
/// prunes: deletes the folders in the root whose name is not this version's
/// text, and the files of the versioned folder last modified more than 14
/// days ago.
void cleanupSimulationCache(bool all);

/// Age (seconds) after which a cached file is deleted.
constexpr std::int64_t SimulationCacheLifetime = 14 * 24 * 60 * 60;
/// Largest parametrization file read back.
constexpr std::size_t MaxParametrizationFileSize = std::size_t(16) << 20;
/// Largest result file read back: one image of the largest size in floats.
constexpr std::size_t MaxSimusResultFileSize = std::size_t(1) << 30;

}  // namespace Valdoran::US
