/*
 * Shader half of a noise leaf. Naming keys on the noise's key, so leaves with the same key share
 * one name, and only the first declares and binds the two uniforms, Seed and Weights. The value
 * text hands the type number, both uniforms and the parameter texts to valdoranNoise.
 */
#include "NoiseGlBase.h"

#include "ShaderNaming.h"

#include "host/gl/Program.h"

#include <typeindex>

namespace Valdoran::ImageMath::internal {

std::string NoiseGlBase::evalStringImpl(bool, std::string const& a, std::string const& b, int, NoiseType type) const {
  // The type goes in as its integer value: Gaussian 0, Uniform 1, Poisson 2.
  return "valdoranNoise(" + std::to_string(static_cast<int>(type)) + ", " + m_name + "Seed, " + m_name +
         "Weights, " + a + ", " + b + ")";
}

void NoiseGlBase::tagAndAssignNamesImpl(NamingTable& names, CounterTable& counters, std::string const& prefix,
                                        std::uint64_t key) const {
  std::type_index const type(typeid(NoiseGlBase));
  m_prefix = prefix;
  // The key is carried in the address field only to be compared and hashed.
  m_ownsUniform = assignName(names, counters, {reinterpret_cast<void const*>(static_cast<std::uintptr_t>(key)), type},
                             type, prefix, "noise", m_name);
}

void NoiseGlBase::getUniformDefinitionListImpl(std::string& out, std::vector<int> const&, std::string const&) const {
  // The GLSL types uint and ivec3 match the values bound by setArgumentsImpl.
  if (m_ownsUniform) out += "uniform uint " + m_name + "Seed;\nuniform ivec3 " + m_name + "Weights;\n";
}

void NoiseGlBase::getVariableDefinitionListImpl(std::string&, std::vector<int> const&, std::string const&,
                                                NoiseType) const {}

int NoiseGlBase::setArgumentsImpl(GL::Program& program, std::string const& prefix, Eigen::Vector3f const&,
                                  Eigen::Vector3i const& weights, std::uint32_t hashedSeed) const {
  if (!m_ownsUniform) return 0;
  // Maps the prefix stored at naming to the one given now; e.g. "p_noise0" stored with "p_" and
  // bound with "q_" becomes "q_noise0".
  std::string const name = argumentName(m_name, m_prefix, prefix);
  program.setArgument(name + "Seed", static_cast<unsigned>(hashedSeed));
  program.setArgument(name + "Weights", weights);
  // The count matches the two uniforms set just above.
  return 2;
}

}  // namespace Valdoran::ImageMath::internal
