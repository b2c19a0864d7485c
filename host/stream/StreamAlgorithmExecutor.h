#pragma once

#include "ImageStream.h"

#include "host/algorithm/Algorithm.h"
#include "host/core/Parameter.h"

#include <memory>
#include <mutex>
#include <string>

namespace Valdoran {

/// The host's executor of a single-image algorithm on every frame of a
/// stream. The algorithm is either given or created later by its display name
/// through the factory registry.
class StreamAlgorithmExecutor : public Algorithm {
 public:
  StreamAlgorithmExecutor(ImageStream& stream, std::unique_ptr<Algorithm> algorithm);
  ~StreamAlgorithmExecutor() override;

  /// When true, every frame is processed at once on the thread that emits it;
  /// when false, frames wait in a queue for the executor's own worker thread.
  Parameter<bool> forceBlocking{"forceBlocking", false, this};
  /// Maximum number of frames waiting in the queue (the oldest is dropped
  /// when a new one arrives on a full queue); at least 1.
  Parameter<int> queueSize{"queueSize", 1, this};

  void setStreamAlgorithmName(std::string name);
  std::string streamAlgorithmName() const;

  ImageStream& stream() const { return m_stream; }
  Algorithm* algorithm() const;

  void compute() override;

 private:
  ImageStream& m_stream;
  mutable std::mutex m_mutex;
  std::unique_ptr<Algorithm> m_algorithm;
  std::string m_algorithmName;
};

}  // namespace Valdoran
