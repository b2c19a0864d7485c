/*
 * Naming helpers shared by the shader halves. Each pass builds fresh tables, and assignName either
 * reuses the name found for a key or makes the next numbered one.
 */
#include "ShaderNaming.h"

namespace Valdoran::ImageMath::internal {

void tagAndAssignNamesHelper(GlExprInterface const& root, std::string const& prefix) {
  // Fresh tables on each call, so numbering restarts at 0 and no names carry over from an earlier
  // pass.
  NamingTable names;
  CounterTable counters;
  root.tagAndAssignNames(names, counters, prefix);
}

bool assignName(NamingTable& names, CounterTable& counters, TaggingIndex const& key, std::type_index counterType,
                std::string const& prefix, std::string const& stem, std::string& name) {
  if (auto found = names.find(key); found != names.end()) {
    name = *static_cast<std::string const*>(found->second);
    return false;
  }
  // A type's counter starts at 0 on first use; e.g. stem "stash" with an empty prefix gives
  // stash0, then stash1.
  int& counter = counters[counterType];
  name = prefix + stem + std::to_string(counter);
  ++counter;
  // Stores the address of the caller's string, so that node must outlive the table.
  names.emplace(key, &name);
  return true;
}

std::string argumentName(std::string const& name, std::string const& storedPrefix, std::string const& givenPrefix) {
  if (storedPrefix.empty()) return givenPrefix + name;
  // "a_x" stored with "a_" and given "b_" becomes "b_x"; a name without the stored prefix is
  // returned unchanged and the given prefix is ignored.
  if (name.compare(0, storedPrefix.size(), storedPrefix) == 0) return givenPrefix + name.substr(storedPrefix.size());
  return name;
}

}  // namespace Valdoran::ImageMath::internal
