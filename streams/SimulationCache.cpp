/*
 * Keeps SIMUS results on disk, keyed by a hash of their parametrization's XML, below a private
 * folder tree in the temporary directory. The entry points that touch the disk open the checked
 * root and the versioned folder through openFolders, or through removeAll for a full wipe, and
 * then work only through those open handles. Storing prunes first, encodes the image set, and
 * writes the parametrization with the result's checksum and then the result, each by atomic
 * replace. Loading compares the stored parametrization and checksum with fresh ones and removes
 * pairs that fail. The store, load and cleanup functions catch std::exception and report through
 * logs and their return values.
 */
#include "SimulationCache.h"

#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "plugin/ValdoranSonbrelPlugin.h"

#include "host/core/AtomicFile.h"
#include "host/core/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/OpenDirectory.h"
#include "host/core/PrivateDirectory.h"
#include "host/core/String.h"
#include "host/image/SharedImageSet.h"
#include "host/image/ValdoranFile.h"
#include "host/plugin/PluginManager.h"

#include <chrono>
#include <exception>

namespace Valdoran::US {
namespace {

using Filesystem::OpenDirectory;
using Filesystem::PrivateDirectory;

constexpr char const* kSimulationCacheCategory = "SimulatedChannelDataStream";
// One seed serves both the key hash and the result checksum.
constexpr std::uint64_t kKeySeed = 0xc70f6907;
constexpr char const* kNoKey = "Could not generate a cache file name for the simulation result";
/// The parameter of the parametrization file that holds the result's checksum.
constexpr char const* kChecksumKey = "simusChecksum";

/// The levels of the cache root below the temporary directory.
std::vector<std::string> rootLevels() { return {"Valdoran", "Sonbrel", "SimulatedChannnelDataStream_cache"}; }

// Both files of one entry share the key as prefix, so a key names a pair: key 123 gives
// 123_simus.vdn and 123_parametrization.xml.
std::string dataName(std::string const& key) { return key + "_simus.vdn"; }
std::string parametrizationName(std::string const& key) { return key + "_parametrization.xml"; }

void logDebug(std::string const& message) { VALDORAN_LOG(Log::Debug, kSimulationCacheCategory, message); }

void logUnusable(std::string const& reason) {
  VALDORAN_LOG(Log::Warning, kSimulationCacheCategory, "The simulation cache is not used: " << reason);
}

void logFailure(std::exception const& e) {
  VALDORAN_LOG(Log::Warning, kSimulationCacheCategory, "The simulation cache could not be used: " << e.what());
}

void logNotStored(std::string const& reason) {
  VALDORAN_LOG(Log::Warning, kSimulationCacheCategory,
               "The simulation result could not be stored in the simulation cache: " << reason);
}

// The checksum is the decimal text of the 64-bit hash, the same form as the key, and
// loadSimusResult compares it as a string.
std::string checksumOf(std::string_view bytes) { return std::to_string(murmurHash64A(bytes, kKeySeed)); }

// Works in nanoseconds and divides once at the end, giving whole seconds since the epoch; e.g. now
// at 2,000,000 s gives 2,000,000 − 1,209,600 = 790,400 s.
std::int64_t cutOffSeconds() {
  auto const now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return (now - SimulationCacheLifetime * std::int64_t{1000000000}) / 1000000000;
}

/// The cache root, checked and held open; nothing (after a warning when it
/// is refused) when it cannot be used or, without `create`, is missing.
std::optional<OpenDirectory> openRoot(bool create) {
  auto root = PrivateDirectory::open(Filesystem::tempDirectory(), rootLevels(), create);
  // Only a refusal warns; any other status than Ready, such as a root that is missing while
  // `create` is false, is a quiet nothing.
  if (root.status == PrivateDirectory::Status::Refused) logUnusable(root.reason);
  if (root.status != PrivateDirectory::Status::Ready) return std::nullopt;
  return std::move(root.directory);
}

/// The cache root and this version's folder below it, created when missing.
struct CacheFolders {
  OpenDirectory root;
  OpenDirectory versioned;
  std::string version;
};

// Creates the root and then the folder named by thisVersion() inside it, opened relative to the
// root handle rather than by path; the root handle is kept because pruning other versions lists
// and deletes through it.
std::optional<CacheFolders> openFolders() {
  auto root = openRoot(true);
  if (!root) return std::nullopt;
  std::string version = thisVersion();
  auto versioned = PrivateDirectory::open(*root, version, true);
  if (versioned.status != PrivateDirectory::Status::Ready) {
    logUnusable(versioned.reason);
    return std::nullopt;
  }
  return CacheFolders{std::move(*root), std::move(*versioned.directory), std::move(version)};
}

/// Deletes the folders of other plugin versions: every folder in the root
/// whose own name is not `version`.
void pruneOtherVersions(OpenDirectory const& root, std::string const& version) {
  // An unlistable root skips pruning; entries that are not directories, and this version's own
  // folder, are left in place.
  auto names = root.entryNames();
  if (!names) return;
  for (auto const& name : *names) {
    if (name == version || root.status(name).kind != OpenDirectory::Kind::Directory) continue;
    // Any name can be found there: shown on one line, its controls escaped.
    logDebug("Deleting the simulation cache of version " + String::printableLine(name));
    std::string error;
    if (!root.removeTree(name, &error)) logDebug("Could not delete " + String::printableLine(error));
  }
}

/// Deletes the files of the versioned folder written before the cut-off.
void pruneOldFiles(OpenDirectory const& versioned) {
  auto names = versioned.entryNames();
  if (!names) return;
  // The cut-off is computed once, so every file of one pass is judged against the same instant;
  // subfolders are not touched, and a failed removal is not checked.
  std::int64_t const cutOff = cutOffSeconds();
  for (auto const& name : *names) {
    auto const status = versioned.status(name);
    if (status.kind == OpenDirectory::Kind::File && status.modified < cutOff) versioned.removeFile(name);
  }
}

void prune(CacheFolders const& folders) {
  pruneOtherVersions(folders.root, folders.version);
  pruneOldFiles(folders.versioned);
}

void removeAll() {
  // Opens without creating anything, so a cache that never existed stays absent, and a refused
  // level warns and stops the wipe.
  auto parent = PrivateDirectory::open(Filesystem::tempDirectory(), {"Valdoran", "Sonbrel"}, false);
  if (parent.status == PrivateDirectory::Status::Refused) logUnusable(parent.reason);
  if (parent.status != PrivateDirectory::Status::Ready) return;
  // The root itself is checked too: only this user's own folder goes.
  std::string const rootName = rootLevels().back();
  auto root = PrivateDirectory::open(*parent.directory, rootName, false);
  if (root.status == PrivateDirectory::Status::Refused) logUnusable(root.reason);
  if (root.status != PrivateDirectory::Status::Ready) return;
  std::string error;
  // The tree goes by name through the parent handle that was just checked, not through a path.
  if (!parent.directory->removeTree(rootName, &error)) logDebug("Could not delete " + error);
}

// Removes both names whether or not each exists; the results of the removals are not checked.
void removePair(OpenDirectory const& folder, std::string const& key) {
  folder.removeFile(dataName(key));
  folder.removeFile(parametrizationName(key));
}

// Success is decided by commit alone; its error text is copied out only when it fails.
bool writeFile(OpenDirectory const& folder, std::string const& name, std::string_view bytes, std::string& error) {
  Filesystem::AtomicFile file(folder, name);
  file.write(bytes);
  if (file.commit()) return true;
  error = file.error();
  return false;
}

/// The result stored as `bytes`; null, with the reason in `problem`, when it
/// cannot serve.
std::unique_ptr<SharedImageSet> readResult(std::string const& bytes, SimusResultCheck const& check,
                                           std::string& problem) {
  std::string error;
  auto loaded = ValdoranFile::decode(bytes, &error);
  std::unique_ptr<SharedImageSet> set = loaded ? loaded->extractFirstImage(0, 0) : nullptr;
  if (!set) {
    // The problem reads "cannot be read", followed by the decoder's text only when it gave one.
    problem = "cannot be read" + (error.empty() ? std::string() : ": " + error);
    return nullptr;
  }
  // Only sets of one image are stored.
  if (set->size() != 1) {
    problem = "holds " + std::to_string(set->size()) + " images, not one";
    return nullptr;
  }
  // The caller's check sees only image 0 and its refusal text becomes the problem; an empty check
  // accepts any one-image set.
  if (check) {
    if (auto refused = check(*set->get(0))) {
      problem = "does not fit: " + *refused;
      return nullptr;
    }
  }
  return set;
}

}  // namespace

// Reads 8-byte blocks assembled little-endian, byte 7 shifted in first and ending highest, so the
// hash does not depend on host byte order. Example: 11 bytes give 1 block and a tail of 3, whose
// bytes 8 to 10 are folded with byte 10 highest and mixed without the per-block multiply and
// shift.
std::uint64_t murmurHash64A(std::string_view bytes, std::uint64_t seed) {
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
  constexpr int r = 47;
  auto const* data = reinterpret_cast<unsigned char const*>(bytes.data());
  std::size_t const length = bytes.size();
  // The length enters the initial state, so "abc" and "abc" plus a zero byte hash differently
  // although their tails fold to the same value; empty input yields only the mixed seed.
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

// Takes the first record that is initialised, has a plugin object and is a ValdoranSonbrelPlugin;
// without one, or with an empty version text, every such run shares the "0.0.0" folder.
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

// Only joins the path levels: nothing is checked, opened or created here.
Filesystem::Directory streamCacheDirectory() {
  Filesystem::Path path = Filesystem::tempDirectory();
  for (auto const& level : rootLevels()) path = path / level;
  return Filesystem::Directory(path);
}

std::optional<Filesystem::Directory> streamCacheDirectoryThisVersion() {
  // Goes through openFolders, so the levels are created and checked; the open handles are dropped
  // on return and only the path is handed out.
  auto folders = openFolders();
  if (!folders) return std::nullopt;
  return Filesystem::Directory(folders->versioned.path());
}

// This one function builds the text hashed for the key, the content stored and the one compared on
// load, so all three agree for equal inputs.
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
  // An empty XML text counts as a failure, so a key is only ever computed from non-empty text.
  auto text = serializeParametrization(fa, layout, scattererPositions, scattererOffsets);
  if (!text) {
    logDebug(kNoKey);
    return std::nullopt;
  }
  // Decimal text of an unsigned 64-bit value, hence 1 to 20 digits, usable as a file-name stem.
  return std::to_string(murmurHash64A(*text, kKeySeed));
}

bool cacheSimusResult(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                      PointList const& scattererPositions, PointList const& scattererOffsets,
                      SharedImageSet const& imageSet) {
  try {
    // Pruning runs before the key and encoding, so it happens even when this result then cannot be
    // stored.
    auto folders = openFolders();
    if (!folders) return false;
    prune(*folders);
    auto key = cacheFilenameBase(fa, layout, scattererPositions, scattererOffsets);
    if (!key) {
      logDebug(kNoKey);
      return false;
    }
    std::string error;
    auto bytes = ValdoranFile::encode(imageSet, &error);
    if (!bytes) {
      logNotStored(error);
      return false;
    }
    // The checksum is an extra parameter of the stored file only; the key still hashes the
    // parametrization without it, and loading strips it before comparing.
    Properties stored = parametrization(fa, layout, scattererPositions, scattererOffsets);
    stored.setParam(kChecksumKey, checksumOf(*bytes));
    OpenDirectory const& folder = folders->versioned;
    // The parametrization is written first and the result second, each by atomic replace.
    if (!writeFile(folder, parametrizationName(*key), stored.toXml(), error)) {
      logNotStored(error);
      return false;
    }
    if (!writeFile(folder, dataName(*key), *bytes, error)) {
      // No parametrization without its result.
      folder.removeFile(parametrizationName(*key));
      logNotStored(error);
      return false;
    }
    return true;
  } catch (std::exception const& e) {
    logFailure(e);
    return false;
  }
}

std::unique_ptr<SharedImageSet> loadSimusResult(FrameAcquisition const& fa, ChannelDataLayout const& layout,
                                                PointList const& scattererPositions,
                                                PointList const& scattererOffsets, SimusResultCheck const& check) {
  try {
    // Lookups also create missing folders but never prune.
    auto folders = openFolders();
    if (!folders) return nullptr;
    auto key = cacheFilenameBase(fa, layout, scattererPositions, scattererOffsets);
    if (!key) {
      logDebug(kNoKey);
      return nullptr;
    }
    OpenDirectory const& folder = folders->versioned;
    // A pair that was never stored, or only half stored, is a quiet miss: nothing is logged or
    // removed.
    if (folder.status(dataName(*key)).kind == OpenDirectory::Kind::Missing ||
        folder.status(parametrizationName(*key)).kind == OpenDirectory::Kind::Missing)
      return nullptr;
    // What readFile refuses under the size cap gives no text; for the parametrization that is a
    // logged miss without deletion.
    auto text = folder.readFile(parametrizationName(*key), MaxParametrizationFileSize);
    std::unique_ptr<Properties> stored = text ? Properties::fromXml(*text) : nullptr;
    if (!stored) {
      logDebug("Could not load the parametrization file for the simulation result");
      return nullptr;
    }
    // Taken out before comparing, since the fresh parametrization has no such parameter; an absent
    // checksum later makes the pair a miss that is removed.
    std::optional<std::string> const checksum = stored->paramText(kChecksumKey);
    stored->removeParam(kChecksumKey);
    // A different parametrization stored under this key is removed together with its result.
    if (parametrization(fa, layout, scattererPositions, scattererOffsets) != *stored) {
      logDebug("The cached simulation result does not match the current parameters");
      removePair(folder, *key);
      return nullptr;
    }
    // A result that cannot be read (a folder in its place) stays, as an
    // unreadable parametrization does: it is no evidence of a bad pair.
    auto bytes = folder.readFile(dataName(*key), MaxSimusResultFileSize);
    if (!bytes) return nullptr;
    // Bytes are checked before decoding, so a truncated or altered result is never handed to the
    // decoder.
    if (!checksum || *checksum != checksumOf(*bytes)) {
      logDebug("The cached simulation result does not match its checksum");
      removePair(folder, *key);
      return nullptr;
    }
    std::string problem;
    // Only a set that decodes, holds one image and passes `check` is returned; any other is
    // removed with its parametrization and null is returned.
    auto set = readResult(*bytes, check, problem);
    if (!set) {
      logDebug("The cached simulation result " + problem + "; it is deleted");
      removePair(folder, *key);
    }
    return set;
  } catch (std::exception const& e) {
    logFailure(e);
    return nullptr;
  }
}

// With `all` only the wipe runs and nothing is created; otherwise the folders are opened, created
// when missing, just to prune them.
void cleanupSimulationCache(bool all) {
  try {
    if (all) {
      removeAll();
    } else if (auto folders = openFolders()) {
      prune(*folders);
    }
  } catch (std::exception const& e) {
    logFailure(e);
  }
}

}  // namespace Valdoran::US
