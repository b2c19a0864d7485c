#pragma once

#include "Properties.h"

#include <memory>
#include <string>
#include <typeinfo>

namespace Valdoran {

class Configurable;

/// The host's persistent settings store. Each settings name is kept as one
/// properties file in the settings directory: $VALDORAN_SETTINGS_DIR when
/// set (tests point it at a temporary folder), else
/// $XDG_CONFIG_HOME/Valdoran, else $HOME/.config/Valdoran. Files are replaced
/// whole through a rename, so a crash never leaves half a file behind.
class GlobalSettings {
 public:
  /// The demangled name of T, e.g. "Valdoran::PythonSettings".
  template <typename T>
  static std::string settingsName() {
    return typeName(typeid(T));
  }
  /// The demangled type name; the raw name without a leading "*" when it
  /// cannot be demangled.
  static std::string typeName(std::type_info const& type);

  static std::string directory();
  /// The file that holds the settings of that name.
  static std::string filePath(std::string const& name);

  /// Configures `target` from the stored settings; nothing when none are
  /// stored. Only a regular file of bounded size is read. Stored settings
  /// that cannot be read (damaged, not a regular file, too large) leave the
  /// defaults: the file is moved aside to "<file>.damaged" (or ".damaged.N"
  /// when that is taken), so that the next store does not destroy it, and a
  /// warning names the reason and where the file went. A stored value that a
  /// parameter of `target` cannot take (not of its type, or a choice it does
  /// not offer) leaves that parameter's default, with a warning that names it.
  static void load(std::string const& name, Configurable& target);
  /// Stores the configuration of `source`; false when it could not be written.
  static bool store(std::string const& name, Configurable const& source);

  /// The stored properties of that name, or null (also when they cannot be
  /// read; they are left where they are).
  static std::unique_ptr<Properties> loadProperties(std::string const& name);
  static bool storeProperties(std::string const& name, Properties const& properties);
};

}  // namespace Valdoran
