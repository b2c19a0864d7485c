/*
 * Keeps named settings as XML files in a per-user directory and moves them in and out of
 * Configurable objects. store writes the object's parameters into a Properties tree and saves it
 * atomically through a temporary file and a rename. load parses the file, swaps any value a
 * parameter cannot take for its default, and configures the target. A file that cannot be parsed
 * is renamed aside instead of being overwritten later. One mutex serialises file access, while
 * logging and configuring run outside it.
 */
#include "GlobalSettings.h"

#include "Configurable.h"
#include "Log.h"
#include "Parameter.h"
#include "Platform.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace Valdoran {
namespace {

std::mutex& storeMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string fileSafe(std::string const& name) {
  std::string out = name;
  for (char& c : out)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  return out;
}

bool writeAtomically(std::string const& path, std::string const& text) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // mkstemp fills the six X with a unique suffix and creates the file beside the target, on the
  // same file system, so rename can replace the target in one step.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  std::string_view rest = text;
  while (ok && !rest.empty()) {
    ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    else rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data is flushed before the rename, so the new name never points at content not yet on
  // disk. Each step runs even after a failure, so the descriptor is always closed.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool entryExists(std::string const& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

/// Moves whatever is at `path` aside to a name not yet taken beside it
/// ("<file>.damaged", then ".damaged.2" ...), so that it is never replaced;
/// returns the new name, or empty when it could not be moved.
std::string keepAside(std::string const& path) {
  // Tries ".damaged", then ".damaged.2" up to ".damaged.99"; when all of them exist, empty is
  // returned.
  for (int n = 1; n < 100; ++n) {
    std::string candidate = path + ".damaged" + (n == 1 ? std::string() : "." + std::to_string(n));
    if (entryExists(candidate)) continue;
    // Only the first free name is tried: a failed rename gives up instead of moving on.
    return std::rename(path.c_str(), candidate.c_str()) == 0 ? candidate : std::string();
  }
  return {};
}

/// Gives every stored value that a parameter of `target` cannot take (one
/// not of its type, or a choice it does not offer) the parameter's default,
/// with a warning: read as something else, it would be stored back as that.
void useDefaultsForUnusableValues(std::string const& name, std::string const& path, Configurable const& target,
                                  Properties& stored) {
  for (ParameterBase const* parameter : target.parameters()) {
    auto const text = stored.paramText(parameter->name());
    if (!text) continue;
    auto const problem = parameter->problemWith(*text);
    if (!problem) continue;
    VALDORAN_LOG(Log::Warning, "GlobalSettings",
                 "The setting " << parameter->name() << " of the settings " << name << " in " << path
                                << " could not be read (" << *problem << "); its default "
                                << parameter->defaultText() << " is used");
    stored.setParam(parameter->name(), parameter->defaultText());
  }
}

}  // namespace

std::string GlobalSettings::typeName(std::type_info const& type) {
  int status = 0;
  // The demangler returns malloc'd memory, which the unique_ptr frees; status 0 means it
  // succeeded.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  if (status == 0 && demangled) return demangled.get();
  std::string raw = type.name();
  if (!raw.empty() && raw.front() == '*') raw.erase(0, 1);
  return raw;
}

std::string GlobalSettings::directory() {
  // VALDORAN_SETTINGS_DIR wins outright; otherwise XDG_CONFIG_HOME is used, then HOME plus
  // "/.config", so HOME=/home/u gives "/home/u/.config/Valdoran".
  std::string dir = Platform::getEnvironmentVariable("VALDORAN_SETTINGS_DIR");
  if (!dir.empty()) return dir;
  std::string config = Platform::getEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.empty()) config = Platform::getEnvironmentVariable("HOME", "/tmp") + "/.config";
  return config + "/Valdoran";
}

std::string GlobalSettings::filePath(std::string const& name) { return directory() + "/" + fileSafe(name) + ".xml"; }

std::unique_ptr<Properties> GlobalSettings::loadProperties(std::string const& name) {
  std::lock_guard<std::mutex> lock(storeMutex());
  std::string const path = filePath(name);
  // No entry means nothing was stored: the result is null, not an error.
  if (!entryExists(path)) return nullptr;
  return Properties::load(path);
}

bool GlobalSettings::storeProperties(std::string const& name, Properties const& properties) {
  std::lock_guard<std::mutex> lock(storeMutex());
  // A copy is renamed, so the caller's tree is left as it was.
  Properties named(properties);
  named.setName(name);
  if (writeAtomically(filePath(name), named.toXml())) return true;
  VALDORAN_LOG(Log::Error, "GlobalSettings", "Could not store the settings " << name << " in " << filePath(name));
  return false;
}

void GlobalSettings::load(std::string const& name, Configurable& target) {
  std::unique_ptr<Properties> stored;
  std::string const path = filePath(name);
  std::string error;
  std::string kept;
  int keepError = 0;
  {
    std::lock_guard<std::mutex> lock(storeMutex());
    if (!entryExists(path)) return;
    stored = Properties::load(path, &error);
    // The next store would replace what the user had: keep it for them.
    if (!stored) {
      // Set first so that, when every candidate name exists and no rename is tried, the message
      // reports EEXIST; a failed rename leaves its own errno.
      errno = EEXIST;  // when every name beside it is taken
      kept = keepAside(path);
      keepError = errno;
    }
  }
  if (stored) {
    useDefaultsForUnusableValues(name, path, target, *stored);
    target.configure(stored.get());
    return;
  }
  if (!kept.empty()) {
    VALDORAN_LOG(Log::Warning, "GlobalSettings",
                 "The settings " << name << " in " << path << " could not be read (" << error
                                 << "); they were kept as " << kept << " and the defaults are used");
  } else {
    VALDORAN_LOG(Log::Warning, "GlobalSettings",
                 "The settings " << name << " in " << path << " could not be read (" << error
                                 << ") nor moved aside (" << std::strerror(keepError) << "); the defaults are used");
  }
}

bool GlobalSettings::store(std::string const& name, Configurable const& source) {
  Properties properties(name);
  source.configuration(&properties);
  return storeProperties(name, properties);
}

}  // namespace Valdoran
