#pragma once

#include "ImageStream.h"

#include "host/core/Signal.h"

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace Valdoran {

/// The link of a stream consumer to an input stream that it does not own and
/// that may be destroyed first, on any thread. The link forgets the input
/// when the input announces its destruction (`Stream::signalDestroyed`); from
/// then on it answers as a link without input, and says once, as a warning
/// under its holder's category, that the input is gone.
///
/// Whatever is asked of the input is asked under the link's mutex, which the
/// input's destruction takes before the input goes: the input cannot go
/// meanwhile. What takes time (the answer to a request) is waited for outside
/// it: an input that is being destroyed meanwhile refuses the request, or
/// answers it before it goes.
class StreamInputLink {
 public:
  /// `input` may be null: a link without input, which never warns.
  /// `goneWarning` is what the uses that bring no warning of their own say
  /// once the input is gone (an empty warning says nothing).
  StreamInputLink(ImageStream* input, std::string category, std::string goneWarning = {});
  /// Cuts the link; waits for an input that is being destroyed on another
  /// thread to have told it so.
  ~StreamInputLink();
  StreamInputLink(StreamInputLink const&) = delete;
  StreamInputLink& operator=(StreamInputLink const&) = delete;

  /// The input; null when there is none or it is gone. Only `withInput`
  /// reaches it safely: it may go right after this returns.
  ImageStream* input() const;

  /// Calls `use(ImageStream&)` while the input is certain to exist and
  /// answers true. Without input it answers false, after the warning (the
  /// first time only, and only when the input went). `use` must not wait for
  /// the input's control thread or for an emission of its signals.
  template <typename Use>
  bool withInput(Use&& use, std::string_view goneWarning) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_input) {
      warnGone(goneWarning);
      return false;
    }
    use(*m_input);
    return true;
  }
  template <typename Use>
  bool withInput(Use&& use) const {
    return withInput(std::forward<Use>(use), m_goneWarning);
  }

  /// Puts `request` (`&Stream::startAsync`, ...) to the input and returns its
  /// answer once it has come; `withoutInput` without input. An exception of
  /// the input's operation passes on unchanged.
  bool forward(std::future<bool> (Stream::*request)(), bool withoutInput) const;

  /// The input's answer; false without input.
  bool supportsPausing() const;

 private:
  void forget();
  /// Called under `m_mutex`.
  void warnGone(std::string_view warning) const;

  std::string const m_category;
  std::string const m_goneWarning;
  // Held while the input is used, so that it cannot go meanwhile.
  std::mutex mutable m_mutex;
  ImageStream* m_input;
  bool m_gone = false;
  bool mutable m_goneWarned = false;
  std::shared_ptr<SignalConnection> m_destroyedConnection;
};

}  // namespace Valdoran
