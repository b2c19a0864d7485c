#pragma once

#include "host/algorithm/Algorithm.h"
#include "host/algorithm/DataList.h"

namespace Valdoran::US {

/// A menu entry that runs the host's "Advanced Scan-conversion" on every frame
/// of a live stream: `createCompatible` hands back the host's stream executor
/// set up for it. The class itself does no image work.
class StreamScanConversionAlgorithm : public Algorithm {
 public:
  StreamScanConversionAlgorithm() = default;

  static bool createCompatible(DataList const& data, Algorithm** a);

  void compute() override;
  OwningDataList takeOutput() override { return {}; }
};

}  // namespace Valdoran::US
