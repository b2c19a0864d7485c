/*
 * Defines the Python settings: their parameters with the attributes of their editors, and a load
 * from the global settings at construction and a store at destruction. The list of known
 * environments lives as encoded text in one hidden parameter; `environmentsList` and
 * `setEnvironmentsList` convert between that text and a vector through a temporary Properties
 * object. `autoDetectPythonEnvironments` probes the dynamic loader for Python shared libraries,
 * fills the list with the paths found and picks the first one when no environment is active.
 */
#include "PythonSettings.h"

#include "host/core/Container.h"
#include "host/core/GlobalSettings.h"
#include "host/core/Log.h"
#include "host/core/String.h"

#include <dlfcn.h>
#include <link.h>

namespace Valdoran {
namespace {

/// Property type numbers of the host's property editor.
constexpr int kChoiceType = 8;
constexpr int kFilePathType = 10;

// Yields "0,1,2", the enum values in the same order as the labels "None, Standard, IPython" given
// as "values".
std::string enumeratorKeys() {
  std::vector<std::string> keys;
  for (auto type : {PythonSettings::ConsoleType::None, PythonSettings::ConsoleType::Standard,
                    PythonSettings::ConsoleType::IPython})
    keys.push_back(std::to_string(static_cast<int>(type)));
  return String::join(keys, ",");
}

/// Full path of a library the loader opened, or empty.
std::string loadedLibraryPath(void* handle) {
  // dlinfo with RTLD_DI_LINKMAP returns the loader's link-map entry, whose l_name is the path the
  // loader resolved; any failure or missing name gives an empty result, which the caller treats as
  // unknown.
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

}  // namespace

// Each parameter is registered with this object under its name and default, and the attributes
// only shape its editor. The load comes last, after every parameter exists, so each stored value
// finds the parameter it belongs to.
PythonSettings::PythonSettings()
    : consoleType("consoleType", ConsoleType::None, this),
      consoleStartupCommands("consoleStartupCommands", "", this),
      startupScript("startupScript", "", this),
      dontModifySysPath("dontModifySysPath", false, this),
      activeEnvironment("activeEnvironment", "", this),
      environments("environments", "", this),
      lastInitializationCrashed("lastInitializationCrashed", false, this) {
  consoleType.setAttribute("label", "Console");
  consoleType.setAttribute("values", "None, Standard, IPython");
  consoleType.setAttribute("keys", enumeratorKeys());
  consoleType.setType(kChoiceType);
  consoleStartupCommands.setAttribute("label", "Console Startup Commands");
  startupScript.setType(kFilePathType);
  startupScript.setAttribute("label", "Startup Script");
  startupScript.setAttribute("filter", "Python Script (*.py);;All Files (*)");
  dontModifySysPath.setAttribute("label", "Do not modify sys.path of embedded Python interpreter");
  dontModifySysPath.setAttribute("tooltip", "Enable this if you have issue with virtual environments.");
  environments.setAttribute("hidden", "true");
  lastInitializationCrashed.setAttribute("hidden", "true");
  GlobalSettings::load(GlobalSettings::settingsName<PythonSettings>(), *this);
}

PythonSettings::~PythonSettings() { GlobalSettings::store(GlobalSettings::settingsName<PythonSettings>(), *this); }

void PythonSettings::configuration(Properties* properties) const {
  if (!properties) return;
  Configurable::configuration(properties);
  properties->setAttributes({{"label", "Python"}});
}

// "e" is only a key inside the temporary Properties: the text is set as a string and read back as
// a list, so the decoding is Properties' own.
std::vector<std::string> PythonSettings::environmentsList() const {
  Properties text;
  text.setParam("e", environments.value());
  std::vector<std::string> list;
  text.param("e", list);
  return list;
}

// The list is encoded the same way in reverse; the value is written only when encoding succeeds
// and the text differs, so detecting the same list again changes nothing.
void PythonSettings::setEnvironmentsList(std::vector<std::string> const& list) {
  Properties text;
  text.setParam("e", list);
  std::string encoded;
  if (text.param("e", encoded) && encoded != environments.value()) environments.setValue(encoded);
}

void PythonSettings::autoDetectPythonEnvironments() {
  // Natural sort orders the versions by their numbers, so the reversal tries 3.14 first and 3.10
  // last.
  auto versions = String::split("3.10,3.11,3.12,3.13,3.14", ",");
  Container::naturalSort(versions);
  std::reverse(versions.begin(), versions.end());

  std::vector<std::string> found;
  for (auto const& version : versions) {
    // Four names per version, with and without the ABI flag "m", each bare and with ".1": 3.12
    // gives libpython3.12m.so, libpython3.12m.so.1, libpython3.12.so and libpython3.12.so.1. Each
    // name that opens adds an entry, so one file reached by two names is listed twice.
    for (char const* abi : {"m", ""}) {
      for (char const* suffix : {"", ".1"}) {
        std::string name = "libpython" + version + abi + ".so" + suffix;
        // The library is opened only to learn its path and is closed again at once.
        void* handle = dlopen(name.c_str(), RTLD_LAZY);
        if (!handle) continue;
        std::string path = loadedLibraryPath(handle);
        if (!path.empty()) {
          found.push_back(path);
        } else {
          VALDORAN_LOG(Log::Debug, "Python", "Could not detect full path to " << name);
          found.push_back(name);
        }
        dlclose(handle);
      }
    }
  }
  setEnvironmentsList(found);
  // An existing choice is kept; only an empty one takes the first entry found, which is the newest
  // version.
  if (activeEnvironment.value().empty() && !found.empty()) activeEnvironment.setValue(found.front());
}

}  // namespace Valdoran
