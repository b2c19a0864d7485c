/*
 * Tests the global resource registry. Repositories are registered by pointer and queried either
 * with a repository name and a path, or with one string whose first segment names the repository.
 * MemoryRepository answers a single path with text that names itself, so each result shows which
 * repository served it. The last test has four threads querying while the main thread creates and
 * destroys a repository 2000 times. It checks that no query ever returns wrong bytes from a
 * repository that is being torn down.
 */
#include "host/core/ResourceSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace Valdoran::Resource {
namespace {

class MemoryRepository : public Repository {
 public:
  explicit MemoryRepository(std::string name) : m_name(std::move(name)) {}
  std::string name() const override { return m_name; }
  bool contains(std::string_view n) const override { return n == "dir/file.txt"; }
  std::optional<ByteBuffer> query(std::string_view n) const override {
    if (!contains(n)) return std::nullopt;
    // The content is name:path, for example Repo:dir/file.txt.
    std::string text = m_name + ":" + std::string(n);
    return ByteBuffer(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
  }

 private:
  std::string m_name;
};

TEST(ResourceSystem, FindsResourcesByRepositoryAndPath) {
  MemoryRepository repo("Repo");
  addRepository(&repo);
  auto byName = query("Repo", "dir/file.txt");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->toString(), "Repo:dir/file.txt");
  // The text before the first slash names the repository, and the rest is the path inside it.
  auto byPath = query("Repo/dir/file.txt");
  ASSERT_TRUE(byPath);
  EXPECT_EQ(byPath->toString(), "Repo:dir/file.txt");
  EXPECT_FALSE(query("Other/dir/file.txt"));
  EXPECT_FALSE(query("Repo/file.txt"));
  // A string with no slash has no repository part, so it finds nothing.
  EXPECT_FALSE(query("no-slash"));
}

TEST(ResourceSystem, DestroyedRepositoryIsRemoved) {
  {
    MemoryRepository repo("Temporary");
    addRepository(&repo);
    addRepository(&repo);  // adding twice lists it once
    std::size_t count = 0;
    // Counts list entries that hold this exact pointer.
    for (auto const* r : repositories()) count += r == &repo;
    EXPECT_EQ(count, 1u);
  }
  // Leaving the scope destroyed repo. The test expects it gone from the list without any explicit
  // removal.
  for (auto const* r : repositories()) EXPECT_NE(r->name(), "Temporary");
  EXPECT_FALSE(query("Temporary/dir/file.txt"));
}

/// A repository whose members its queries use, as the plugins' repositories
/// do; it leaves the resource system first when it goes.
class OwnedRepository : public Repository {
 public:
  explicit OwnedRepository(std::string name) : m_name(std::move(name)) {
    m_texts["shader.glsl"] = std::string(4096, 'g');
  }
  ~OwnedRepository() override {
    // Members are destroyed before the base class destructor runs. This destructor therefore
    // leaves the registry first, so no query can read m_texts after it is cleared.
    removeRepository(this);
    m_texts.clear();
  }
  std::string name() const override { return m_name; }
  bool contains(std::string_view n) const override { return m_texts.count(std::string(n)) > 0; }
  std::optional<ByteBuffer> query(std::string_view n) const override {
    auto it = m_texts.find(std::string(n));
    if (it == m_texts.end()) return std::nullopt;
    return ByteBuffer(reinterpret_cast<std::uint8_t const*>(it->second.data()), it->second.size());
  }

 private:
  std::string m_name;
  std::map<std::string, std::string> m_texts;
};

TEST(ResourceSystemConcurrency, QueriesNeverReachARepositoryThatIsGoing) {
  std::atomic<bool> done{false};
  std::atomic<int> found{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!done) {
        auto bytes = query("Coming and going/shader.glsl");
        if (!bytes) continue;
        // Only the full 4096 bytes ending in 'g' count as correct; any other content counts as
        // wrong.
        if (bytes->size() == 4096 && bytes->data()[4095] == 'g') ++found;
        else ++wrong;
      }
    });
  // The owner adds and destroys its repository again and again.
  for (int round = 0; round < 2000; ++round) {
    // The unique_ptr is destroyed at the end of each round, so each repository lives only for one
    // yield.
    auto repository = std::make_unique<OwnedRepository>("Coming and going");
    addRepository(repository.get());
    std::this_thread::yield();
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
  // After the last round, no repository of that name remains.
  EXPECT_FALSE(query("Coming and going/shader.glsl"));
  if (found == 0) GTEST_LOG_(INFO) << "no query met a live repository this time";
}

}  // namespace
}  // namespace Valdoran::Resource
