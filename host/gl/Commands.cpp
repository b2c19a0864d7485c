#include "Commands.h"

namespace Valdoran::GL {

void memoryBarrier(GLbitfield barriers) { glMemoryBarrier(barriers); }
void flush() { glFlush(); }
void finish() { glFinish(); }

}  // namespace Valdoran::GL
