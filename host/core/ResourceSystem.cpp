#include "ResourceSystem.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Valdoran::Resource {
namespace {

/// A listed repository and the queries running on it.
struct Entry {
  Repository const* repository;
  int queries = 0;
  /// Set by a removal: no query starts on it any more.
  bool leaving = false;
};

/// Queries run without the lock (deciphering takes a while, and several
/// queries run side by side); each counts itself on its repository's entry.
/// A removal first closes the entry to new queries, then waits only for the
/// ones already running on it, so a busy resource system never holds it up
/// for long and a repository is never used once its removal has returned.
struct Registry {
  std::mutex mutex;
  std::condition_variable queryEnded;
  std::vector<std::unique_ptr<Entry>> entries;
};

/// Counts a query off its entry however it ends.
struct QueryCount {
  Registry& registry;
  Entry& entry;
  ~QueryCount() {
    std::lock_guard<std::mutex> lock(registry.mutex);
    --entry.queries;
    registry.queryEnded.notify_all();
  }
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
  for (auto const& entry : r.entries)
    if (entry->repository == repository && !entry->leaving) return;
  r.entries.push_back(std::make_unique<Entry>(Entry{repository}));
}

void removeRepository(Repository const* repository) {
  auto& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  for (auto const& entry : r.entries) {
    if (entry->repository != repository) continue;
    entry->leaving = true;
    Entry const* leaving = entry.get();
    r.queryEnded.wait(lock, [leaving] { return leaving->queries == 0; });
    break;
  }
  r.entries.erase(std::remove_if(r.entries.begin(), r.entries.end(),
                                 [repository](auto const& entry) { return entry->repository == repository; }),
                  r.entries.end());
}

std::vector<Repository const*> repositories() {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<Repository const*> out;
  for (auto const& entry : r.entries)
    if (!entry->leaving) out.push_back(entry->repository);
  return out;
}

std::optional<ByteBuffer> query(std::string_view repositoryName, std::string_view name) {
  auto& r = registry();
  Entry* chosen = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto const& entry : r.entries) {
      if (entry->leaving) continue;
      if (entry->repository->name() == repositoryName && entry->repository->contains(name)) {
        chosen = entry.get();
        ++chosen->queries;
        break;
      }
    }
  }
  if (!chosen) return std::nullopt;
  QueryCount const running{r, *chosen};
  return chosen->repository->query(name);
}

std::optional<ByteBuffer> query(std::string_view path) {
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return query(path.substr(0, slash), path.substr(slash + 1));
}

}  // namespace Valdoran::Resource
