#include "ResourceSystem.h"

#include <algorithm>
#include <mutex>

namespace Valdoran::Resource {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<Repository const*> repositories;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

Repository::~Repository() { removeRepository(this); }

void addRepository(Repository const* repository) {
  if (!repository) return;
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (std::find(r.repositories.begin(), r.repositories.end(), repository) == r.repositories.end())
    r.repositories.push_back(repository);
}

void removeRepository(Repository const* repository) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.repositories.erase(std::remove(r.repositories.begin(), r.repositories.end(), repository), r.repositories.end());
}

std::vector<Repository const*> repositories() {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.repositories;
}

std::optional<ByteBuffer> query(std::string_view repositoryName, std::string_view name) {
  // The lock is not held during the query: deciphering may take a while and
  // repositories are only removed by their owners' destructors.
  for (auto const* repository : repositories()) {
    if (repository->name() == repositoryName && repository->contains(name)) return repository->query(name);
  }
  return std::nullopt;
}

std::optional<ByteBuffer> query(std::string_view path) {
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return query(path.substr(0, slash), path.substr(slash + 1));
}

}  // namespace Valdoran::Resource
