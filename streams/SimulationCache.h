#pragma once

#include "host/core/Directory.h"
#include "host/core/Properties.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Valdoran {
class SharedImageSet;
}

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
///       <key>_parametrization.xml   the parametrization it was simulated for
/// The key is the decimal MurmurHash64A (seed 0xc70f6907) of the
/// parametrization's XML text. Folders of other plugin versions are deleted
/// at the next use, files 14 days after they were written.
///
/// The temporary directory is shared with other users, so the cache never
/// trusts what it finds there: every level of the path must be a directory
/// of the calling user and never a link (levels are created owner-only);
/// when one is not, the cache is not used at all (every lookup misses,
/// nothing is stored or deleted) and a warning says why. Deleting never
/// follows links. Files are written under a temporary name and renamed into
/// place, so a reader never sees half a file, and a truncated or crafted
/// file is a miss. Lookups and clean-ups never throw: the simulations run
/// inside Qt slots, and a cache that cannot be used only costs a simulation.
/// All messages go to the category "SimulatedChannelDataStream".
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
/// replacing a stored one of the same key.
void cacheSimusResult(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                      PointList const& scattererPositions, PointList const& scattererOffsets,
                      SharedImageSet const& imageSet);
/// The stored result of the parametrization (after pruning), or null. A
/// stored pair whose parametrization differs is deleted.
std::unique_ptr<SharedImageSet> loadSimusResult(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                                                PointList const& scattererPositions,
                                                PointList const& scattererOffsets);

/// With `all`, deletes the cache root with every version in it. Otherwise
/// prunes: deletes the folders in the root whose path does not contain this
/// version's text, and the files of the versioned folder last modified more
/// than 14 days ago.
void cleanupSimulationCache(bool all);

/// Age (seconds) after which a cached file is deleted.
constexpr std::int64_t SimulationCacheLifetime = 14 * 24 * 60 * 60;
/// Largest parametrization file read back.
constexpr std::size_t MaxParametrizationFileSize = std::size_t(16) << 20;

}  // namespace Valdoran::US
