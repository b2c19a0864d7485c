/*
 * Maps an image set's kind to the stream kind that carries it: 2-D kinds give Kind2D, volume kinds
 * give KindVolume.
 */
#include "ImageStream.h"

namespace Valdoran {

int ImageStream::streamKindOf(int imageSetKind) {
  switch (imageSetKind) {
    case Data::ImageSet:
    case Data::ImageSetKind3:
      return Kind2D;
    case Data::ImageSetKind2:
    case Data::ImageSetKind4:
      return KindVolume;
    default:
      return Data::Unknown;
  }
}

}  // namespace Valdoran
