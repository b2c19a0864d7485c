#pragma once

namespace Valdoran {

/// Base of everything the host passes to algorithms: image sets and streams.
class Data {
 public:
  /// Kinds the host distinguishes. Image sets are 1 to 4, image streams 5
  /// and 6; 15 marks a stream that the single-image executors refuse.
  enum Kind : int {
    Unknown = 0,
    ImageSet = 1,
    ImageSetKind2 = 2,
    ImageSetKind3 = 3,
    ImageSetKind4 = 4,
    ImageStream = 5,
    ImageStreamKind6 = 6,
    StreamKind15 = 15,
  };

  /// Modalities the system tells apart; 4 marks ultrasound channel data.
  enum Modality : int { NoModality = 0, ChannelData = 4 };

  Data() = default;
  Data(Data const&) = default;
  Data& operator=(Data const&) = default;
  virtual ~Data() = default;

  virtual int kind() const = 0;
};

}  // namespace Valdoran
