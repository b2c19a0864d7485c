#pragma once

#include "ResourceRepository.h"

#include <vector>

namespace Valdoran::Resource {

/// Makes a repository's resources reachable; the caller keeps ownership.
void addRepository(Repository const* repository);
/// Makes it unreachable: no query starts on it any more, and the call
/// returns once the queries running on it have ended.
void removeRepository(Repository const* repository);
/// Repositories in the order they were added. The pointers are only good
/// while their owners keep the repositories (for listings at start-up).
std::vector<Repository const*> repositories();

/// The resource `name` of the repository called `repositoryName`. Safe from
/// any thread, also while repositories are added or removed.
std::optional<ByteBuffer> query(std::string_view repositoryName, std::string_view name);
/// A resource by path: the repository name, "/", and the resource name
/// (which may itself contain "/").
std::optional<ByteBuffer> query(std::string_view path);

}  // namespace Valdoran::Resource
