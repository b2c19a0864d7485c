#include "SimulationCache.h"

#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "plugin/ValdoranSonbrelPlugin.h"

#include "host/core/AtomicFile.h"
#include "host/core/File.h"
#include "host/core/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/PrivateDirectory.h"
#include "host/image/SharedImageSet.h"
#include "host/image/ValdoranFile.h"
#include "host/plugin/PluginManager.h"

#include <chrono>
#include <exception>

namespace Valdoran::US {
namespace {

constexpr char const* kSimulationCacheCategory = "SimulatedChannelDataStream";
constexpr std::uint64_t kKeySeed = 0xc70f6907;
constexpr char const* kNoKey = "Could not generate a cache file name for the simulation result";

/// The levels of the cache root below the temporary directory.
std::vector<std::string> rootLevels() { return {"Valdoran", "Sonbrel", "SimulatedChannnelDataStream_cache"}; }

void logDebug(std::string const& message) { VALDORAN_LOG(Log::Debug, kSimulationCacheCategory, message); }

void logUnusable(std::string const& reason) {
  VALDORAN_LOG(Log::Warning, kSimulationCacheCategory, "The simulation cache is not used: " << reason);
}

void logFailure(std::exception const& e) {
  VALDORAN_LOG(Log::Warning, kSimulationCacheCategory, "The simulation cache could not be used: " << e.what());
}

void removeTree(Filesystem::Path const& path) {
  std::string error;
  if (!Filesystem::Directory(path).removeRecursive(&error)) logDebug("Could not delete " + error);
}

std::int64_t cutOffSeconds() {
  auto const now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return (now - SimulationCacheLifetime * std::int64_t{1000000000}) / 1000000000;
}

void prune() {
  std::string const version = thisVersion();
  auto root = Filesystem::PrivateDirectory::open(Filesystem::tempDirectory(), rootLevels(), false);
  if (root.status == Filesystem::PrivateDirectory::Status::Refused) {
    logUnusable(root.reason);
    return;
  }
  if (root.status == Filesystem::PrivateDirectory::Status::Ready) {
    for (auto const& entry : Filesystem::Directory(root.path).scan("", Filesystem::Directory::ByName))
      if (Filesystem::Path(entry).isDirectory() && entry.find(version) == std::string::npos) removeTree(entry);
  }
  auto folder = streamCacheDirectoryThisVersion();
  if (!folder) return;
  std::int64_t const cutOff = cutOffSeconds();
  for (auto const& entry : folder->scan("", Filesystem::Directory::ByName)) {
    Filesystem::Path const path(entry);
    if (!path.isFile()) continue;
    auto const modified = path.lastModified();
    if (modified && *modified < cutOff) Filesystem::File(path).remove();
  }
}

void removeAll() {
  auto root = Filesystem::PrivateDirectory::open(Filesystem::tempDirectory(), rootLevels(), false);
  if (root.status == Filesystem::PrivateDirectory::Status::Refused) logUnusable(root.reason);
  if (root.status == Filesystem::PrivateDirectory::Status::Ready) removeTree(root.path);
}

struct EntryPaths {
  Filesystem::Path data;
  Filesystem::Path parametrization;
};

/// The two files of `key` in the versioned folder.
std::optional<EntryPaths> entryPaths(std::string const& key) {
  auto folder = streamCacheDirectoryThisVersion();
  if (!folder) return std::nullopt;
  Filesystem::Path const base = folder->path() / key;
  return EntryPaths{base + "_simus.vdn", base + "_parametrization.xml"};
}

std::unique_ptr<Properties> readParametrization(Filesystem::Path const& path) {
  auto text = Filesystem::File(path).readText(MaxParametrizationFileSize);
  return text ? Properties::fromXml(*text) : nullptr;
}

}  // namespace

std::uint64_t murmurHash64A(std::string_view bytes, std::uint64_t seed) {
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
  constexpr int r = 47;
  auto const* data = reinterpret_cast<unsigned char const*>(bytes.data());
  std::size_t const length = bytes.size();
  std::uint64_t h = seed ^ (length * m);
  std::size_t const blocks = length / 8;
  for (std::size_t i = 0; i < blocks; ++i) {
    std::uint64_t k = 0;
    for (int b = 7; b >= 0; --b) k = (k << 8) | data[i * 8 + static_cast<std::size_t>(b)];
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  std::size_t const tail = length & 7;
  if (tail != 0) {
    std::uint64_t k = 0;
    for (std::size_t b = tail; b-- > 0;) k = (k << 8) | data[blocks * 8 + b];
    h ^= k;
    h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

std::string thisVersion() {
  std::string version;
  if (auto const* manager = PluginManager::instance()) {
    for (auto const* record : manager->plugins()) {
      if (record->state != PluginManager::Initialized || !record->plugin) continue;
      if (!dynamic_cast<ValdoranSonbrelPlugin*>(record->plugin.get())) continue;
      version = record->plugin->version();
      break;
    }
  }
  return version.empty() ? "0.0.0" : version;
}

Filesystem::Directory streamCacheDirectory() {
  Filesystem::Path path = Filesystem::tempDirectory();
  for (auto const& level : rootLevels()) path = path / level;
  return Filesystem::Directory(path);
}

std::optional<Filesystem::Directory> streamCacheDirectoryThisVersion() {
  auto levels = rootLevels();
  levels.push_back(thisVersion());
  auto folder = Filesystem::PrivateDirectory::open(Filesystem::tempDirectory(), levels, true);
  if (folder.status != Filesystem::PrivateDirectory::Status::Ready) {
    logUnusable(folder.reason);
    return std::nullopt;
  }
  return Filesystem::Directory(folder.path);
}

Properties parametrization(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                           PointList const& scattererPositions, PointList const& scattererOffsets) {
  Properties p;
  fa.configuration(p.addSubProperties("sequence"));
  layout.configuration(p.addSubProperties("layout"));
  p.setParam("scattererPositions", scattererPositions);
  p.setParam("scattererOffsets", scattererOffsets);
  return p;
}

std::optional<std::string> serializeParametrization(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                                                    PointList const& scattererPositions,
                                                    PointList const& scattererOffsets) {
  std::string text = parametrization(fa, layout, scattererPositions, scattererOffsets).toXml();
  if (text.empty()) {
    logDebug("Could not serialize the parameters for caching the simulation result");
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> cacheFilenameBase(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                                             PointList const& scattererPositions, PointList const& scattererOffsets) {
  auto text = serializeParametrization(fa, layout, scattererPositions, scattererOffsets);
  if (!text) {
    logDebug(kNoKey);
    return std::nullopt;
  }
  return std::to_string(murmurHash64A(*text, kKeySeed));
}

void cacheSimusResult(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                      PointList const& scattererPositions, PointList const& scattererOffsets,
                      SharedImageSet const& imageSet) {
  cleanupSimulationCache(false);
  auto key = cacheFilenameBase(fa, layout, scattererPositions, scattererOffsets);
  if (!key) {
    logDebug(kNoKey);
    return;
  }
  auto paths = entryPaths(*key);
  if (!paths) return;
  Filesystem::AtomicFile xml(paths->parametrization);
  xml.write(parametrization(fa, layout, scattererPositions, scattererOffsets).toXml());
  xml.commit();
  ValdoranFile(paths->data).save(imageSet);
}

std::unique_ptr<SharedImageSet> loadSimusResult(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                                                PointList const& scattererPositions,
                                                PointList const& scattererOffsets) {
  try {
    cleanupSimulationCache(false);
    auto key = cacheFilenameBase(fa, layout, scattererPositions, scattererOffsets);
    if (!key) {
      logDebug(kNoKey);
      return nullptr;
    }
    auto paths = entryPaths(*key);
    if (!paths) return nullptr;
    if (!Filesystem::File(paths->data).exists() || !Filesystem::File(paths->parametrization).exists()) return nullptr;
    auto stored = readParametrization(paths->parametrization);
    if (!stored) {
      logDebug("Could not load the parametrization file for the simulation result");
      return nullptr;
    }
    if (parametrization(fa, layout, scattererPositions, scattererOffsets) != *stored) {
      logDebug("The cached simulation result does not match the current parameters");
      Filesystem::File(paths->data).remove();
      Filesystem::File(paths->parametrization).remove();
      return nullptr;
    }
    auto loaded = ValdoranFile(paths->data).load(-1);
    if (!loaded) return nullptr;
    auto set = loaded->extractFirstImage(0, 0);
    // Only sets of one image are stored; a set without one is no result.
    if (!set || set->empty()) return nullptr;
    return set;
  } catch (std::exception const& e) {
    logFailure(e);
    return nullptr;
  }
}

void cleanupSimulationCache(bool all) {
  try {
    if (all)
      removeAll();
    else
      prune();
  } catch (std::exception const& e) {
    logFailure(e);
  }
}

}  // namespace Valdoran::US
