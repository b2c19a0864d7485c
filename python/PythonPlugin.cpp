/*
 * Loads an embedded Python when the plugin initialises. init picks an environment path and checks
 * it. For an executable, it runs a helper script to find the shared Python library. It then loads
 * that library, reads its version and loads the matching interpreter plugin from the "python"
 * folder beside ValdoranPython. The steps pass their results through the members m_pythonPath,
 * m_pythonExecutable, m_virtualEnvironment, m_pythonLibrary and m_interpreter, so their order in
 * init matters. setApplicationController later connects the started interpreter to the host and
 * runs the optional startup script.
 */
#include "PythonPlugin.h"

#include "PythonScriptIoAlgorithm.h"
#include "PythonSettings.h"
#include "PythonSettingsWidget.h"
#include "Repository_PythonPluginResources.h"

#include "host/algorithm/FactoryRegistry.h"
#include "host/core/Directory.h"
#include "host/core/Filesystem.h"
#include "host/core/GlobalSettings.h"
#include "host/core/Log.h"
#include "host/core/OpenDirectory.h"
#include "host/core/Platform.h"
#include "host/core/SettingsMigration.h"
#include "host/core/String.h"
#include "host/core/TemporaryFile.h"
#include "host/gui/SettingsDialog.h"
#include "host/plugin/PluginManager.h"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>

namespace Valdoran {
namespace {

char const* const kCategory = "Python";
char const* const kNoVersion = "Could not determine Python version.";

// -1 in a field means it could not be read, and the caller then rejects the version.
struct PythonVersion {
  int major = -1;
  int minor = -1;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Major and minor from the text of `Py_GetVersion`: the first "digit.digits"
/// anywhere; failing that, the first and third characters when both exist
/// and are digits (as in "3x9"). -1 for what cannot be read.
PythonVersion parseVersion(std::string const& text) {
  PythonVersion version;
  std::smatch match;
  // For "3.11.4 (main, ...)" the first match is "3.11", giving major 3 and minor 11; the minor
  // takes every digit after the dot.
  if (std::regex_search(text, match, std::regex("(\\d)\\.(\\d+)", std::regex::ECMAScript))) {
    try {
      version.major = std::stoi(match[1].str());
      version.minor = std::stoi(match[2].str());
      return version;
    } catch (std::logic_error const&) {
      // A minor too long for an int: fall back to single characters.
    }
  }
  // The reset is needed because a failed minor conversion may already have stored the major.
  version = PythonVersion{};
  if (text.size() >= 3 && isDigit(text[0]) && isDigit(text[2])) {
    version.major = text[0] - '0';
    version.minor = text[2] - '0';
  }
  return version;
}

/// Library names carry one of the known extensions, or ".so" with version
/// numbers after it ("libpython3.11.so.1.0").
bool namesLibrary(Filesystem::Path const& path) {
  for (char const* extension : {"so", "dll", "dylib", "pyd"})
    if (path.extension() == extension) return true;
  // The pattern needs at least one ".number" after ".so" at the end of the name, so
  // "libpython3.11.so.1.0" matches but "libpython3.11.so.conf" does not.
  return std::regex_search(path.fileName(), std::regex("\\.so(\\.[0-9]+)+$"));
}

// Decodes UTF-8 into one wchar_t per code point. It throws std::runtime_error for a bad lead byte,
// for a sequence cut off by the end of the text, and for a follow-up byte not of the form
// 10xxxxxx.
std::wstring decodeUtf8(std::string const& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3
    // and 11110xxx is 4. Any other lead, such as a stray continuation byte, gives 0 and is
    // rejected.
    int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) throw std::runtime_error("Invalid UTF-8 in " + text);
    // The lead byte keeps only its payload bits: 0x7F >> length masks 5, 4 or 3 bits. For "é",
    // bytes C3 A9: length 2, code 0xC3 & 0x1F = 3, then (3 << 6) | (0xA9 & 0x3F) = 0xE9.
    char32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) throw std::runtime_error("Invalid UTF-8 in " + text);
      code = (code << 6) | (next & 0x3F);
    }
    out.push_back(static_cast<wchar_t>(code));
    i += length;
  }
  return out;
}

/// `text` in a new file in the temporary directory that only the user can
/// read and that nobody could have prepared; removed when it goes, also
/// when SIGINT or SIGTERM ends the program first. Null on failure.
std::unique_ptr<Filesystem::TemporaryFile> writeTemporaryScript(Filesystem::Path const& folder, std::string const& text) {
  // The folder is opened first and the file is created relative to its descriptor, with mode 0600
  // and a name from the template.
  std::optional<Filesystem::OpenDirectory> const directory = Filesystem::OpenDirectory::open(folder);
  if (!directory) return nullptr;
  auto script = std::make_unique<Filesystem::TemporaryFile>(directory->descriptor(), "%%%%%%.py", 0600);
  // Any failed step returns null, and the unique_ptr then destroys the TemporaryFile, which
  // removes what was created.
  if (script->creationError() != 0 || !script->write(text) || !script->close()) return nullptr;
  return script;
}

/// The part of the locating child's error output that the log shows.
constexpr std::size_t kShownErrorOutput = 2000;

/// Why the library-locating child gave no library path; empty when it did.
std::string locatingFailure(Platform::ProcessResult const& run) {
  // The checks run from the most basic failure down, so a child that was stopped for time or
  // output is reported by that limit rather than by how it then ended.
  if (!run.started) return "it could not be started (" + run.startError + ")";
  if (run.timedOut)
    return "it did not finish within " + std::to_string(PythonPlugin::LocateTimeLimit.count()) +
           " s and was stopped";
  if (run.outputTooLarge)
    return "it printed more than " + std::to_string(PythonPlugin::MaxLibraryPathOutput) +
           " bytes, which is no library path, and was stopped";
  if (run.signal != 0) return "it was ended by signal " + std::to_string(run.signal);
  if (run.exitCode != 0) return "it failed with exit code " + std::to_string(run.exitCode);
  // A clean run that printed nothing also counts as a failure, so the result is empty only when
  // the child printed something.
  if (run.output.empty()) return "it found no shared Python library (a Python built without one cannot be embedded)";
  return {};
}

}  // namespace

PythonPlugin::PythonPlugin() = default;

// Members go in reverse order: the interpreter while the Python library is
// still loaded, then the library.
PythonPlugin::~PythonPlugin() = default;

char const* PythonPlugin::id() { return "Valdoran.Python"; }

std::string PythonPlugin::author() const { return "Valdoran"; }

std::string PythonPlugin::description() const { return "Enables Python bindings for the ValdoranLib"; }

// The page is registered before any check in init, so it exists even when Python is not loaded.
// The schema is added only once, but the widget generator is replaced on every call.
void PythonPlugin::registerSettingsPage() {
  std::string name = GlobalSettings::settingsName<PythonSettings>();
  if (!SettingsDialog::m_customSettingsSchema.subProperties(name)) {
    Properties schema(name);
    PythonSettings().configuration(&schema);
    SettingsDialog::addCustomSettings(schema);
  }
  SettingsDialog::m_customSettingsWidgetGenerators[name] = [] { return createPythonSettingsWidget(); };
}

bool PythonPlugin::isPythonAlreadyInitialized() {
  Platform::DynamicLib global(nullptr);
  global.release();
  // Without the Py_IsInitialized symbol, or when it returns 0, Python counts as not initialised.
  auto isInitialized = reinterpret_cast<int (*)()>(global.findSymbol("Py_IsInitialized"));
  return isInitialized && isInitialized() != 0;
}

void PythonPlugin::chooseEnvironment() {
  // An activated virtual environment wins over the settings: its bin/python3 is used, and
  // migration, auto-detection and the crash check are all skipped.
  std::string virtualEnv = Platform::getEnvironmentVariable("VIRTUAL_ENV", "");
  if (!virtualEnv.empty()) {
    m_pythonPath = virtualEnv + "/bin/python3";
    return;
  }
  SettingsMigration::migrateQt<PythonSettings>("Python");
  PythonSettings settings;
  // Auto-detection runs only while no environment is known.
  if (settings.environments.value().empty()) settings.autoDetectPythonEnvironments();
  if (settings.lastInitializationCrashed) {
    VALDORAN_LOG(Log::Warning, kCategory,
                 "The previous initialization seems to have crashed. "
                     << "This is usually caused by an incorrect configuration or a broken PYTHONPATH. "
                     << "The Python plugin will not be loaded until a new environment is set in the settings.");
    // Both values are reset here, so the environment that crashed is not used for this start.
    settings.lastInitializationCrashed = false;
    settings.activeEnvironment = std::string();
  }
  m_pythonPath = Filesystem::Path(settings.activeEnvironment.value()).string();
}

std::optional<int> PythonPlugin::checkEnvironment() const {
  Filesystem::Path path(m_pythonPath);
  if (!path.exists()) {
    VALDORAN_LOG(Log::Error, kCategory,
                 fmt::format("Specified Python environment does not exist, please configure a valid environment in "
                             "the settings.\nGot: {}",
                             String::printableLine(m_pythonPath)));
    return 2;
  }
  // Conda is recognised by a conda-meta folder beside the file's folder or one level up. For
  // /opt/env/bin/python3 these are /opt/env/bin/conda-meta and /opt/env/conda-meta.
  bool conda = (path.parentPath() / "conda-meta").exists() || (path.parentPath().parentPath() / "conda-meta").exists();
  // Only an unset CONDA_PREFIX counts as not activated; its value is not compared with this
  // environment.
  if (conda && !std::getenv("CONDA_PREFIX")) {
    VALDORAN_LOG(Log::Error, kCategory,
                 "Conda environment detected, but it is not activated. "
                     << "Please activate your Conda environment before running this application. Otherwise, "
                        "required libraries will not be loaded correctly. "
                     << "For best compatibility, use a native Python installation instead.");
    return 2;
  }
  return std::nullopt;
}

void PythonPlugin::recogniseExecutable() {
  Filesystem::Path path(m_pythonPath);
  // A library path is loaded as it is: m_pythonExecutable stays empty, so init runs no library
  // lookup.
  if (namesLibrary(path)) return;
  m_pythonExecutable = m_pythonPath;
  // For /home/u/venv/bin/python3 the environment folder is /home/u/venv. It counts as a virtual
  // environment only when it holds pyvenv.cfg.
  auto environment = path.parentDirectory().parentDirectory();
  if (environment.contains("pyvenv.cfg")) m_virtualEnvironment = environment.name();
}

void PythonPlugin::locateLibraryOfExecutable() {
  // Runs the bundled find_libpython.py with the chosen executable and takes its standard output as
  // the library path. The script is first written to a private temporary file.
  Repository_PythonPluginResources repository;
  auto script = repository.query("Tools/find_libpython.py");
  std::string output;
  if (script) {
    Filesystem::Path const folder = Filesystem::tempDirectory();
    std::unique_ptr<Filesystem::TemporaryFile> const scriptFile = writeTemporaryScript(folder, script->toString());
    if (scriptFile) {
      std::string const scriptPath = (folder / scriptFile->name()).string();
      // The executable runs directly, never through a shell, so no character
      // of either path can change the command; it may neither hang start-up
      // nor flood it.
      Platform::ProcessLimits limits;
      limits.timeLimit = LocateTimeLimit;
      limits.maxOutput = MaxLibraryPathOutput;
      Platform::ProcessResult const run = Platform::runProcess(*m_pythonExecutable, {scriptPath}, limits);
      std::string const failure = locatingFailure(run);
      if (failure.empty()) {
        output = run.output;
      } else {
        // The child's output stays on the log line: its line breaks could
        // otherwise start lines that pass for the log's own.
        std::string detail =
            "Could not locate the Python library of " + String::printableLine(*m_pythonExecutable) + ": " + failure;
        if (!run.errorOutput.empty())
          detail += ". Its error output: " + String::printableLine(run.errorOutput, kShownErrorOutput);
        VALDORAN_LOG(Log::Error, kCategory, detail);
      }
    } else {
      VALDORAN_LOG(Log::Error, kCategory,
                   "Could not locate the Python library: no script can be written into the temporary directory "
                       << folder.string());
    }
  }
  // Every failure, including a missing script resource, leaves the output empty, so no library
  // path is left to load.
  m_pythonPath = Filesystem::Path(output).string();
}

std::optional<int> PythonPlugin::loadPythonAndInterpreter() {
  try {
    // Any library from an earlier call is dropped first. Without a path the result is 3. A
    // std::runtime_error from any step ends in the catch below with 2.
    m_pythonLibrary.reset();
    if (!m_pythonPath.empty())
      m_pythonLibrary =
          std::make_unique<Platform::DynamicLib>(m_pythonPath, Platform::DynamicLib::Now, Platform::DynamicLib::Global);
    if (!m_pythonLibrary || m_pythonPath.empty()) return 3;

    auto getVersion = reinterpret_cast<char const* (*)()>(m_pythonLibrary->findSymbol("Py_GetVersion"));
    char const* versionText = getVersion ? getVersion() : nullptr;
    // A missing Py_GetVersion, a null text and an unreadable text all give -1, and the version is
    // rejected.
    PythonVersion version = versionText ? parseVersion(versionText) : PythonVersion{};
    if (version.major == -1 || version.minor == -1) {
      VALDORAN_LOG(Log::Error, kCategory, kNoVersion);
      return 2;
    }
    VALDORAN_LOG(Log::Debug, kCategory, "Loaded Python " << version.major << "." << version.minor);
    if (version.major == 2) {
      VALDORAN_LOG(Log::Error, kCategory, "Python 2 is not supported");
      return 2;
    }

    // Only the minor number picks the interpreter plugin, which is why Python 2 has to be turned
    // away above.
    m_interpreter = loadInterpreter(m_pythonPath, version.major, version.minor, m_pythonExecutable,
                                    m_virtualEnvironment);
    if (!m_interpreter) {
      VALDORAN_LOG(Log::Error, kCategory,
                   "Could not initialize interpreter. Please make sure that the Python settings are configured "
                   "correctly.");
      return 2;
    }
    // A mismatch between the plugin's version and the library's version is only logged; loading
    // goes on.
    if (m_interpreter->version() != std::to_string(version.major) + "." + std::to_string(version.minor))
      VALDORAN_LOG(Log::Warning, kCategory, "The interpreter version does not seem to match the loaded Python version.");
  } catch (std::runtime_error const& e) {
    VALDORAN_LOG(Log::Error, kCategory,
                 "Could not locate Python (" << String::printableLine(m_pythonPath)
                                             << "): " << String::printableLine(e.what()));
    return 2;
  }
  return std::nullopt;
}

void PythonPlugin::startInterpreter() {
  try {
    // A failed start discards the interpreter, but init still registers the factories and returns
    // 0, so later calls find no interpreter.
    m_interpreter->start();
  } catch (std::runtime_error const& e) {
    VALDORAN_LOG(Log::Error, kCategory, e.what());
    m_interpreter.reset();
  }
}

void PythonPlugin::registerScriptIoFactories() {
  FactoryRegistry::get().registerAlgorithmFactory(makePythonScriptIoAlgorithmFactory());
  FactoryRegistry::get().registerAlgorithmControllerFactory(makePythonScriptIoAlgorithmControllerFactory());
}

int PythonPlugin::init() {
  registerSettingsPage();
  // When another Python is already running in the process, this plugin loads none of its own.
  if (isPythonAlreadyInitialized()) {
    VALDORAN_LOG(Log::Trace, kCategory, "Not loading ValdoranPython since interpreter is already initialized.");
    return 2;
  }
  chooseEnvironment();
  // An early result ends init with that code; the later steps rely on the members that the earlier
  // steps filled.
  if (auto result = checkEnvironment()) return *result;
  recogniseExecutable();
  if (m_pythonExecutable) locateLibraryOfExecutable();
  if (auto result = loadPythonAndInterpreter()) return *result;
  startInterpreter();
  registerScriptIoFactories();
  return 0;
}

void PythonPlugin::setApplicationController(ApplicationController& controller) {
  // An exit from an earlier startup script is forgotten before this run.
  m_startupScriptExit.reset();
  if (!m_interpreter) return;
  m_interpreter->setApplicationController(controller);
  // PythonExit derives from std::runtime_error, so its handler must come first; otherwise an exit
  // would be logged as a script failure.
  try {
    PythonSettings settings;
    std::string script = settings.startupScript.value();
    if (!script.empty()) {
      VALDORAN_LOG(Log::Debug, kCategory, "Running startup script " << script);
      m_interpreter->executeFile(script);
    }
  } catch (PythonExit const& exit) {
    // The user asked to stop: no failure of the script, and not to be
    // carried past. A `sys.exit` message is on standard error already.
    m_startupScriptExit = exit;
    // Only an interrupt is logged, with Python's text of the exception.
    if (exit.cause() == PythonExit::Interrupt) VALDORAN_LOG(Log::Error, kCategory, exit.what());
  } catch (std::runtime_error const& e) {
    VALDORAN_LOG(Log::Error, kCategory, "Python startup script failed:\n" << e.what());
  }
}

PythonInterpreter* PythonPlugin::runningInterpreter() {
  // Returns the interpreter of the first initialised PythonPlugin in the manager's list. Without a
  // manager or such a plugin, the result is null.
  auto const* manager = PluginManager::instance();
  if (!manager) return nullptr;
  for (auto const* record : manager->plugins()) {
    if (record->state != PluginManager::Initialized || !record->plugin) continue;
    if (auto* python = dynamic_cast<PythonPlugin*>(record->plugin.get())) return python->interpreter();
  }
  return nullptr;
}

std::unique_ptr<PythonInterpreter> PythonPlugin::loadInterpreter(std::string const& pythonLibraryPath, int major,
                                                                 int minor,
                                                                 std::optional<std::string> pythonExecutable,
                                                                 std::string virtualEnvironment) {
  // Interpreter plugins live in the "python" folder beside the ValdoranPython library. The throw
  // below is not caught here; it reaches the handler in loadPythonAndInterpreter.
  std::string parent = Filesystem::Path(Platform::libraryPath("ValdoranPython")).parentPath().string();
  if (parent.empty()) throw std::runtime_error("Could not locate plugin directory");
  std::string folder = parent + "/python";

  std::regex pattern("ValdoranPythonInterpreter3\\.([0-9]+)\\.so$", std::regex::ECMAScript);
  std::vector<int> available;
  std::optional<std::string> chosen;
  // Of the files matching the pattern, the first with the wanted minor is chosen, and the minor of
  // every match is collected for the error message. With files for 3.10 and 3.12 and Python 3.11,
  // nothing is chosen and the log lists "3.10, 3.12".
  for (auto const& entry : Filesystem::Directory(folder).scan("", Filesystem::Directory::ByName)) {
    std::smatch match;
    if (!std::regex_search(entry, match, pattern)) continue;
    int number = 0;
    try {
      number = std::stoi(match[1].str());
    } catch (std::logic_error const&) {
      // A minor too large for an int makes the file be skipped.
      continue;
    }
    available.push_back(number);
    if (!chosen && number == minor) chosen = entry;
  }
  if (!chosen) {
    std::vector<std::string> versions;
    for (int number : available) versions.push_back("3." + std::to_string(number));
    VALDORAN_LOG(Log::Error, kCategory,
                 "Could not find corresponding interpreter plugin for version "
                     << major << "." << minor << ". Available versions: " << String::join(versions, ", "));
    return nullptr;
  }

  try {
    Platform::DynamicLib library(*chosen, Platform::DynamicLib::Lazy);
    auto create = library.loadSymbol<CreatePythonInterpreterFunction>("createPythonInterpreter");
    // Interpreter plugins stay loaded for the life of the process.
    library.release();
    // The executable is passed as wide text; an environment given as a library passes an empty
    // string. A decoding error is caught below.
    std::wstring executable = pythonExecutable ? decodeUtf8(*pythonExecutable) : std::wstring();
    // Ownership of the new interpreter passes to the caller. A null from the entry point comes
    // back as null, and loadPythonAndInterpreter reports it.
    return std::unique_ptr<PythonInterpreter>(
        create(pythonLibraryPath.c_str(), folder.c_str(), executable.c_str(), virtualEnvironment.c_str()));
  } catch (std::runtime_error const& e) {
    VALDORAN_LOG(Log::Error, kCategory, "Could not load interpreter plugin: " << e.what());
    return nullptr;
  }
}

}  // namespace Valdoran
