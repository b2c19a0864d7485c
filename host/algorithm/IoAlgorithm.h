#pragma once

#include "Algorithm.h"

#include <string>
#include <vector>

namespace Valdoran {

/// An algorithm that creates or reads data itself (files, streams).
class IoAlgorithm : public Algorithm {
 public:
  /// Directions (our choice of numbers): 0 loads or creates data, 1 saves it.
  enum IoMode : int { Load = 0, Save = 1 };
  /// Kinds of location the algorithm works with, as flags: 1 a file.
  enum LocationKind : int { File = 1 };

  explicit IoAlgorithm(int ioMode = Load, int locationKinds = File)
      : m_ioMode(ioMode), m_locationKinds(locationKinds) {}

  int ioMode() const { return m_ioMode; }
  int supportedLocations() const { return m_locationKinds; }

  /// Extensions (without dot) of the files the algorithm handles; none by default.
  virtual std::vector<std::string> supportedFileExtensions() const { return {}; }
  /// True when the file's extension is one of `supportedFileExtensions`.
  bool canLoad(std::string const& path) const;

  /// Where to read or write, set by the host before `compute`.
  std::string const& location() const { return m_location; }
  void setLocation(std::string location) { m_location = std::move(location); }

  /// Takes the user's global settings for this algorithm; called by the
  /// factory right after creation.
  virtual void configureFromGlobalSettings() {}

 private:
  int m_ioMode;
  int m_locationKinds;
  std::string m_location;
};

}  // namespace Valdoran
