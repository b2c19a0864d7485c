#pragma once

#include "Configurable.h"

#include <memory>
#include <string>

namespace Valdoran {

/// A piece of metadata attached to data (an image, a frame, an image set).
/// Components are stored and restored through their properties, and copied
/// between frames by `clone`.
class DataComponentBase : public Configurable {
 public:
  ~DataComponentBase() override = default;

  /// The identifier under which the component is stored and recreated.
  virtual std::string id() const = 0;
  /// A new copy, owned by the caller.
  virtual std::unique_ptr<DataComponentBase> clone() const = 0;
  /// Takes over the state of `other`, which must be of the same type.
  virtual bool assign(DataComponentBase const& other) = 0;
  /// Equality with `other`, which must be of the same type.
  virtual bool equals(DataComponentBase const& other) const = 0;
};

/// Marks components that know the object they are attached to.
class DataComponentWithParentInterface {
 public:
  virtual ~DataComponentWithParentInterface() = default;
  virtual void setParent(void* parent) = 0;
};

/// Marks components that a list never erases.
class PersistentDataComponent {
 public:
  virtual ~PersistentDataComponent() = default;
};

/// Implements clone, assign and equals for a component type T that is
/// copyable and has an equality operator. `assign` and `equals` take the other
/// component as a T without testing its type: callers match types first.
template <typename T>
class DataComponent : public DataComponentBase {
 public:
  std::unique_ptr<DataComponentBase> clone() const override {
    return std::make_unique<T>(static_cast<T const&>(*this));
  }
  bool assign(DataComponentBase const& other) override {
    static_cast<T&>(*this) = static_cast<T const&>(other);
    return true;
  }
  bool equals(DataComponentBase const& other) const override {
    return static_cast<T const&>(*this) == static_cast<T const&>(other);
  }
};

}  // namespace Valdoran
