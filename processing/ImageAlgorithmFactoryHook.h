#pragma once

#include "host/algorithm/Algorithm.h"
#include "host/algorithm/DataList.h"
#include "host/image/SharedImageSet.h"
#include "host/stream/ImageStream.h"

#include <initializer_list>
#include <memory>
#include <string>

namespace Valdoran::US {

/// The host's stream executor for `stream`, without an algorithm, set to
/// run the algorithm of `displayName` on each frame from its own worker
/// (blocking off, a queue of one frame).
std::unique_ptr<Algorithm> makeStreamExecutor(ImageStream& stream, std::string const& displayName);

/// The factory hook shared by the image algorithms of the signal processing:
/// - anything but exactly one data item: false;
/// - exactly one image stream of one of `streamKinds`: true, and with `out`
///   the host's stream executor for it, named `displayName`;
/// - else exactly one image set of modality 4 for which `accepts(set)` holds:
///   true, and with `out` a new `A` over that set;
/// - anything else: false.
template <typename A, typename Accepts>
bool createImageAlgorithm(DataList const& data, Algorithm** out, std::string const& displayName,
                          std::initializer_list<int> streamKinds, Accepts const& accepts) {
  if (data.size() != 1) return false;
  auto const sets = data.getImages(0, 4);
  ImageStream* stream = nullptr;
  int streams = 0;
  for (Data* item : data) {
    auto* candidate = dynamic_cast<ImageStream*>(item);
    if (!candidate) continue;
    for (int kind : streamKinds)
      if (candidate->kind() == kind) {
        stream = candidate;
        ++streams;
        break;
      }
  }
  if (streams == 1) {
    if (out) *out = makeStreamExecutor(*stream, displayName).release();
    return true;
  }
  if (sets.size() != 1 || !accepts(*sets.front())) return false;
  if (out) *out = new A(sets.front());
  return true;
}

}  // namespace Valdoran::US
