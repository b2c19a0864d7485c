/*
 * Test helpers for OpenGL. GlTest gives each test a fresh current context from ContextManager, or
 * fails when headless OpenGL is missing. SourceRepository registers in-memory program sources with
 * the resource system for as long as it lives, so programs can load them by the paths the tests
 * use, such as "TestShaders/affine.comp".
 */
#pragma once

#include "host/core/ResourceRepository.h"
#include "host/core/ResourceSystem.h"
#include "host/gl/ContextManager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace Valdoran::GL::Testing {

/// Gives each test a current context of the share group.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test fails rather than being skipped, so a machine without headless OpenGL cannot pass
    // the OpenGL tests.
    if (!ContextManager::get().isAvailable()) GTEST_FAIL() << "headless OpenGL is not available";
    m_context = ContextManager::get().createContext();
    ASSERT_TRUE(m_context);
    ASSERT_TRUE(m_context->isCurrent());
  }

  // Owned by the fixture and destroyed with it after each test.
  std::unique_ptr<Context> m_context;
};

/// A repository of program sources held in clear, added to the resource
/// system while it lives.
class SourceRepository : public Resource::Repository {
 public:
  SourceRepository(std::string name, std::map<std::string, std::string> sources)
      : m_name(std::move(name)), m_sources(std::move(sources)) {
    // The repository registers itself with the resource system as `this`, so it must not move
    // while it lives.
    Resource::addRepository(this);
  }
  // Deregistration in the destructor means sources vanish as the repository leaves scope.
  ~SourceRepository() override { Resource::removeRepository(this); }

  std::string name() const override { return m_name; }
  bool contains(std::string_view name) const override { return m_sources.count(std::string(name)) > 0; }
  std::optional<ByteBuffer> query(std::string_view name) const override {
    auto it = m_sources.find(std::string(name));
    if (it == m_sources.end()) return std::nullopt;
    // The string's bytes are returned without the terminating zero, since size() excludes it.
    return ByteBuffer(reinterpret_cast<std::uint8_t const*>(it->second.data()), it->second.size());
  }

 private:
  std::string m_name;
  std::map<std::string, std::string> m_sources;
};

}  // namespace Valdoran::GL::Testing
