#pragma once

#include "host/gl/ContextManager.h"
#include "host/gl/Program.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Valdoran::ImageMath::Test {

/// Skips the calling test when the process has no OpenGL.
#define VALDORAN_REQUIRE_OPENGL()                                                      \
  do {                                                                                 \
    if (!::Valdoran::GL::ContextManager::get().ensureCurrent())                        \
      GTEST_SKIP() << "No OpenGL context can be made (headless EGL on Mesa needed)";   \
  } while (false)

/// A compute program with the given uniform declarations whose main function
/// reads `used` (a float expression over them) into a buffer, so that the
/// uniforms stay active.
inline std::unique_ptr<GL::Program> uniformProgram(std::string const& declarations, std::string const& used) {
  std::string const source = "layout(local_size_x = 1) in;\n" + declarations +
                             "layout(std430, binding = 0) buffer Out { float result; };\n"
                             "void main() { result = " + used + "; }\n";
  return GL::Program::createComputeFromSource(source);
}

/// The value of a float uniform of a built program.
inline float uniformFloat(GL::Program& program, std::string const& name) {
  float value = 0.0f;
  glGetUniformfv(program.id(), program.uniformLocation(name), &value);
  return value;
}

/// The value of an int uniform (also a sampler's unit).
inline int uniformInt(GL::Program& program, std::string const& name) {
  int value = 0;
  glGetUniformiv(program.id(), program.uniformLocation(name), &value);
  return value;
}

}  // namespace Valdoran::ImageMath::Test
