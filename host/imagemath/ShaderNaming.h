#pragma once

#include "GlExprInterface.h"

#include <string>
#include <typeindex>

namespace Valdoran::ImageMath::internal {

/// Runs a fresh naming pass over the tree below `root` (root included).
/// Afterwards every node of the tree carries its name; nodes are visited
/// depth first, operands in the order of their `children()`.
void tagAndAssignNamesHelper(GlExprInterface const& root, std::string const& prefix);

/// One naming step: when `key` is already in the naming table, `name` takes
/// the name found there and the result is false (the node refers to a value
/// that another node declares). Otherwise `name` becomes prefix + stem + the
/// next number of `counterType`, the key is entered with the address of
/// `name`, and the result is true (the node declares and binds the value).
bool assignName(NamingTable& names, CounterTable& counters, TaggingIndex const& key, std::type_index counterType,
                std::string const& prefix, std::string const& stem, std::string& name);

/// The name under which a value named with `storedPrefix` is bound when the
/// binding is given `givenPrefix`: a leading `storedPrefix` is replaced by
/// `givenPrefix` (never an occurrence further inside the name); with an empty
/// stored prefix `givenPrefix` is put in front.
std::string argumentName(std::string const& name, std::string const& storedPrefix, std::string const& givenPrefix);

}  // namespace Valdoran::ImageMath::internal
