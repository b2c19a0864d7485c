#include "host/core/ResourceSystem.h"

#include <gtest/gtest.h>

namespace Valdoran::Resource {
namespace {

class MemoryRepository : public Repository {
 public:
  explicit MemoryRepository(std::string name) : m_name(std::move(name)) {}
  std::string name() const override { return m_name; }
  bool contains(std::string_view n) const override { return n == "dir/file.txt"; }
  std::optional<ByteBuffer> query(std::string_view n) const override {
    if (!contains(n)) return std::nullopt;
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
  auto byPath = query("Repo/dir/file.txt");
  ASSERT_TRUE(byPath);
  EXPECT_EQ(byPath->toString(), "Repo:dir/file.txt");
  EXPECT_FALSE(query("Other/dir/file.txt"));
  EXPECT_FALSE(query("Repo/file.txt"));
  EXPECT_FALSE(query("no-slash"));
}

TEST(ResourceSystem, DestroyedRepositoryIsRemoved) {
  {
    MemoryRepository repo("Temporary");
    addRepository(&repo);
    addRepository(&repo);  // adding twice lists it once
    std::size_t count = 0;
    for (auto const* r : repositories()) count += r == &repo;
    EXPECT_EQ(count, 1u);
  }
  for (auto const* r : repositories()) EXPECT_NE(r->name(), "Temporary");
  EXPECT_FALSE(query("Temporary/dir/file.txt"));
}

}  // namespace
}  // namespace Valdoran::Resource
