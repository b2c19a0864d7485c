#pragma once

#include <epoxy/gl.h>

namespace Valdoran::GL {

/// Orders shader writes before later reads of the kinds in `barriers`
/// (GL_SHADER_IMAGE_ACCESS_BARRIER_BIT, GL_ALL_BARRIER_BITS, ...).
void memoryBarrier(GLbitfield barriers);
/// Hands the commands issued so far to the implementation.
void flush();
/// Waits until every command issued so far has completed.
void finish();

}  // namespace Valdoran::GL
