/*
 * Maps an image descriptor's pixel type and channel count to an OpenGL texture format, allocates
 * immutable storage as a 2-D or 2-D array texture, and moves texels between memory and that
 * texture. The constructor validates through checked() before the Image base is built, so a bad
 * descriptor throws before any texture exists. Each later call first makes a ContextManager
 * context current, and the destructor hands deletion to runWithOpenGL. The same textureFormat
 * lookup drives allocation, upload and read-back, so the client format and type always match the
 * texture's internal format.
 */
#include "GlImage.h"

#include "ContextManager.h"
#include "host/core/Log.h"
#include "host/image/MemImage.h"

#include <stdexcept>

namespace Valdoran {
namespace {

// An internalFormat of 0 marks a pixel type or channel count with no texture format; supports and
// checked test exactly that field.
struct TextureFormat {
  GLenum internalFormat = 0;
  GLenum format = 0;
  GLenum type = 0;
};

/// Texture formats per pixel type; index = channels - 1.
TextureFormat textureFormat(PixelType type, int channels) {
  // Out-of-range channel counts return the default format, whose internalFormat is 0, rather than
  // indexing past the four-entry tables below.
  if (channels < 1 || channels > 4) return {};
  static GLenum const floatFormats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
  static GLenum const intFormats[] = {GL_RED_INTEGER, GL_RG_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER};
  // Picks by channel count: UShort with 3 channels uses index 2, giving GL_RGB16UI, client format
  // GL_RGB_INTEGER and type GL_UNSIGNED_SHORT. Integer internal formats need the *_INTEGER client
  // formats for upload and read-back.
  auto pick = [&](GLenum r, GLenum rg, GLenum rgb, GLenum rgba, bool integer, GLenum glType) {
    GLenum const internal[] = {r, rg, rgb, rgba};
    return TextureFormat{internal[channels - 1], integer ? intFormats[channels - 1] : floatFormats[channels - 1], glType};
  };
  switch (type) {
    case PixelType::Float: return pick(GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F, false, GL_FLOAT);
    // Half floats are held as floats in memory and converted on upload.
    case PixelType::HalfFloat: return pick(GL_R16F, GL_RG16F, GL_RGB16F, GL_RGBA16F, false, GL_FLOAT);
    case PixelType::Char: return pick(GL_R8I, GL_RG8I, GL_RGB8I, GL_RGBA8I, true, GL_BYTE);
    case PixelType::UChar: return pick(GL_R8UI, GL_RG8UI, GL_RGB8UI, GL_RGBA8UI, true, GL_UNSIGNED_BYTE);
    case PixelType::Short: return pick(GL_R16I, GL_RG16I, GL_RGB16I, GL_RGBA16I, true, GL_SHORT);
    case PixelType::UShort: return pick(GL_R16UI, GL_RG16UI, GL_RGB16UI, GL_RGBA16UI, true, GL_UNSIGNED_SHORT);
    case PixelType::Int: return pick(GL_R32I, GL_RG32I, GL_RGB32I, GL_RGBA32I, true, GL_INT);
    case PixelType::UInt: return pick(GL_R32UI, GL_RG32UI, GL_RGB32UI, GL_RGBA32UI, true, GL_UNSIGNED_INT);
    // Pixel types not listed, such as Double, land here and have no texture format.
    default: return {};
  }
}

bool isIntegerFormat(GLenum format) {
  return format == GL_RED_INTEGER || format == GL_RG_INTEGER || format == GL_RGB_INTEGER || format == GL_RGBA_INTEGER;
}

// Runs inside the base-class initialiser, so it throws before any texture is created; it also
// makes a context current, which every GL call in the constructor body relies on.
ImageDescriptor const& checked(ImageDescriptor const& descriptor) {
  if (!descriptor.isValid() || textureFormat(descriptor.pixelType(), descriptor.channels()).internalFormat == 0)
    throw std::invalid_argument("No texture format for " + descriptor.toString());
  if (!GL::ContextManager::get().ensureCurrent()) throw std::runtime_error("No OpenGL context for a texture");
  return descriptor;
}

}  // namespace

GlImage::GlImage(ImageDescriptor const& descriptor, void const* data) : Image(checked(descriptor)) {
  TextureFormat const f = textureFormat(descriptor.pixelType(), descriptor.channels());
  m_internalFormat = f.internalFormat;
  m_format = f.format;
  // One slice makes a plain 2-D texture; two or more make an array texture with one layer per
  // slice. This choice later picks between the 2D and 3D upload calls and the plain or layered
  // framebuffer attachment.
  m_target = descriptor.slices() > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
  glCreateTextures(m_target, 1, &m_texture);
  if (m_target == GL_TEXTURE_2D)
    glTextureStorage2D(m_texture, 1, m_internalFormat, descriptor.width(), descriptor.height());
  else
    glTextureStorage3D(m_texture, 1, m_internalFormat, descriptor.width(), descriptor.height(), descriptor.slices());
  // Integer textures get GL_NEAREST because integer formats cannot be filtered linearly.
  setFilter(isIntegerFormat(m_format) ? GL_NEAREST : GL_LINEAR);
  setWrap(GL_CLAMP_TO_EDGE);
  if (data) upload(data);
}

GlImage::~GlImage() {
  // An id of 0 means no texture was created. The id is copied into the lambda because this object
  // is gone by the time the deletion runs.
  if (!m_texture) return;
  GLuint const texture = m_texture;
  GL::ContextManager::get().runWithOpenGL([texture] { glDeleteTextures(1, &texture); });
}

bool GlImage::supports(PixelType type, int channels) { return textureFormat(type, channels).internalFormat != 0; }

// Turns any exception from the constructor into a logged error and a null result.
std::shared_ptr<GlImage> GlImage::convertFromMem(MemImage const& image) {
  try {
    return std::make_shared<GlImage>(image.descriptor(), image.data());
  } catch (std::exception const& e) {
    VALDORAN_LOG(Log::Error, "GlImage", "Cannot create a texture for " << image.descriptor().toString() << ": " << e.what());
    return nullptr;
  }
}

void GlImage::upload(void const* data) {
  GL::ContextManager::get().ensureCurrent();
  ImageDescriptor const& d = descriptor();
  TextureFormat const f = textureFormat(d.pixelType(), d.channels());
  // Alignment 1 makes OpenGL read rows with no padding, so a width-5 RGB UChar row is read as 15
  // bytes instead of 16.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (m_target == GL_TEXTURE_2D)
    glTextureSubImage2D(m_texture, 0, 0, 0, d.width(), d.height(), f.format, f.type, data);
  else
    glTextureSubImage3D(m_texture, 0, 0, 0, 0, d.width(), d.height(), d.slices(), f.format, f.type, data);
}

std::shared_ptr<MemImage> GlImage::toMem() const {
  if (!GL::ContextManager::get().ensureCurrent()) return nullptr;
  ImageDescriptor const& d = descriptor();
  TextureFormat const f = textureFormat(d.pixelType(), d.channels());
  std::shared_ptr<MemImage> memory = MemImage::create(d);
  // Same row rule for read-back; the byte count passed stops OpenGL from writing past the
  // MemImage's buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTextureImage(m_texture, 0, f.format, f.type, static_cast<GLsizei>(memory->byteSize()), memory->data());
  return memory;
}

void GlImage::setFilter(GLenum filter) {
  // Parameters are set by direct state access on the texture id, so no texture binding changes,
  // but a context must still be current.
  GL::ContextManager::get().ensureCurrent();
  glTextureParameteri(m_texture, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
  glTextureParameteri(m_texture, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
}

void GlImage::setWrap(GLenum wrap) {
  GL::ContextManager::get().ensureCurrent();
  glTextureParameteri(m_texture, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
  glTextureParameteri(m_texture, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));
  glTextureParameteri(m_texture, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrap));
}

}  // namespace Valdoran
