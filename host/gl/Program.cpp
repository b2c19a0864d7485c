/*
 * Assembles GLSL stage sources into an OpenGL program, builds it lazily and sets its uniforms,
 * image units and storage buffers. Setting the preamble, defines or include text goes through
 * applyChange, which marks the program dirty and builds at once only in Immediate mode. enable,
 * uniformLocation and bindShaderStorageBuffer build a dirty program before using it. A successful
 * build replaces the old program and clears the texture, image and storage unit maps, so bindings
 * must be made again after any rebuild.
 */
#include "Program.h"

#include "AbstractInclude.h"
#include "ContextManager.h"
#include "GlImage.h"
#include "ShaderStorageBuffer.h"
#include "host/core/Log.h"
#include "host/core/ResourceSystem.h"

#include <Eigen/Core>

#include <regex>
#include <sstream>
#include <vector>

namespace Valdoran::GL {
namespace {

char const* kProgramCategory = "GL::Program";

char const* stageName(GLenum stage) {
  switch (stage) {
    case GL_COMPUTE_SHADER: return "compute";
    case GL_VERTEX_SHADER: return "vertex";
    case GL_FRAGMENT_SHADER: return "fragment";
    default: return "shader";
  }
}

// Returns 0 after logging the info log when compilation fails. The shader object is already
// deleted then, so callers only need to check for 0.
GLuint compileStage(GLenum stage, std::string const& text) {
  GLuint shader = glCreateShader(stage);
  char const* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // At least one byte, so data() is writable even when the driver reports an empty log.
  std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  VALDORAN_LOG(Log::Error, kProgramCategory, "Compiling the " << stageName(stage) << " stage failed: " << log.c_str());
  glDeleteShader(shader);
  return 0;
}

/// Matches a line `#include "name"`.
std::regex const& includeLine() {
  // Matches only a whole line with a quoted name; the name is capture 1, which is looked up in
  // m_includes.
  static std::regex const pattern(R"re(^[ \t]*#[ \t]*include[ \t]*"([^"]+)"[ \t]*$)re");
  return pattern;
}

}  // namespace

// Stores the sources only; nothing is compiled until applyChange or a dirty check builds.
Program::Program(std::map<GLenum, std::string> sources, std::string defines)
    : m_sources(std::move(sources)), m_defines(std::move(defines)) {}

Program::~Program() {
  if (!m_program) return;
  GLuint const program = m_program;
  // Deletion runs through runWithOpenGL, so the destructor can be called without a current
  // context. The id is copied because the object is destroyed by then.
  ContextManager::get().runWithOpenGL([program] { glDeleteProgram(program); });
}

std::unique_ptr<Program> Program::createComputeFromSource(std::string const& source, std::string const& defines,
                                                          Compilation mode) {
  // Null when an Immediate build fails; a Deferred program is returned unbuilt.
  std::unique_ptr<Program> program(new Program({{GL_COMPUTE_SHADER, source}}, defines));
  if (!program->applyChange(mode)) return nullptr;
  return program;
}

std::unique_ptr<Program> Program::createCompute(std::string const& resourcePath, std::string const& defines,
                                                Compilation mode) {
  auto resource = Resource::query(resourcePath);
  if (!resource) {
    VALDORAN_LOG(Log::Error, kProgramCategory, "No compute program source \"" << resourcePath << "\"");
    return nullptr;
  }
  return createComputeFromSource(std::string(resource->text()), defines, mode);
}

bool Program::assemble(std::string const& source, std::string& text) const {
  std::ostringstream out;
  out << "#version 450 core\n" << m_preamble << m_defines << "\n";
  std::istringstream lines(source);
  std::string line;
  int number = 0;
  out << "#line 1\n";
  while (std::getline(lines, line)) {
    ++number;
    std::smatch match;
    if (std::regex_match(line, match, includeLine())) {
      auto include = m_includes.find(match[1].str());
      // An include name with no definition fails the whole stage.
      if (include == m_includes.end()) return false;
      out << include->second << "\n#line " << number + 1 << "\n";
    } else {
      out << line << "\n";
    }
  }
  text = out.str();
  return true;
}

bool Program::applyChange(Compilation mode) {
  m_dirty = true;
  // Deferred mode only marks the program dirty; the next enable or uniformLocation builds it.
  if (mode != Immediate) return true;
  // Checks that every stage assembles before compiling, so an include not yet added leaves the
  // program dirty and returns true instead of a failed build.
  for (auto const& [stage, source] : m_sources) {
    std::string text;
    if (!assemble(source, text)) return true;  // waits for an include
  }
  return build();
}

bool Program::build() {
  // Building needs a current context; on failure m_dirty stays set, so a later call tries again.
  if (!ContextManager::get().ensureCurrent()) {
    VALDORAN_LOG(Log::Error, kProgramCategory, "No OpenGL context to build a program in");
    return false;
  }
  std::vector<GLuint> shaders;
  bool ok = true;
  for (auto const& [stage, source] : m_sources) {
    std::string text;
    if (!assemble(source, text)) {
      VALDORAN_LOG(Log::Error, kProgramCategory, "The " << stageName(stage) << " stage names an include that is not defined");
      ok = false;
      // Stops at the first failing stage; shaders already compiled are deleted after the loop.
      break;
    }
    GLuint shader = compileStage(stage, text);
    if (!shader) {
      ok = false;
      break;
    }
    shaders.push_back(shader);
  }
  GLuint program = 0;
  if (ok) {
    program = glCreateProgram();
    for (GLuint shader : shaders) glAttachShader(program, shader);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
      GLint length = 0;
      glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
      std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
      glGetProgramInfoLog(program, length, nullptr, log.data());
      VALDORAN_LOG(Log::Error, kProgramCategory, "Linking a program failed: " << log.c_str());
      glDeleteProgram(program);
      program = 0;
      ok = false;
    }
  }
  // Shaders can go once linking has run, whether it succeeded or not.
  for (GLuint shader : shaders) glDeleteShader(shader);
  if (!ok) return false;
  // The old program is kept until a new one links, and is deleted only then.
  if (m_program) glDeleteProgram(m_program);
  m_program = program;
  m_dirty = false;
  // Unit numbers belonged to the old program's uniforms and blocks, so they are given out again
  // from zero on the next bind.
  m_imageUnits.clear();
  m_textureUnits.clear();
  m_storageBindings.clear();
  return true;
}

std::string Program::source(GLenum stage) const {
  auto it = m_sources.find(stage);
  return it != m_sources.end() ? it->second : std::string();
}

bool Program::enable() {
  // glUseProgram runs only after a successful build; a dirty program that fails to build is not
  // made current.
  if (m_dirty && !build()) return false;
  glUseProgram(m_program);
  return true;
}

void Program::disable() { glUseProgram(0); }

bool Program::setPreamble(std::string const& preamble, Compilation mode) {
  if (isUnchanged(m_preamble, preamble)) return true;
  m_preamble = preamble;
  return applyChange(mode);
}

bool Program::setDefines(std::string const& defines, Compilation mode) {
  if (isUnchanged(m_defines, defines)) return true;
  m_defines = defines;
  return applyChange(mode);
}

bool Program::addAbstractIncludeDefinition(AbstractInclude const& include, Compilation mode) {
  std::string text = include.glslText();
  auto const existing = m_includes.find(include.name());
  // Includes are keyed by name, so a later definition with the same name replaces the earlier
  // text.
  if (existing != m_includes.end() && isUnchanged(existing->second, text)) return true;
  m_includes[include.name()] = std::move(text);
  return applyChange(mode);
}

GLint Program::uniformLocation(std::string const& name) {
  // Returns -1 when the build fails, the same value OpenGL gives for an unknown or unused uniform,
  // so callers treat both alike.
  if (m_dirty && !build()) return -1;
  return glGetUniformLocation(m_program, name.c_str());
}

GLint Program::textureUnitFor(std::string const& name) {
  // Each new name takes the next unit, counting from 0: the first sampler set gets unit 0 and the
  // second unit 1. A name already present keeps its unit.
  auto [it, added] = m_textureUnits.emplace(name, static_cast<GLint>(m_textureUnits.size()));
  return it->second;
}

namespace {

template <typename Vector>
Eigen::Vector4f narrowed(Vector const& v) {
  // Missing components stay zero, and double vectors are narrowed to float here.
  Eigen::Vector4f f = Eigen::Vector4f::Zero();
  for (int i = 0; i < v.size(); ++i) f[i] = static_cast<float>(v[i]);
  return f;
}

}  // namespace

template <typename T>
bool Program::setArgument(std::string const& name, T const& value) {
  // Builds the program if it is dirty; a name the program does not use returns false and sets
  // nothing.
  GLint const location = uniformLocation(name);
  if (location < 0) return false;
  // glProgramUniform* writes into the program object directly, so the program does not have to be
  // current.
  GLuint const p = m_program;
  if constexpr (std::is_same_v<T, int>) {
    glProgramUniform1i(p, location, value);
  } else if constexpr (std::is_same_v<T, unsigned>) {
    glProgramUniform1ui(p, location, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    // GLSL bools are set through the integer entry point as 1 or 0.
    glProgramUniform1i(p, location, value ? 1 : 0);
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    glProgramUniform1f(p, location, static_cast<float>(value));
  } else if constexpr (std::is_same_v<T, GlImage>) {
    // A texture argument binds the texture to this name's unit and sets the sampler uniform to
    // that unit number.
    GLint const unit = textureUnitFor(name);
    glBindTextureUnit(static_cast<GLuint>(unit), value.id());
    glProgramUniform1i(p, location, unit);
  } else if constexpr (std::is_same_v<typename T::Scalar, int>) {
    static_assert(T::ColsAtCompileTime == 1);
    if constexpr (T::RowsAtCompileTime == 2) glProgramUniform2i(p, location, value[0], value[1]);
    if constexpr (T::RowsAtCompileTime == 3) glProgramUniform3i(p, location, value[0], value[1], value[2]);
    if constexpr (T::RowsAtCompileTime == 4) glProgramUniform4i(p, location, value[0], value[1], value[2], value[3]);
  } else if constexpr (T::ColsAtCompileTime == 1) {
    Eigen::Vector4f const f = narrowed(value);
    if constexpr (T::RowsAtCompileTime == 2) glProgramUniform2f(p, location, f[0], f[1]);
    if constexpr (T::RowsAtCompileTime == 3) glProgramUniform3f(p, location, f[0], f[1], f[2]);
    if constexpr (T::RowsAtCompileTime == 4) glProgramUniform4f(p, location, f[0], f[1], f[2], f[3]);
  } else {
    // Eigen stores column-major, as OpenGL expects.
    Eigen::Matrix<float, T::RowsAtCompileTime, T::ColsAtCompileTime> const f = value.template cast<float>();
    if constexpr (T::RowsAtCompileTime == 2) glProgramUniformMatrix2fv(p, location, 1, GL_FALSE, f.data());
    if constexpr (T::RowsAtCompileTime == 3) glProgramUniformMatrix3fv(p, location, 1, GL_FALSE, f.data());
    if constexpr (T::RowsAtCompileTime == 4) glProgramUniformMatrix4fv(p, location, 1, GL_FALSE, f.data());
  }
  return true;
}

// These explicit instantiations provide setArgument for exactly the listed types to other
// translation units.
template bool Program::setArgument<int>(std::string const&, int const&);
template bool Program::setArgument<unsigned>(std::string const&, unsigned const&);
template bool Program::setArgument<bool>(std::string const&, bool const&);
template bool Program::setArgument<float>(std::string const&, float const&);
template bool Program::setArgument<double>(std::string const&, double const&);
template bool Program::setArgument<GlImage>(std::string const&, GlImage const&);
template bool Program::setArgument<Eigen::Vector2i>(std::string const&, Eigen::Vector2i const&);
template bool Program::setArgument<Eigen::Vector3i>(std::string const&, Eigen::Vector3i const&);
template bool Program::setArgument<Eigen::Vector4i>(std::string const&, Eigen::Vector4i const&);
template bool Program::setArgument<Eigen::Vector2f>(std::string const&, Eigen::Vector2f const&);
template bool Program::setArgument<Eigen::Vector3f>(std::string const&, Eigen::Vector3f const&);
template bool Program::setArgument<Eigen::Vector4f>(std::string const&, Eigen::Vector4f const&);
template bool Program::setArgument<Eigen::Vector2d>(std::string const&, Eigen::Vector2d const&);
template bool Program::setArgument<Eigen::Vector3d>(std::string const&, Eigen::Vector3d const&);
template bool Program::setArgument<Eigen::Vector4d>(std::string const&, Eigen::Vector4d const&);
template bool Program::setArgument<Eigen::Matrix2f>(std::string const&, Eigen::Matrix2f const&);
template bool Program::setArgument<Eigen::Matrix3f>(std::string const&, Eigen::Matrix3f const&);
template bool Program::setArgument<Eigen::Matrix4f>(std::string const&, Eigen::Matrix4f const&);
template bool Program::setArgument<Eigen::Matrix2d>(std::string const&, Eigen::Matrix2d const&);
template bool Program::setArgument<Eigen::Matrix3d>(std::string const&, Eigen::Matrix3d const&);
template bool Program::setArgument<Eigen::Matrix4d>(std::string const&, Eigen::Matrix4d const&);

bool Program::bindImage(std::string const& name, GlImage const& image, GLenum access) {
  GLint const location = uniformLocation(name);
  if (location < 0) return false;
  // Image units are numbered per name, like texture units, but from their own map.
  auto [it, added] = m_imageUnits.emplace(name, static_cast<GLint>(m_imageUnits.size()));
  GLuint const unit = static_cast<GLuint>(it->second);
  // A layered texture binds all of its layers; the format passed is the texture's own internal
  // format.
  glBindImageTexture(unit, image.id(), 0, image.isLayered() ? GL_TRUE : GL_FALSE, 0, access, image.internalFormat());
  glProgramUniform1i(m_program, location, it->second);
  return true;
}

void Program::unbindImages(bool forgetUnits) {
  // Each unit is bound back to texture 0. The units are kept unless forgetUnits is true, so the
  // next bindImage reuses the same numbers.
  for (auto const& [name, unit] : m_imageUnits)
    glBindImageTexture(static_cast<GLuint>(unit), 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32F);
  if (forgetUnits) m_imageUnits.clear();
}

bool Program::bindShaderStorageBuffer(std::string const& blockName, ShaderStorageBuffer const& buffer) {
  if (m_dirty && !build()) return false;
  GLuint const block = glGetProgramResourceIndex(m_program, GL_SHADER_STORAGE_BLOCK, blockName.c_str());
  if (block == GL_INVALID_INDEX) return false;
  // The block binding is set on the program only the first time a block name is seen; later calls
  // just rebind the buffer to the stored binding point.
  auto [it, added] = m_storageBindings.emplace(blockName, static_cast<GLuint>(m_storageBindings.size()));
  if (added) glShaderStorageBlockBinding(m_program, block, it->second);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, it->second, buffer.id());
  return true;
}

void Program::unbindShaderStorageBuffers() {
  for (auto const& [name, binding] : m_storageBindings) glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
}

void Program::dispatchCompute(GLuint x, GLuint y, GLuint z) {
  // Builds and makes the program current first; if the build fails, nothing is dispatched.
  if (!enable()) return;
  glDispatchCompute(x, y, z);
}

}  // namespace Valdoran::GL
