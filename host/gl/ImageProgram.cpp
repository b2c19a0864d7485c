/*
 * Runs a fragment shader as a full-viewport pass that writes into a GlImage. The constructor pairs
 * a fixed vertex stage with a fragment source read from a resource or given directly, and marks
 * the program invalid when that source is empty. setTargetFormat puts target-kind defines into the
 * preamble. compute draws one covering triangle per slice into a framebuffer made for that call,
 * optionally limited by a scissor to a pixel region.
 */
#include "ImageProgram.h"

#include "ContextManager.h"
#include "GlImage.h"
#include "host/core/Log.h"
#include "host/core/ResourceSystem.h"

#include <algorithm>
#include <cmath>

namespace Valdoran::GL {
namespace {

char const* kImageProgramCategory = "GL::ImageProgram";

/// One triangle that covers the viewport; the texture coordinate is 0 .. 1
/// across the viewport.
char const* const kVertexSource = R"(out vec2 v_texCoord;
void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_texCoord = corner;
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

/// The fragment source, empty (after logging) when the resource is missing.
std::string fragmentSource(std::string const& fragment, std::string const& extraText, bool fragmentIsSource) {
  // The extra text goes first, and the newline keeps its last line from joining the first source
  // line.
  if (fragmentIsSource) return extraText + "\n" + fragment;
  auto resource = Resource::query(fragment);
  if (!resource) {
    VALDORAN_LOG(Log::Error, kImageProgramCategory, "No fragment program source \"" << fragment << "\"");
    // The constructor tests for this empty source to set m_valid false.
    return {};
  }
  return extraText + "\n" + std::string(resource->text());
}

/// Frame-buffer and vertex-array objects are not shared between contexts, so
/// each pass makes its own in the current context.
struct PassObjects {
  GLuint framebuffer = 0;
  GLuint vertexArray = 0;
  // Needs a current context; compute creates it only after ensureCurrent succeeds.
  PassObjects() {
    glCreateFramebuffers(1, &framebuffer);
    glCreateVertexArrays(1, &vertexArray);
  }
  // Unbinds before deleting and turns the scissor test off, so every return from compute, early
  // ones included, leaves this pass's state behind it.
  ~PassObjects() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteVertexArrays(1, &vertexArray);
    glDisable(GL_SCISSOR_TEST);
  }
};

}  // namespace

ImageProgram::ImageProgram(std::string const& fragment, std::string const& extraText, bool fragmentIsSource,
                           TexCoordMode, Compilation compilation)
    : Program({{GL_VERTEX_SHADER, kVertexSource},
               {GL_FRAGMENT_SHADER, fragmentSource(fragment, extraText, fragmentIsSource)}},
              {}) {
  // Only checks that the source was read; compile errors show up later as a failed enable in
  // compute.
  m_valid = !source(GL_FRAGMENT_SHADER).empty();
  if (m_valid) applyChange(compilation);
}

bool ImageProgram::setTargetFormat(ImageDescriptor const& target, Compilation mode) {
  // Float is the default, so HalfFloat and every type not listed below define
  // VALDORAN_TARGET_FLOAT.
  char const* kind = "VALDORAN_TARGET_FLOAT";
  switch (target.pixelType()) {
    case PixelType::Char:
    case PixelType::Short:
    case PixelType::Int: kind = "VALDORAN_TARGET_INT"; break;
    case PixelType::UChar:
    case PixelType::UShort:
    case PixelType::UInt: kind = "VALDORAN_TARGET_UINT"; break;
    default: break;
  }
  // Replaces the whole preamble, so any earlier preamble text is dropped.
  return setPreamble(std::string("#define ") + kind + "\n#define VALDORAN_TARGET_CHANNELS " +
                         std::to_string(target.channels()) + "\n",
                     mode);
}

bool ImageProgram::compute(GlImage& target, Geometry::AlignedBox const& region) {
  // enable builds the program first when a change has left it dirty.
  if (!m_valid || !ContextManager::get().ensureCurrent() || !enable()) return false;
  ImageDescriptor const& d = target.descriptor();
  PassObjects objects;
  glBindVertexArray(objects.vertexArray);
  glViewport(0, 0, d.width(), d.height());
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  if (!region.isEmpty()) {
    // Pixels whose centres (i + 0.5) lie inside the region.
    int const x0 = std::max(0, static_cast<int>(std::ceil(region.min().x() - 0.5)));
    int const y0 = std::max(0, static_cast<int>(std::ceil(region.min().y() - 0.5)));
    int const x1 = std::min(d.width() - 1, static_cast<int>(std::floor(region.max().x() - 0.5)));
    int const y1 = std::min(d.height() - 1, static_cast<int>(std::floor(region.max().y() - 0.5)));
    // A region that holds no pixel centre writes nothing but still counts as success.
    if (x1 < x0 || y1 < y0) return true;
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  }
  // Looked up once; programs without u_slice still render every slice with the same uniforms.
  bool const hasSlice = uniformLocation("u_slice") >= 0;
  for (int slice = 0; slice < d.slices(); ++slice) {
    if (target.isLayered())
      glNamedFramebufferTextureLayer(objects.framebuffer, GL_COLOR_ATTACHMENT0, target.id(), 0, slice);
    else
      glNamedFramebufferTexture(objects.framebuffer, GL_COLOR_ATTACHMENT0, target.id(), 0);
    glNamedFramebufferDrawBuffer(objects.framebuffer, GL_COLOR_ATTACHMENT0);
    // Checked on each pass of the loop, because the attachment is set anew for each slice.
    if (glCheckNamedFramebufferStatus(objects.framebuffer, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      VALDORAN_LOG(Log::Error, kImageProgramCategory, "Cannot render into a texture of " << d.toString());
      return false;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, objects.framebuffer);
    if (hasSlice) setArgument("u_slice", slice);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  return true;
}

}  // namespace Valdoran::GL
