#pragma once

#include "host/image/Image.h"

#include <epoxy/gl.h>

#include <memory>

namespace Valdoran {

/// An image representation as an OpenGL texture of the share group of
/// `GL::ContextManager`: a 2-D texture for one slice, a 2-D array texture
/// (one layer per slice) for several.
///
/// Texture formats: float pixels are R32F .. RGBA32F, half floats R16F ..
/// RGBA16F, integer pixels the integer formats of their size and sign (R8I,
/// R8UI, R16I, R16UI, R32I, R32UI with 1 to 4 channels), read in GLSL
/// through integer samplers and images. Float textures filter linearly,
/// integer textures take the nearest texel; every texture clamps to its edge.
/// Double pixels have no texture format.
///
/// Every operation works in the calling thread's current context, or in the
/// thread's own context of the manager when none is current.
class GlImage : public Image {
 public:
  /// A texture for `descriptor`, filled from `data` (the memory layout of
  /// `ImageDescriptor`) when given. Throws std::invalid_argument for a
  /// descriptor without texture format and std::runtime_error without OpenGL.
  explicit GlImage(ImageDescriptor const& descriptor, void const* data = nullptr);
  ~GlImage() override;
  GlImage(GlImage const&) = delete;
  GlImage& operator=(GlImage const&) = delete;

  /// The converter of `SharedImage::sharedCustom`: a texture holding `image`,
  /// or null (after logging) when it cannot be made.
  static std::shared_ptr<GlImage> convertFromMem(MemImage const& image);
  /// True when pixels of this type and channel count have a texture format.
  static bool supports(PixelType type, int channels);

  /// Reads the texture back into memory.
  std::shared_ptr<MemImage> toMem() const override;
  /// Replaces the texels by `data` (the memory layout of the descriptor).
  void upload(void const* data);

  GLuint id() const { return m_texture; }
  /// GL_TEXTURE_2D or GL_TEXTURE_2D_ARRAY.
  GLenum target() const { return m_target; }
  GLenum internalFormat() const { return m_internalFormat; }
  bool isLayered() const { return m_target == GL_TEXTURE_2D_ARRAY; }

  /// Sets the minification and magnification filter (GL_NEAREST, GL_LINEAR).
  void setFilter(GLenum filter);
  /// Sets the wrap mode of every axis (GL_CLAMP_TO_EDGE, GL_REPEAT, ...).
  void setWrap(GLenum wrap);

 private:
  GLuint m_texture = 0;
  GLenum m_target = GL_TEXTURE_2D;
  GLenum m_internalFormat = 0;
  GLenum m_format = 0;
};

}  // namespace Valdoran
