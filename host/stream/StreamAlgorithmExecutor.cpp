#include "StreamAlgorithmExecutor.h"

namespace Valdoran {

StreamAlgorithmExecutor::StreamAlgorithmExecutor(ImageStream& stream, std::unique_ptr<Algorithm> algorithm)
    : m_stream(stream), m_algorithm(std::move(algorithm)) {
  queueSize.setAttribute("min", "1");
}

StreamAlgorithmExecutor::~StreamAlgorithmExecutor() = default;

void StreamAlgorithmExecutor::setStreamAlgorithmName(std::string name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_algorithmName = std::move(name);
}

std::string StreamAlgorithmExecutor::streamAlgorithmName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_algorithmName;
}

Algorithm* StreamAlgorithmExecutor::algorithm() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_algorithm.get();
}

void StreamAlgorithmExecutor::compute() {
  // Frames arrive through the stream; the executor only needs a stream to run.
  setStatus(Success);
}

}  // namespace Valdoran
