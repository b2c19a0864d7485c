#pragma once

#include "StreamAlgorithmBase.h"

#include "host/algorithm/IoAlgorithm.h"

namespace Valdoran {

/// An IO algorithm that creates a stream (from a device or a simulation);
/// its output is the stream, handed over by `takeOutput`.
class StreamIoAlgorithm : public StreamAlgorithmBase, public IoAlgorithm {
 public:
  using IoAlgorithm::IoAlgorithm;
  ~StreamIoAlgorithm() override = default;

  OwningDataList takeOutput() override { return StreamAlgorithmBase::takeOutput(); }
};

}  // namespace Valdoran
