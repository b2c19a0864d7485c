/*
 * Holds a pointer to an input stream that the link does not own. The constructor subscribes to the
 * input's destruction signal, and that handler nulls the pointer under the mutex. Every query
 * reaches the input only through `withInput`, which holds the same mutex while it uses the input.
 */
#include "StreamInputLink.h"

#include "host/core/Log.h"

#include <utility>

namespace Valdoran {

StreamInputLink::StreamInputLink(ImageStream* input, std::string category, std::string goneWarning)
    : m_category(std::move(category)), m_goneWarning(std::move(goneWarning)), m_input(input) {
  // Without input no connection is made, so `m_gone` stays false and `warnGone` never logs.
  if (input) m_destroyedConnection = input->signalDestroyed.connect([this] { forget(); });
}

StreamInputLink::~StreamInputLink() {
  if (m_destroyedConnection) m_destroyedConnection->disconnect();
}

ImageStream* StreamInputLink::input() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_input;
}

bool StreamInputLink::forward(std::future<bool> (Stream::*request)(), bool withoutInput) const {
  std::future<bool> answer;
  if (!withInput([&](ImageStream& input) { answer = (input.*request)(); })) return withoutInput;
  // `get` rethrows an exception of the input's operation.
  return answer.get();
}

bool StreamInputLink::supportsPausing() const {
  bool pausing = false;
  withInput([&](ImageStream& input) { pausing = input.supportsPausing(); });
  return pausing;
}

void StreamInputLink::forget() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_input = nullptr;
  m_gone = true;
}

void StreamInputLink::warnGone(std::string_view warning) const {
  // `std::exchange` sets the flag and returns its old value, so only the first call after the
  // input went logs.
  if (!m_gone || warning.empty() || std::exchange(m_goneWarned, true)) return;
  VALDORAN_LOG(Log::Warning, m_category, warning);
}

}  // namespace Valdoran
