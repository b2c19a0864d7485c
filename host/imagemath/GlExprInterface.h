#pragma once

#include "MagFilter.h"
#include "TaggingIndex.h"
#include "Wrap.h"

#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace Valdoran::GL {
class Program;
}

namespace Valdoran::ImageMath {
class ExprInterface;
}

namespace Valdoran::ImageMath::internal {

/// Naming table of a shader naming pass: the key of a named value and the
/// address of the name string that holds its name.
using NamingTable = std::unordered_map<TaggingIndex, void const*>;
/// Counter table of a naming pass: the next number per node type (absent = 0).
using CounterTable = std::unordered_map<std::type_index, int>;

/// The shader side of an expression node. The GPU evaluator walks a tree
/// through it: it names the uniforms of the tree, collects their declarations
/// and the variable definitions, writes the GLSL text of the tree's value and
/// binds the values to a program.
///
/// Every text is GLSL that compiles inside a shader composed by `ExprShader`,
/// which declares the helper functions and the current pixel that the texts
/// refer to. A node's value text converts to a vec4 (channels in r, g, b, a)
/// through the helper `valdoranVec4`.
///
/// The index list of the declaration and binding operations is opaque to the
/// nodes: they pass it on (the noise leaf extends it for its parameters).
///
/// A naming pass writes names into const nodes (their name fields are
/// mutable): one tree must never be named or turned into text on two threads
/// at once.
class GlExprInterface {
 public:
  GlExprInterface() = default;
  GlExprInterface(GlExprInterface const&) = default;
  GlExprInterface& operator=(GlExprInterface const&) = default;
  virtual ~GlExprInterface();

  /// GLSL text of the node's value; with `tag` the subtree is named first.
  virtual std::string evalString(bool tag) const = 0;
  /// Gives the uniforms of the subtree their names.
  virtual void tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const = 0;
  /// Appends the declarations that the subtree needs at global scope
  /// (uniforms, and functions of nodes that need a scope of their own).
  virtual void getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                        std::string const& prefix) const = 0;
  /// Appends the variable definitions that the subtree's text refers to, as
  /// statements of the shader's main function, operands before their users.
  virtual void getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                         std::string const& prefix) const = 0;
  /// Binds the subtree's values to the program; returns the number bound.
  virtual int setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const = 0;

  /// The shader halves of the nodes held inside this one.
  virtual std::vector<GlExprInterface*> children() = 0;
  virtual std::vector<GlExprInterface const*> children() const = 0;

  /// Image leaves store the value and return true when it changed; inner
  /// nodes pass it to their children and return true when any changed.
  virtual bool setMagFilter(MagFilter filter);
  virtual bool setWrap(Wrap wrap);

  /// The CPU face of the same node (never null for the shader half of a node).
  ExprInterface const* exprInterface() const;
  ExprInterface* exprInterface();

 protected:
  /// The operation applied to every child in the order of `children()`.
  void tagChildren(NamingTable& names, CounterTable& counters, std::string const& prefix) const;
  void uniformDefinitionsOfChildren(std::string& out, std::vector<int> const& indices, std::string const& prefix) const;
  void variableDefinitionsOfChildren(std::string& out, std::vector<int> const& indices,
                                     std::string const& prefix) const;
  int argumentsOfChildren(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const;
};

}  // namespace Valdoran::ImageMath::internal
