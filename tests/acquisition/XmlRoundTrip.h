#pragma once

#include "host/core/Configurable.h"
#include "host/core/Properties.h"

#include <memory>

namespace Valdoran::Test {

/// The stored form of `object`, written to XML text and read back.
inline Properties throughXml(Configurable const& object) {
  Properties written;
  object.configuration(&written);
  std::unique_ptr<Properties> read = Properties::fromXml(written.toXml());
  return read ? *read : Properties();
}

/// Restores `target` from the XML form of `source`.
inline void restoreThroughXml(Configurable const& source, Configurable& target) {
  Properties stored = throughXml(source);
  target.configure(&stored);
}

}  // namespace Valdoran::Test
