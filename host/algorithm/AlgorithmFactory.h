#pragma once

#include "Algorithm.h"
#include "DataList.h"
#include "IoAlgorithm.h"

#include "host/core/Flags.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/String.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

namespace Valdoran {

/// A named collection of algorithm descriptors. Each descriptor can tell
/// whether its algorithm fits a selection of data and build it from them.
class AlgorithmFactory {
 public:
  struct Descriptor {
    /// Attribute flags. `Advanced` (value 2) lists the algorithm only in the
    /// advanced menus and keeps it out of automatic suggestions.
    enum AlgorithmAttributes : int { None = 0, Advanced = 2 };

    std::string id;
    std::string menuPath;
    Flags<AlgorithmAttributes> flags;
    bool isIo = false;
    std::function<std::unique_ptr<Algorithm>(DataList const&)> create;
    std::function<bool(DataList const&)> compatible;

    /// The last ";"-separated token of the menu path (the whole path when
    /// splitting gives no token).
    std::string displayName() const { return displayNameOf(menuPath); }
  };

  explicit AlgorithmFactory(std::string name) : m_name(std::move(name)) {}
  AlgorithmFactory(AlgorithmFactory const&) = delete;
  AlgorithmFactory& operator=(AlgorithmFactory const&) = delete;
  virtual ~AlgorithmFactory() = default;

  std::string const& name() const { return m_name; }

  virtual std::unique_ptr<Algorithm> instantiateAlgorithm(std::string const& id, DataList const& data) const;
  virtual std::unique_ptr<Algorithm> instantiateIoAlgorithm(std::string const& id, DataList const& data) const;
  virtual std::vector<Descriptor const*> compatibleDescriptors(DataList const& data) const;
  virtual std::vector<Descriptor const*> compatibleIoDescriptors(DataList const& data) const;
  /// IO descriptors that can open the given file (matched by the menu path's
  /// file filter; none in the base factory).
  virtual std::vector<Descriptor const*> compatibleIoDescriptors(std::string const& filePath) const;
  /// The descriptor with this full identifier, or with this display name
  /// when `byDisplayName` is true.
  virtual Descriptor const* algorithmDescriptor(std::string const& name, bool byDisplayName) const;
  virtual std::vector<Descriptor> const& algorithmDescriptors() const { return m_descriptors; }
  virtual std::vector<Descriptor const*> ioAlgorithmDescriptors() const;

  /// The full identifier under which the type was registered, if any.
  std::optional<std::string> identifierOf(std::type_index type) const;

  static std::string displayNameOf(std::string const& menuPath);

 protected:
  /// Registers algorithm T under "<factory name>.<id>". T either has a static
  /// `createCompatible(DataList const&, Algorithm**)`, or is an IO algorithm
  /// that is default-constructed for an empty selection.
  template <typename T>
  void registerAlgorithm(std::string id, std::string menuPath, Flags<Descriptor::AlgorithmAttributes> flags = {},
                         std::optional<Properties> preset = std::nullopt);

 private:
  template <typename T, typename = void>
  struct HasCreateCompatible : std::false_type {};
  template <typename T>
  struct HasCreateCompatible<
      T, std::void_t<decltype(T::createCompatible(std::declval<DataList const&>(), std::declval<Algorithm**>()))>>
      : std::true_type {};

  bool isRegistered(std::string const& id) const;
  static std::unique_ptr<Algorithm> finish(std::unique_ptr<Algorithm> algorithm, std::string const& id,
                                           std::string const& menuPath, DataList const& data,
                                           std::optional<Properties> const& preset);
  static void logCreationFailure(std::string const& menuPath, std::exception const& e);

  std::string m_name;
  std::vector<Descriptor> m_descriptors;
  std::map<std::type_index, std::string> m_typeMap;
};

template <typename T>
void AlgorithmFactory::registerAlgorithm(std::string id, std::string menuPath,
                                         Flags<Descriptor::AlgorithmAttributes> flags,
                                         std::optional<Properties> preset) {
  if (!m_name.empty()) id = m_name + "." + id;
  if (isRegistered(id)) {
    VALDORAN_LOG(Log::Warning, "AlgorithmFactory", "Algorithm already registered: " << id);
    return;
  }
  Descriptor d;
  d.id = id;
  d.menuPath = menuPath;
  d.flags = flags;
  d.isIo = std::is_base_of_v<IoAlgorithm, T>;
  if constexpr (HasCreateCompatible<T>::value) {
    d.create = [id, menuPath, preset](DataList const& data) -> std::unique_ptr<Algorithm> {
      Algorithm* result = nullptr;
      try {
        T::createCompatible(data, &result);
      } catch (std::exception const& e) {
        logCreationFailure(menuPath, e);
        return nullptr;
      }
      return finish(std::unique_ptr<Algorithm>(result), id, menuPath, data, preset);
    };
    d.compatible = [](DataList const& data) { return T::createCompatible(data, nullptr); };
  } else {
    d.create = [id, menuPath, preset](DataList const& data) -> std::unique_ptr<Algorithm> {
      if (!data.empty()) return nullptr;
      std::unique_ptr<Algorithm> result;
      try {
        result = std::make_unique<T>();
      } catch (std::exception const& e) {
        logCreationFailure(menuPath, e);
        return nullptr;
      }
      return finish(std::move(result), id, menuPath, data, preset);
    };
    d.compatible = [](DataList const& data) { return data.empty(); };
  }
  m_descriptors.push_back(std::move(d));
  m_typeMap[std::type_index(typeid(T))] = id;
}

}  // namespace Valdoran
