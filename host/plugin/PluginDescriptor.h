#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Valdoran {

/// The parsed descriptor text that every plugin library exports:
/// "<magic>|hostversion=X.Y.Z|buildflags=...|pluginversion=...".
struct PluginDescriptor {
  static constexpr std::string_view MagicWord = "__VALDORAN_PLUGIN_V2_MAGIC_STRING__";
  /// The host version this stand-in implements; plugins must be built for it.
  static constexpr std::string_view HostVersion = "4.5.0";

  std::string hostVersion;
  std::string buildFlags;
  std::string pluginVersion;

  /// Parses the text; nothing when the magic word or a field is missing.
  static std::optional<PluginDescriptor> parse(std::string_view text);
};

}  // namespace Valdoran
