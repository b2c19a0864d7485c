#pragma once

#include "StreamAlgorithmBase.h"

#include "host/algorithm/Algorithm.h"

namespace Valdoran {

/// An algorithm whose output is a stream (a processing stage of a live
/// stream, say). Its output is the stream, handed over by `takeOutput`.
class StreamAlgorithm : public StreamAlgorithmBase, public Algorithm {
 public:
  ~StreamAlgorithm() override = default;

  OwningDataList takeOutput() override { return StreamAlgorithmBase::takeOutput(); }
};

}  // namespace Valdoran
