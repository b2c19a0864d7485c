#pragma once

#include "host/algorithm/Data.h"

#include <string>

namespace Valdoran {

/// A live stream of images. Its kind tells what it carries: 5 streams of 2-D
/// images, 6 streams of volumes (channel data among them); 15 marks streams
/// of other data that image algorithms do not take.
class ImageStream : public Data {
 public:
  explicit ImageStream(int kind = ImageStream::Kind2D) : m_kind(kind) {}
  ~ImageStream() override = default;

  static constexpr int Kind2D = 5;
  static constexpr int KindVolume = 6;
  static constexpr int KindOther = 15;

  int kind() const override { return m_kind; }

  std::string const& name() const { return m_name; }
  void setName(std::string name) { m_name = std::move(name); }

 private:
  int m_kind;
  std::string m_name;
};

}  // namespace Valdoran
