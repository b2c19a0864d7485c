#pragma once

#include <epoxy/gl.h>

#include <map>
#include <memory>
#include <string>

namespace Valdoran {
class GlImage;
}

namespace Valdoran::GL {

class AbstractInclude;
class ShaderStorageBuffer;

/// An OpenGL program (a compute program, or a vertex and fragment pair) built
/// from GLSL sources, define text and named includes.
///
/// A stage's text is assembled as "#version 450 core", the preamble (text the
/// program's kind adds, empty by default), the define text, and the source in
/// which every line `#include "name"` is replaced by the text of the include
/// of that name. Setting a text equal to the one the built program has
/// changes nothing and builds nothing. Uniforms are set with `setArgument` whether the
/// program is enabled or not. Every operation needs a current context of the
/// `ContextManager`'s share group (or makes the thread's own context current).
class Program {
 public:
  /// When a change of sources (defines, includes) is built into the program.
  /// These values are this host's choice:
  enum Compilation : int {
    /// 1: now, when every include that the sources name is defined; the call
    /// reports whether the build succeeded (a build that waits for a missing
    /// include counts as success).
    Immediate = 1,
    /// 2: later, at the next `enable`, `dispatchCompute` or uniform lookup.
    Deferred = 2,
  };

  /// A compute program from the resource at `resourcePath` ("Repository/name",
  /// read through the resource system). Null, after logging, when the
  /// resource is missing or an immediate build fails.
  static std::unique_ptr<Program> createCompute(std::string const& resourcePath, std::string const& defines = {},
                                                Compilation mode = Immediate);
  /// A compute program from GLSL source text.
  static std::unique_ptr<Program> createComputeFromSource(std::string const& source, std::string const& defines = {},
                                                          Compilation mode = Immediate);

  virtual ~Program();
  Program(Program const&) = delete;
  Program& operator=(Program const&) = delete;

  /// Builds the program when needed and makes it the current program.
  bool enable();
  void disable();
  /// True when the program has been built without error and is up to date.
  bool isBuilt() const { return m_program != 0 && !m_dirty; }

  /// Replaces the define text.
  bool setDefines(std::string const& defines, Compilation mode = Immediate);
  std::string const& defines() const { return m_defines; }
  /// Takes the include's text under its name (replacing an earlier one of
  /// that name). With `Immediate`, false when the program then fails to build.
  bool addAbstractIncludeDefinition(AbstractInclude const& include, Compilation mode = Immediate);

  /// Sets the uniform `name` (built first when needed). Supported: int,
  /// unsigned, bool, float, double (narrowed to float), Eigen vectors of 2 to
  /// 4 floats, doubles (narrowed) or ints, Eigen 2x2, 3x3, 4x4 float or double
  /// matrices (narrowed), and `GlImage` (bound to a texture unit of its own
  /// for a sampler uniform). False when the program has no such uniform.
  template <typename T>
  bool setArgument(std::string const& name, T const& value);

  /// Binds the texture of `image` to the image uniform `name` with `access`
  /// (GL_READ_ONLY, GL_WRITE_ONLY, GL_READ_WRITE), every layer of a layered
  /// texture. Each image uniform keeps its own image unit.
  bool bindImage(std::string const& name, GlImage const& image, GLenum access = GL_WRITE_ONLY);
  /// Unbinds the images bound by `bindImage`. With `forgetUnits` true the
  /// program also forgets which unit each image uniform had, so that the
  /// next bindings start again at unit 0.
  void unbindImages(bool forgetUnits = true);

  /// Binds `buffer` to the shader storage block `blockName`; each block keeps
  /// a binding point of its own. False when the program has no such block.
  bool bindShaderStorageBuffer(std::string const& blockName, ShaderStorageBuffer const& buffer);
  /// Unbinds the buffers bound by `bindShaderStorageBuffer`.
  void unbindShaderStorageBuffers();

  /// Runs the enabled compute program over the given work-group counts.
  void dispatchCompute(GLuint x, GLuint y = 1, GLuint z = 1);

  GLuint id() const { return m_program; }
  /// Location of the uniform `name`, -1 when there is none.
  GLint uniformLocation(std::string const& name);

 protected:
  /// Sources by stage (GL_COMPUTE_SHADER, GL_VERTEX_SHADER, GL_FRAGMENT_SHADER).
  explicit Program(std::map<GLenum, std::string> sources, std::string defines);
  /// Builds now when the sources are complete; false on a failed build.
  bool applyChange(Compilation mode);
  /// Replaces the preamble.
  bool setPreamble(std::string const& preamble, Compilation mode);
  /// True when `text` already stands in `current` of a program that is up to date.
  bool isUnchanged(std::string const& current, std::string const& text) const { return isBuilt() && current == text; }
  bool build();
  /// The source of `stage`, empty when the program has none.
  std::string source(GLenum stage) const;

 private:
  /// The text of one stage, or false when it names an include that is not defined.
  bool assemble(std::string const& source, std::string& text) const;
  GLint textureUnitFor(std::string const& name);

  std::map<GLenum, std::string> m_sources;
  std::string m_preamble;
  std::string m_defines;
  std::map<std::string, std::string> m_includes;
  std::map<std::string, GLint> m_imageUnits;
  std::map<std::string, GLint> m_textureUnits;
  std::map<std::string, GLuint> m_storageBindings;
  GLuint m_program = 0;
  bool m_dirty = true;
};

}  // namespace Valdoran::GL
