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

/// True when the renderer of the current context rasterises on the CPU:
/// Mesa's llvmpipe and softpipe (also under Zink), its classic "Software
/// Rasterizer" and SwiftShader. No OpenGL query says how a renderer works,
/// so its name is what tells; on such a renderer work that the program can
/// do on the CPU itself runs faster there than through the rasteriser's
/// shader emulation. False without a current context. Every context of the
/// process shares one display and driver, so the first answer holds.
bool isSoftwareRenderer();

}  // namespace Valdoran::GL
