/*
 * Parses a plugin descriptor: four fields split on "|", the magic word first, then hostversion=,
 * buildflags= and pluginversion=, in that order.
 */
#include "PluginDescriptor.h"

#include "host/core/String.h"

namespace Valdoran {

std::optional<PluginDescriptor> PluginDescriptor::parse(std::string_view text) {
  auto fields = String::split(text, "|");
  // Any other field count or a wrong first field gives no descriptor.
  if (fields.size() != 4 || fields[0] != MagicWord) return std::nullopt;
  auto value = [](std::string const& field, std::string_view key) -> std::optional<std::string> {
    // The field must begin with the key followed by "="; the value may be empty, e.g.
    // "buildflags=" gives "".
    if (field.size() < key.size() + 1 || field.compare(0, key.size(), key) != 0 || field[key.size()] != '=')
      return std::nullopt;
    return field.substr(key.size() + 1);
  };
  auto host = value(fields[1], "hostversion");
  auto flags = value(fields[2], "buildflags");
  auto version = value(fields[3], "pluginversion");
  // A key out of place or missing makes the whole parse fail.
  if (!host || !flags || !version) return std::nullopt;
  return PluginDescriptor{*host, *flags, *version};
}

}  // namespace Valdoran
