#pragma once

#include "ResourceRepository.h"

#include <vector>

namespace Valdoran::Resource {

/// Makes a repository's resources reachable; the caller keeps ownership.
void addRepository(Repository const* repository);
void removeRepository(Repository const* repository);
/// Repositories in the order they were added.
std::vector<Repository const*> repositories();

/// The resource `name` of the repository called `repositoryName`.
std::optional<ByteBuffer> query(std::string_view repositoryName, std::string_view name);
/// A resource by path: the repository name, "/", and the resource name
/// (which may itself contain "/").
std::optional<ByteBuffer> query(std::string_view path);

}  // namespace Valdoran::Resource
